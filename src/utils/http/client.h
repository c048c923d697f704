// The one HTTP client of the library: a thin, blocking wrapper over libcurl.
//
// A Client owns one connection cache (connections to the same host are reused, so a
// session of many requests costs one TLS handshake), a TLS setting and a cookie jar
// that it may share with other clients. Bodies stream both ways: a request body can
// come from a reader callback (sent chunked when its length is unknown) and a reply
// body can go to a sink callback, so a file is never held in memory whole.
//
//   utils::http::ClientOptions opt;
//   opt.tls.insecure_skip_verify = insecure;
//   utils::http::Client client(opt);
//   auto resp = client.Do({.method = "GET", .url = "https://mgr/rest/com/korvane/..."});
//   if (!resp) return resp.error();        // transport or TLS failure
//   use(resp->status, resp->status_line, resp->body);
//
// Transport failures come back as an error of kind kURLError whose message is
// Go-like ("Get \"https://mgr/x\": x509: certificate signed by unknown authority")
// and whose cause() is the inner error with its own kind (see the k* kinds below).
// Addresses and bodies quoted in error texts are cut to kMessageClip bytes.
// A Client is safe to use from several threads; requests are serialised.
//
// What the client guarantees on the wire:
// - the path is sent exactly as given ("/a/../b" is not resolved);
// - a request is sent once: a reused connection that turns out closed fails the
//   request (kConnectionClosed) rather than sending it again;
// - a request ends when its context is done (the cause is the context's error,
//   see base::IsContextError), and when the peer sends and takes nothing for the
//   stall time-out (kIdleTimeout; default 5m, ORVIK_HTTP_IDLE_TIMEOUT such as
//   "30s" changes it, "0" switches it off).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace utils::http {

// Kinds of the errors this client returns.
inline constexpr std::string_view kURLError = "url.Error";        // wraps every transport failure
inline constexpr std::string_view kX509UnknownAuthority = "x509.UnknownAuthorityError";
inline constexpr std::string_view kX509CertificateInvalid = "x509.CertificateInvalidError";  // expired, not yet valid, ...
inline constexpr std::string_view kX509HostnameMismatch = "x509.HostnameError";
inline constexpr std::string_view kX509ConstraintViolation = "x509.ConstraintViolationError";
inline constexpr std::string_view kX509InsecureAlgorithm = "x509.InsecureAlgorithmError";
inline constexpr std::string_view kX509UnhandledCriticalExtension = "x509.UnhandledCriticalExtension";
inline constexpr std::string_view kX509SystemRootsError = "x509.SystemRootsError";
inline constexpr std::string_view kTimeout = "net.Timeout";
inline constexpr std::string_view kConnectionRefused = "net.ConnectionRefused";
inline constexpr std::string_view kBodyTooLarge = "http.BodyTooLarge";
inline constexpr std::string_view kIdleTimeout = "http.IdleTimeout";            // the peer went quiet
inline constexpr std::string_view kTLSHandshakeTimeout = "net.TLSHandshakeTimeout";
inline constexpr std::string_view kConnectionClosed = "http.ConnectionClosed";  // closed before the reply

// Longest piece of an address or a body that an error text quotes.
inline constexpr std::size_t kMessageClip = 1024;
// text when it fits in max bytes, else its first max bytes (not splitting a UTF-8
// sequence) followed by "...".
std::string Clip(std::string_view text, std::size_t max = kMessageClip);

// The environment variable that sets the stall time-out.
inline constexpr const char* kIdleTimeoutVariable = "ORVIK_HTTP_IDLE_TIMEOUT";
inline constexpr std::chrono::minutes kDefaultIdleTimeout{5};
// A span in the form "300ms", "30s", "5m", "1h30m" (units ns, us, ms, s, m, h;
// fractions allowed); fails with "time: invalid duration \"TEXT\"".
base::Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

