// Plexa-V: XML under /api/2.0, HTTP Basic on every request, no paging.
#include <cctype>

#include "base/format.h"
#include "simkit/text.h"
#include "plexa-sim/api.h"

namespace plexasim {
namespace {

using tools::sim::Call;

// This is the guard for every route RegisterV adds. Missing Basic credentials answer 401, where
// VError also adds the challenge header; wrong ones answer 403. When it returns false, the error
// reply has already been written.
bool Authorized(const VApi& api, Call& call) {
  auto creds = tools::sim::BasicCredentials(call.req);
  if (!creds) {
    VError(call, 401, "The credentials were missing");
    return false;
  }
  if (!api.users.Check(creds->first, creds->second)) {
    VError(call, 403, "The username/password combination is incorrect");
    return false;
  }
  return true;
}

void ReplyXml(Call& call, const std::string& xml) {
  call.res.status = 200;
  call.res.set_content(xml, "application/xml");
}

}  // namespace

// Every error has the same XML shape whatever its status. The message is XML-escaped, so text such
// as a request path cannot break the document. Only 401 carries the Basic challenge.
void VError(Call& call, int status, const std::string& message) {
  if (status == 401) call.res.set_header("WWW-Authenticate", R"(Basic realm="plexa")");
  call.res.status = status;
  call.res.set_content(base::Sprintf(R"(<?xml version="1.0" encoding="UTF-8"?>)"
                                     "<error><errorCode>%d</errorCode><details>%s</details></error>",
                                     status, tools::XmlEscape(message)),
                       "application/xml");
}

// Each handler captures the shared VApi, so the data stays alive as long as the routes do. The
// replies are the texts VData::Seal prebuilt, so Seal must have run before requests are served.
void RegisterV(tools::sim::Router& router, std::shared_ptr<VApi> api) {
  const tools::sim::RouteOptions authorized{.guard = [api](Call& call) { return Authorized(*api, call); }};
  // The prefix is escaped because route patterns are regular expressions, as the catch-all pattern
  // shows.
  const std::string p = PrefixPattern(api->prefix);
  router.Add("GET", p + "/api/2.0/vdn/scopes", [api](Call& call) { ReplyXml(call, api->data.scopes_reply()); },
             authorized);
  router.Add("GET", p + "/api/2.0/vdn/switches", [api](Call& call) { ReplyXml(call, api->data.switches_reply()); },
             authorized);
  router.Add("GET", p + "/api/2.0/services/dravonconfig",
             [api](Call& call) { ReplyXml(call, api->data.dravon_reply()); }, authorized);
  // Whatever else (/api/v1/node included): 404 once the credentials passed.
  for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"}) {
    router.Add(method, R"([\s\S]*)", [](Call& call) {
      VError(call, 404, base::Sprintf("The requested URI %s was not found", call.req.path));
    }, authorized);
  }
}

// Puts a backslash before every character except letters, digits, '/', '-' and '_'. For example,
// "/v.1" becomes "/v\.1" and matches only a literal dot.
std::string PrefixPattern(const std::string& prefix) {
  std::string out;
  for (char c : prefix) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '/' && c != '-' && c != '_') out += '\\';
    out += c;
  }
  return out;
}

// The root page is registered without the credentials guard, so it answers anyone.
void RegisterRoot(tools::sim::Router& router) {
  router.Add("GET", "/", [](Call& call) {
    call.res.status = 200;
    call.res.set_content("<!DOCTYPE html><html><head><title>Plexa</title></head><body>Plexa manager</body></html>",
                         "text/html");
  });
}

}  // namespace plexasim
