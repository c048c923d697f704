/*
 * Turns API calls into HTTP requests. New checks the host and builds the TLS options, and
 * NewRequest composes the URL, query, headers and credentials. Send counts the request, sends it,
 * and maps replies outside 2xx through ErrorFromReply into errors whose kind is the Status reason
 * and whose code is the HTTP status. Do adds JSON encoding and decoding, and DoText returns the
 * raw body. Token returns either the fixed bearer token or the token file's contents, cached under
 * token_mu_ and re-read after kTokenReload.
 */
#include "k8sutils/rest_client.h"

#include <fstream>
#include <sstream>

#include "base/json.h"
#include "base/format.h"
#include "utils/url.h"

namespace k8sutils {

namespace {

// Token files rotate under a running pod; re-read them this often.
constexpr std::chrono::minutes kTokenReload{1};

// Default reason and message for one HTTP code, used when the reply carries no Status or leaves a
// field empty.
struct Reason {
  int code;
  const char* reason;
  const char* message;
};
constexpr Reason kReasons[] = {
    {400, "BadRequest", "the server rejected our request for an unknown reason"},
    {401, "Unauthorized", "the server has asked for the client to provide credentials"},
    {403, "Forbidden", "the server does not allow access to the requested resource"},
    {404, "NotFound", "the server could not find the requested resource"},
    {405, "MethodNotAllowed", "the server does not allow this method on the requested resource"},
    {406, "NotAcceptable", "the server was unable to respond with a content type that the client supports"},
    {409, "Conflict", "the server reported a conflict"},
    {410, "Expired", "the requested resource version is no longer available"},
    {415, "UnsupportedMediaType", "the server does not support the request's content type"},
    {422, "Invalid", "the server rejected our request due to an error in our request"},
    {429, "TooManyRequests", "the server has received too many requests and has asked us to try again later"},
    {500, "InternalError", "an error on the server has prevented the request from succeeding"},
    {503, "ServiceUnavailable", "the server is currently unable to handle the request"},
    {504, "Timeout", "the server was unable to return a response in the time allotted"},
};

}  // namespace

// The reason strings compared here are the kinds ErrorFromReply gives its errors.
bool IsNotFound(const base::Error& err) { return base::IsKind(err, kReasonNotFound); }
bool IsConflict(const base::Error& err) { return base::IsKind(err, kReasonConflict); }
bool IsAlreadyExists(const base::Error& err) { return base::IsKind(err, kReasonAlreadyExists); }

std::string ReasonForError(const base::Error& err) {
  // Codes under 100 are not HTTP statuses, so transport and parsing errors give an empty reason; a
  // 404 error gives its kind, "NotFound".
  if (!err || err.code() < 100) return {};
  return err.kind();
}

base::Error ErrorFromReply(int status, const std::string& body) {
  std::string reason, message;
  // A body that is not a Status leaves the code alone to tell what happened.
  if (auto j = base::json::Parse(body); j && j->is_object() && j->value("kind", base::Dynamic()) == "Status") {
    // Fields that are missing or are not strings are ignored, leaving the table or the fallback to
    // fill them.
    if (auto r = j->find("reason"); r != j->end() && r->is_string()) reason = r->get<std::string>();
    if (auto m = j->find("message"); m != j->end() && m->is_string()) message = m->get<std::string>();
  }
  // Example: a 409 whose body is not JSON gets "Conflict" and "the server reported a conflict".
  for (const auto& r : kReasons) {
    if (r.code != status) continue;
    if (reason.empty()) reason = r.reason;
    if (message.empty()) message = r.message;
  }
  // A code missing from the table, such as 418 with an empty body, gets "Unknown" and the
  // generated message naming 418.
  if (reason.empty()) reason = "Unknown";
  if (message.empty()) {
    message = base::Sprintf("the server responded with the status code %d but did not return more information", status);
  }
  return base::Error(message, reason, status);
}

RestClient::RestClient(const RestConfig& cfg, utils::http::ClientOptions opts)
    : host_(cfg.Host), cfg_(cfg), http_(std::make_unique<utils::http::Client>(std::move(opts))) {}

base::Result<std::shared_ptr<RestClient>> RestClient::New(const RestConfig& cfg) {
  if (cfg.Host.empty()) return base::Error("the REST configuration has no host");
  auto u = utils::ParseURI(cfg.Host);
  // The host must parse as a URI with an http or https scheme and a non-empty host part, or no
  // client is built.
  if (!u || (u->Scheme != "https" && u->Scheme != "http") || u->Host.empty()) {
    return base::Errorf("the API server address %q is not an http or https address", cfg.Host);
  }
  utils::http::ClientOptions opts;
  opts.tls.insecure_skip_verify = cfg.Insecure;
  if (!cfg.CAData.empty()) {
    // A cluster names its own authority: trust it alone, as kubectl does.
    opts.tls.system_roots = false;
    opts.tls.extra_roots_pem = {cfg.CAData};
  }
  opts.tls.client_cert_pem = cfg.CertData;
  opts.tls.client_key_pem = cfg.KeyData;
  // The constructor is private, so the pointer is made with new rather than make_shared.
  return std::shared_ptr<RestClient>(new RestClient(cfg, std::move(opts)));
}

base::Result<std::string> RestClient::Token() {
  // Without a token file, the configured bearer token is returned, possibly empty, and no lock is
  // taken.
  if (cfg_.TokenFile.empty()) return cfg_.BearerToken;
  std::lock_guard lock(token_mu_);
  auto now = std::chrono::steady_clock::now();
  // A reload happens when nothing is cached or a minute has passed; an empty file leaves
  // file_token_ empty, so every call reads the file again.
  if (file_token_.empty() || now - token_read_ >= kTokenReload) {
    std::ifstream in(cfg_.TokenFile, std::ios::binary);
    if (!in) {
      if (!file_token_.empty()) return file_token_;  // keep the last good one
      return base::Errorf("cannot read the token file %s", cfg_.TokenFile);
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string t = ss.str();
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.pop_back();
    file_token_ = std::move(t);
    // The read time is updated only after a successful read, so a failed open is retried on the
    // next call.
    token_read_ = now;
  }
  return file_token_;
}

base::Result<utils::http::Request> RestClient::NewRequest(const base::Context& ctx, const std::string& method,
                                                          const std::string& path, const Query& query) {
  // A context that is already done stops the request before any credential is read.
  if (auto err = ctx.Err()) return err;
  utils::http::Request req;
  req.method = method;
  req.url = host_ + path;
  for (std::size_t i = 0; i < query.size(); ++i) {
    // Query pairs keep their given order, e.g. {{"limit","5"},{"watch","0"}} appends
    // "?limit=5&watch=0".
    req.url += i == 0 ? '?' : '&';
    req.url += utils::QueryEscape(query[i].first) + "=" + utils::QueryEscape(query[i].second);
  }
  req.headers.Set("Accept", "application/json");
  req.headers.Set("User-Agent", "orvik");
  auto token = Token();
  if (!token) return token.error();
  // A non-empty token takes precedence; basic authentication is used only when there is no token
  // and a user name or password is set.
  if (!token->empty()) {
    req.headers.Set("Authorization", "Bearer " + *token);
  } else if (!cfg_.Username.empty() || !cfg_.Password.empty()) {
    req.basic_auth = std::make_pair(cfg_.Username, cfg_.Password);
  }
  return req;
}

base::Result<base::Dynamic> RestClient::Do(const base::Context& ctx, const std::string& method, const std::string& path, const Query& query,
                                           const std::optional<base::Dynamic>& body) {
  auto req = NewRequest(ctx, method, path, query);
  if (!req) return req.error();
  // Content-Type is set only when there is a body.
  if (body) {
    req->body = base::json::Dump(*body);
    req->headers.Set("Content-Type", "application/json");
  }
  auto resp = Send(ctx, *req);
  if (!resp) return resp.error();
  auto reply = base::json::Parse(resp->body);
  // A 2xx reply that does not parse as JSON becomes an error naming the method, the path and the
  // status line.
  if (!reply) return base::Errorf("%s %s: the reply (%s) is not JSON", method, path, resp->status_line);
  return reply;
}

base::Result<std::string> RestClient::DoText(const base::Context& ctx, const std::string& path, const Query& query) {
  auto req = NewRequest(ctx, "GET", path, query);
  if (!req) return req.error();
  // Overrides the JSON Accept header that NewRequest set.
  req->headers.Set("Accept", "*/*");
  auto resp = Send(ctx, *req);
  if (!resp) return resp.error();
  return std::move(resp->body);
}

base::Result<utils::http::Response> RestClient::Send(const base::Context& ctx, const utils::http::Request& req) {
  // Each attempt is counted before sending, including ones that later fail.
  ++requests_;
  auto resp = http_->Do(ctx, req);
  if (!resp) return resp.error();
  // The status is checked before body_error, so an error reply yields the API error even when its
  // body was cut short.
  if (resp->status < 200 || resp->status > 299) return ErrorFromReply(resp->status, resp->body);
  if (resp->body_error) return resp->body_error;
  return resp;
}

}  // namespace k8sutils