// Header list in sending order; lookups ignore letter case.
class Headers {
 public:
  void Set(std::string name, std::string value);   // replaces every value of name
  void Add(std::string name, std::string value);   // appends
  void Del(std::string_view name);
  // First value of name, or empty.
  std::string Get(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

// Reads up to n bytes of a request body into buf; returns the count, 0 at the end.
using BodyReader = std::function<base::Result<std::size_t>(char* buf, std::size_t n)>;
// Receives reply body bytes in order; an error aborts the transfer with that error.
using BodySink = std::function<base::Error(std::string_view chunk)>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  // Exactly one of: nothing, a body held in memory, or a streaming reader.
  std::optional<std::string> body;
  BodyReader body_reader;
  // Length of the reader's body; negative means unknown, sent with chunked coding.
  long long body_length = -1;
  // HTTP Basic authentication, when set.
  std::optional<std::pair<std::string, std::string>> basic_auth;
  // When set and false for the final status, the reply body is not read: Do returns
  // once the headers are in, with an empty body. With drain_unread_body a short
  // body that is already on its way (at most 64 KiB, within the client's
  // drain_grace) is still taken off the connection so that it can be reused;
  // otherwise the connection is dropped.
  std::function<bool(int status)> body_wanted;
  bool drain_unread_body = true;
};

struct Response {
  int status = 0;
  // Status code and reason phrase as Go prints them: "200 OK", "404 Not Found".
  std::string status_line;
  Headers headers;
  // The reply body; empty when a sink received it.
  std::string body;
  // Set when reading the body failed after the status arrived (Do still succeeds and
  // `body` holds the bytes read so far).
  base::Error body_error;
};

struct TLSOptions {
  // Skip every certificate check (chain and host name).
  bool insecure_skip_verify = false;
  // Trust the system roots (OpenSSL's default verify paths, which honour
  // SSL_CERT_FILE and SSL_CERT_DIR). When they cannot be loaded only the extra
  // roots are trusted.
  bool system_roots = true;
  // Further trusted certificates, PEM.
  std::vector<std::string> extra_roots_pem;
  // Client certificate and key, PEM (for the Kubernetes API); empty for none.
  std::string client_cert_pem;
  std::string client_key_pem;
};

struct ClientOptions {
  TLSOptions tls;
  std::chrono::milliseconds connect_timeout{30000};
  std::chrono::milliseconds keepalive{30000};
  std::chrono::milliseconds idle_timeout{30000};
  long max_idle_connections = 100;
  // Overall limit of one request; zero for none.
  std::chrono::milliseconds request_timeout{0};
  // Take proxies from HTTPS_PROXY, HTTP_PROXY and NO_PROXY (and their lower-case forms).
  bool proxy_from_env = true;
  // Largest reply body Do collects into memory; a longer one fails with kBodyTooLarge.
  std::size_t max_body_bytes = 64u << 20;
  // A request whose peer sends nothing and takes nothing for this long fails with
  // kIdleTimeout; zero for never. Unset: ORVIK_HTTP_IDLE_TIMEOUT, else 5 minutes.
  std::optional<std::chrono::milliseconds> stall_timeout;
  // How long an unwanted reply body may take to arrive (see Request::body_wanted).
  // Generous, since a body cut short costs the connection (and a new handshake).
  std::chrono::milliseconds drain_grace{2000};
};

// A cookie store with the usual domain, path, secure and expiry rules. Thread-safe.
class CookieJar {
 public:
  CookieJar();
  struct Cookie {
    std::string name, value, domain, path;
    bool host_only = true, secure = false, http_only = false;
    std::optional<std::chrono::system_clock::time_point> expires;
  };
  // Stores the cookies of Set-Cookie header values received from url.
  void SetCookies(std::string_view url, const std::vector<std::string>& set_cookie_values);
  // The cookies to send to url, in "a=b; c=d" form; empty when none.
  std::string CookieHeader(std::string_view url) const;
  // The cookies that would be sent to url.
  std::vector<Cookie> CookiesFor(std::string_view url) const;
  // Adds cookies as they are (used to copy one jar's cookies into another).
  void Add(const std::vector<Cookie>& cookies);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

class Client {
 public:
  explicit Client(ClientOptions options = {}, std::shared_ptr<CookieJar> jar = std::make_shared<CookieJar>());
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends the request and collects the whole reply body. Any status is success.
  // The request ends early with the context's error when ctx is done.
  base::Result<Response> Do(const base::Context& ctx, const Request& req);
  // Sends the request and hands the reply body to sink as it arrives.
  base::Result<Response> Do(const base::Context& ctx, const Request& req, const BodySink& sink);
  // The same without a deadline or cancellation.
  base::Result<Response> Do(const Request& req);
  base::Result<Response> Do(const Request& req, const BodySink& sink);

  const std::shared_ptr<CookieJar>& jar() const { return jar_; }
  const ClientOptions& options() const { return options_; }

 private:
  struct Impl;
  ClientOptions options_;
  std::shared_ptr<CookieJar> jar_;
  std::unique_ptr<Impl> impl_;
};

// Standard reason phrase of a status ("Not Found"); empty for an unknown code.
std::string_view StatusText(int code);

}  // namespace utils::http
