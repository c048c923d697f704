// A small manager for the client tests: HTTPS on 127.0.0.1 with its own CA, the
// three SOAP methods of a session at /sdk and the REST session under /rest, and
// canned replies for any other REST address. It records every request it gets.
#pragma once

#include <httplib.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/servers.h"
#include "utils/url.h"

namespace dravontest {

struct Seen {
  std::string method, path, query, body;
  httplib::Headers headers;
  std::string Header(const std::string& name) const;
};

class FakeManager {
 public:
  FakeManager();

  // https://USER:PASSWORD@127.0.0.1:PORT/sdk with the given credentials.
  utils::URL SoapURL(const std::string& user, const std::string& password) const;
  std::string Base() const { return "https://127.0.0.1:" + std::to_string(srv_->port()); }
  const std::string& CACert() const { return pki_.ca.cert_pem; }

  // Answers METHOD path (path without query) with status and body from now on.
  void Reply(const std::string& method, const std::string& path, int status, std::string body);
  // Answers every SOAP call with this raw reply instead of the real one.
  void SoapOverride(int status, std::string body);

  std::vector<Seen> soap() const;
  std::vector<Seen> rest() const;

  // The accepted credentials (both SOAP and REST).
  std::string user = "admin@lab";
  std::string password = "p<&>\"'w";

 private:
  void OnSoap(const httplib::Request& req, httplib::Response& res);
  void OnRest(const httplib::Request& req, httplib::Response& res);

  testsupport::Pki pki_;
  std::unique_ptr<testsupport::TLSServer> srv_;
  mutable std::mutex mu_;
  std::vector<Seen> soap_, rest_;
  std::map<std::string, std::pair<int, std::string>> replies_;
  std::optional<std::pair<int, std::string>> soap_override_;
  bool soap_session_ = false;
};

}  // namespace dravontest
