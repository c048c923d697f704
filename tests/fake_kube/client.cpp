/*
 * Sends HTTPS requests to the fake API server with cpp-httplib, checking the server's certificate
 * against its CA file and adding a bearer token when one is set. The constructor splits the
 * server's base URL into host and port once. Each request then builds a new SSL client, so calls
 * share no connection state. The verb helpers turn JSON into body text and pass it to Send, which
 * turns the result into a Reply with ToReply. Watch instead streams one response and passes each
 * newline-ended JSON event to a callback.
 */
#include "fake_kube/client.h"

#include <httplib.h>

namespace fakekube_test {

namespace {

// A request that got no response gives the default Reply: status 0 and empty fields. The body is
// parsed without exceptions, so a body that is not JSON, such as a plain-text log, leaves body
// null while raw keeps the text.
Reply ToReply(const httplib::Result& r) {
  Reply out;
  if (!r) return out;
  out.status = r->status;
  out.content_type = r->get_header_value("Content-Type");
  out.raw = r->body;
  out.body = json::parse(r->body, nullptr, false);
  if (out.body.is_discarded()) out.body = nullptr;
  return out;
}

}  // namespace

Client::Client(const testsupport::FakeKube& kube, std::string token)
    : ca_file_(kube.ca_file()), token_(std::move(token)) {
  std::string rest = kube.base_url().substr(std::string("https://").size());
  auto colon = rest.rfind(':');
  host_ = rest.substr(0, colon);
  port_ = std::stoi(rest.substr(colon + 1));
}

Reply Client::Send(const std::string& method, const std::string& path, const std::string& body,
                   const std::string& content_type, const std::string& accept) {
  httplib::SSLClient cli(host_, port_);
  cli.set_ca_cert_path(ca_file_.c_str());
  cli.enable_server_certificate_verification(true);
  httplib::Headers headers = {{"Accept", accept}};
  // The header is added only for a non-empty token, so a Client built with "" sends no credentials
  // and can check 401 replies.
  if (!token_.empty()) headers.emplace("Authorization", "Bearer " + token_);
  if (method == "GET") return ToReply(cli.Get(path.c_str(), headers));
  if (method == "POST") return ToReply(cli.Post(path.c_str(), headers, body, content_type.c_str()));
  if (method == "PUT") return ToReply(cli.Put(path.c_str(), headers, body, content_type.c_str()));
  if (method == "PATCH") return ToReply(cli.Patch(path.c_str(), headers, body, content_type.c_str()));
  if (method == "DELETE") return ToReply(cli.Delete(path.c_str(), headers, body, content_type.c_str()));
  // An unknown verb gives the same default Reply, with status 0, as a request that failed below
  // HTTP.
  return {};
}

Reply Client::Get(const std::string& path, const std::string& accept) { return Send("GET", path, "", "", accept); }
Reply Client::Post(const std::string& path, const json& body) { return Send("POST", path, body.dump(), "application/json"); }
Reply Client::Put(const std::string& path, const json& body) { return Send("PUT", path, body.dump(), "application/json"); }
Reply Client::Patch(const std::string& path, const json& body, const std::string& content_type) {
  return Send("PATCH", path, body.dump(), content_type);
}
Reply Client::Delete(const std::string& path, const json& body) {
  // A null body is sent as an empty body rather than as the text "null", so Delete(path) carries
  // no payload.
  return Send("DELETE", path, body.is_null() ? "" : body.dump(), "application/json");
}

// Chunks can split or join lines, so they are collected in pending. Each complete line is parsed
// and handed over, and a partial last line waits for the next chunk. When on_event returns false,
// the receiver returns false and cpp-httplib stops reading. A line that is not JSON reaches
// on_event as a discarded value, not null.
int Client::Watch(const std::string& path, const std::function<bool(const json&)>& on_event) {
  httplib::SSLClient cli(host_, port_);
  cli.set_ca_cert_path(ca_file_.c_str());
  cli.enable_server_certificate_verification(true);
  httplib::Headers headers = {{"Authorization", "Bearer " + token_}};
  std::string pending;
  auto r = cli.Get(path.c_str(), headers, [&](const char* data, size_t len) {
    pending.append(data, len);
    size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      json event = json::parse(pending.substr(0, nl), nullptr, false);
      // The line is erased before the callback runs, so a consumed line is never parsed again,
      // even if the callback stops the stream.
      pending.erase(0, nl + 1);
      if (!on_event(event)) return false;
    }
    return true;
  });
  return r ? r->status : 0;
}

std::string WidgetDefinitionYaml() {
  return R"(apiVersion: apiextensions.k8s.io/v1
kind: CustomResourceDefinition
metadata:
  name: widgets.example.org
spec:
  group: example.org
  scope: Namespaced
  names:
    plural: widgets
    singular: widget
    kind: Widget
    shortNames: [wd]
  versions:
  - name: v1alpha1
    served: true
    storage: true
    subresources:
      status: {}
    schema:
      openAPIV3Schema:
        type: object
        x-kubernetes-preserve-unknown-fields: true
)";
}

}  // namespace fakekube_test
