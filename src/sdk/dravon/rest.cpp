// The REST session client of the manager: its own HTTP client and cookie jar, seeded
// from the SOAP connection, and the status rules every REST call shares.
#include <cctype>

#include "base/format.h"
#include "sdk/dravon/client.h"
#include "utils/url.h"

namespace sdk::dravon::rest {
namespace {

// The REST root that replaces the SOAP URL's path. Send also uses it, with a trailing slash, to
// find the session cookies it forwards to other paths on the same host.
constexpr const char* kBasePath = "/rest/com/korvane";

// Strips leading and trailing whitespace. It is used only on a 400 body before that body is
// clipped into the error message.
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
  // TLS verification is skipped exactly when the SOAP connection skips it.
  opt.tls.insecure_skip_verify = connection.Insecure();
  // The new jar is seeded with the connection's cookies that apply to base_, so the REST client
  // starts from whatever session state the SOAP client holds for that URL.
  auto jar = std::make_shared<utils::http::CookieJar>();
  jar->Add(connection.HTTPClient().jar()->CookiesFor(c->base_));
  c->http_ = std::make_unique<utils::http::Client>(opt, jar);
  return c;
}

// Opens a session with HTTP basic auth. No reply value is asked for, so only the status decides
// the result.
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

// Only 200 is success, so any other status, 2xx ones such as 204 included, is an error. A 400
// carries its status line and trimmed, clipped body. Every other status names the method and the
// clipped URL. Each error keeps the HTTP status as its code.
base::Error Client::StatusError(const std::string& method, const std::string& url, const utils::http::Response& resp) {
  if (resp.status == 200) return {};
  if (resp.status == 400) {
    return base::Error(base::Sprintf("%s: %s", resp.status_line, utils::http::Clip(Trim(resp.body))), "", resp.status);
  }
  return base::Error(base::Sprintf("%s %s: %s", method, utils::http::Clip(url), resp.status_line), "", resp.status);
}

base::Result<utils::http::Response> Client::Send(const base::Context& ctx, const utils::http::Request& req,
                                                 const utils::http::BodySink& sink) {
  // The session cookie is scoped to the base path, but the manager's transfer
  // endpoints (same host, other paths) want it too: send it there, and only there.
  if (!req.headers.Has("Cookie")) {
    // Forwarding happens only when both URLs parse and share scheme and host. Otherwise the
    // request goes out unchanged.
    auto base = utils::ParseURI(base_);
    auto target = utils::ParseURI(req.url);
    if (base && target && base->Host == target->Host && base->Scheme == target->Scheme) {
      const auto sent = http_->jar()->CookiesFor(req.url);
      std::string extra;
      for (const auto& c : http_->jar()->CookiesFor(base->Scheme + "://" + base->Host + kBasePath + "/")) {
        bool already = false;
        for (const auto& s : sent) already = already || (s.name == c.name && s.domain == c.domain && s.path == c.path);
        if (!already) extra += (extra.empty() ? "" : "; ") + c.name + "=" + c.value;
      }
      if (!extra.empty()) {
        utils::http::Request with_cookie = req;
        with_cookie.headers.Set("Cookie", extra);
        return http_->Do(ctx, with_cookie, sink);
      }
    }
  }
  return http_->Do(ctx, req, sink);
}

base::Error Client::Do(const base::Context& ctx, utils::http::Request req, base::Dynamic* value) {
  if ((req.method == "POST" || req.method == "PATCH") && !req.headers.Has("Content-Type")) {
    req.headers.Set("Content-Type", "application/json");
  }
  req.headers.Set("Accept", "application/json");
  // The body is read only where a rule needs it: the reply value, or the text of a 400.
  const bool wants_value = value != nullptr;
  // The body is fetched for a 400 (its text goes into the error) or for a 200 when the caller
  // wants the value.
  req.body_wanted = [wants_value](int status) { return status == 400 || (wants_value && status == 200); };

  auto resp = Send(ctx, req);
  if (!resp) return resp.error();
  if (auto err = StatusError(req.method, req.url, *resp)) return err;
  if (value == nullptr) return {};
  // A failure while reading the body matters only when a value was asked for.
  if (resp->body_error) return resp->body_error;
  auto doc = nlohmann::json::parse(resp->body, nullptr, false);
  if (doc.is_discarded()) {
    return base::Errorf("cannot decode reply of %s %s: not JSON", req.method, utils::http::Clip(req.url));
  }
  // A reply that is not an object, or has no "value" member, leaves *value untouched and still
  // succeeds.
  if (doc.is_object() && doc.contains("value")) *value = std::move(doc["value"]);
  return {};
}

}  // namespace sdk::dravon::rest
