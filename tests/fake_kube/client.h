// What the fake API server tests share: an HTTPS client for the server that
// trusts its CA and sends its token, and the manifests the tests load.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "support/fake_kube.h"

namespace fakekube_test {

using json = nlohmann::json;

struct Reply {
  int status = 0;  // 0 when the request failed below HTTP
  std::string content_type;
  std::string raw;
  json body;  // the parsed body; null when it is not JSON
};

class Client {
 public:
  // `token` empty: no Authorization header.
  Client(const testsupport::FakeKube& kube, std::string token);
  explicit Client(const testsupport::FakeKube& kube) : Client(kube, kube.token()) {}

  Reply Get(const std::string& path, const std::string& accept = "application/json");
  Reply Post(const std::string& path, const json& body);
  Reply Put(const std::string& path, const json& body);
  Reply Patch(const std::string& path, const json& body, const std::string& content_type);
  Reply Delete(const std::string& path, const json& body = nullptr);
  Reply Send(const std::string& method, const std::string& path, const std::string& body,
             const std::string& content_type, const std::string& accept = "application/json");
  // A watch: calls `on_line` for every event line until it returns false.
  int Watch(const std::string& path, const std::function<bool(const json&)>& on_event);

 private:
  std::string host_;
  int port_ = 0;
  std::string ca_file_;
  std::string token_;
};

// A definition of widgets.example.org (namespaced, kind Widget, short name wd,
// versions v1alpha1 with the status subresource).
std::string WidgetDefinitionYaml();

}  // namespace fakekube_test
