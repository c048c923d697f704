// The REST session client of the manager: its own HTTP client and cookie jar, seeded
// from the SOAP connection, and the status rules every REST call shares.
#include <cctype>

#include "base/format.h"
#include "sdk/dravon/client.h"

namespace sdk::dravon::rest {
namespace {

constexpr const char* kBasePath = "/rest/com/korvane";

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

}  // namespace

std::unique_ptr<Client> Client::NewClient(dravon::Client& connection) {
  std::unique_ptr<Client> c(new Client());
  const utils::URL& soap = connection.URL();
  c->base_ = soap.Scheme + "://" + soap.Host + kBasePath;
  if (!soap.RawQuery.empty()) c->base_ += "?" + soap.RawQuery;
  utils::http::ClientOptions opt;
  opt.tls.insecure_skip_verify = connection.Insecure();
  auto jar = std::make_shared<utils::http::CookieJar>();
  jar->Add(connection.HTTPClient().jar()->CookiesFor(c->base_));
  c->http_ = std::make_unique<utils::http::Client>(opt, jar);
  return c;
}

base::Error Client::Login(const base::Context& ctx, const std::string& username, const std::string& password) {
  utils::http::Request req;
  req.method = "POST";
  req.url = base_ + "/cis/session";
  req.basic_auth = std::make_pair(username, password);
  return Do(ctx, std::move(req));
}

base::Error Client::Logout(const base::Context& ctx) {
  utils::http::Request req;
  req.method = "DELETE";
  req.url = base_ + "/cis/session";
  return Do(ctx, std::move(req));
}

base::Error Client::Do(const base::Context& ctx, utils::http::Request req, nlohmann::json* value) {
  if ((req.method == "POST" || req.method == "PATCH") && !req.headers.Has("Content-Type")) {
    req.headers.Set("Content-Type", "application/json");
  }
  req.headers.Set("Accept", "application/json");
  if (ctx.Cancelled()) return base::Error("context canceled", "context.Canceled");

  auto resp = http_->Do(req);
  if (!resp) return resp.error();
  switch (resp->status) {
    case 200: {
      if (value == nullptr) return {};
      if (resp->body_error) return resp->body_error;
      auto doc = nlohmann::json::parse(resp->body, nullptr, false);
      if (doc.is_discarded()) return base::Errorf("cannot decode reply of %s %s: not JSON", req.method, req.url);
      if (doc.is_object() && doc.contains("value")) *value = doc["value"];
      return {};
    }
    case 400:
      return base::Error(base::Sprintf("%s: %s", resp->status_line, Trim(resp->body)), "", resp->status);
    default:
      return base::Error(base::Sprintf("%s %s: %s", req.method, req.url, resp->status_line), "", resp->status);
  }
}

}  // namespace sdk::dravon::rest
