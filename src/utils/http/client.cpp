// Client: one libcurl easy handle per client. The handle is reset between requests
// (curl_easy_reset keeps its connection cache and TLS session cache), so a series of
// requests to one manager costs one TCP connection and one TLS handshake.
#include "utils/http/client.h"

#include <curl/curl.h>

#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/errno_text.h"
#include "base/format.h"
#include "utils/http/header_line.h"
#include "utils/http/proxy.h"
#include "utils/http/tls_verify.h"
#include "utils/http/url_parts.h"
#include "utils/openssl.h"

namespace utils::http {
namespace {

constexpr long kUploadBufferSize = 512 * 1024;
constexpr long kReceiveBufferSize = 256 * 1024;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// "POST" -> "Post": the operation word of transport errors.
std::string Op(const std::string& method) {
  std::string op;
  for (std::size_t i = 0; i < method.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(method[i]);
    op += static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
  }
  return op;
}

base::Error URLError(const Request& req, const base::Error& cause) {
  return base::Error(base::Sprintf("%s %q: %s", Op(req.method), internal::RedactURL(Clip(req.url)), cause.message()),
                     std::string(kURLError))
      .WithCause(cause);
}

using Clock = std::chrono::steady_clock;

// Unwanted reply bodies longer than this are left on the connection (which is then dropped).
constexpr std::size_t kDrainLimit = 64 * 1024;
// libcurl's own limits, named in our error texts.
constexpr std::size_t kMaxURLLength = 8000000;
constexpr std::size_t kMaxHostLength = 65535;
constexpr std::size_t kMaxHeaderLine = 100 * 1024;

std::string LowerFirst(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

std::string ErrnoText(long err) { return base::ErrnoText(static_cast<int>(err)); }

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

struct Client::Impl {
  std::mutex mu;
  CURL* curl = nullptr;
  ossl::X509StorePtr store;
  const ClientOptions* options = nullptr;
  internal::VerifyState verify;
  char errbuf[CURL_ERROR_SIZE] = {};
  // The stall time-out in force, or the error of an unreadable setting.
  std::chrono::milliseconds stall{0};
  base::Error stall_error;
  // The socket the running request opened, and whether it got connected (known
  // when curl closes it); -1 when none.
  curl_socket_t open_socket = CURL_SOCKET_BAD;
  bool socket_connected = false;

  // Curl keeps this callback with each cached connection, so it gets the Impl
  // (which outlives them), never the state of one request.
  static int CloseSocket(void* userp, curl_socket_t fd) {
    auto* self = static_cast<Impl*>(userp);
    if (fd == self->open_socket) {
      sockaddr_storage peer{};
      socklen_t len = sizeof peer;
      self->socket_connected = ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0;
      self->open_socket = CURL_SOCKET_BAD;
    }
    return ::close(fd);
  }

  ~Impl() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }

  static CURLcode SslCtx(CURL*, void* ssl_ctx, void* userp) {
    auto* self = static_cast<Impl*>(userp);
    if (self->options->tls.insecure_skip_verify) return CURLE_OK;
    if (!self->store) self->store.reset(internal::BuildTrustStore(self->options->tls));
    internal::InstallVerifier(static_cast<SSL_CTX*>(ssl_ctx), self->store.get(), &self->verify);
    return CURLE_OK;
  }
};

namespace {

// The state of one request while curl runs it.
struct Transfer {
  // The client's record of the socket opened for this request.
  curl_socket_t* open_socket = nullptr;
  bool* socket_connected = nullptr;
  const Request* req = nullptr;
  const BodySink* sink = nullptr;
  const base::Context* ctx = nullptr;
  std::size_t max_body = 0;
  Response resp;
  bool headers_done = false;
  base::Error sink_error;
  bool too_large = false;
  base::Error reader_error;

  // An unwanted body: skipped since, bytes let through, and whether we stopped it.
  bool skipping = false;
  bool stopped_early = false;
  Clock::time_point skip_since;
  std::size_t skipped = 0;
  std::chrono::milliseconds drain_grace{0};

  // Stall watch: the last time the peer sent or took bytes.
  std::chrono::milliseconds stall{0};
  Clock::time_point last_activity = Clock::now();
  curl_off_t seen_dl = 0, seen_ul = 0;
  bool stalled = false;
  bool body_sent = false;

  bool ctx_done = false;
  int attempts = 0;
  bool resend_refused = false;

  void Touch() { last_activity = Clock::now(); }

  static size_t OnHeader(char* data, size_t size, size_t n, void* userp) {
    auto* t = static_cast<Transfer*>(userp);
    t->Touch();
    switch (ReadHeadLine(std::string_view(data, size * n), t->resp)) {
      case HeadLine::kStatus:
        t->headers_done = false;
        break;
      case HeadLine::kEnd:
        if (t->resp.status >= 200) {
          t->headers_done = true;
          if (t->req->body_wanted && !t->req->body_wanted(t->resp.status)) {
            t->skipping = true;
            t->skip_since = Clock::now();
            if (!t->req->drain_unread_body) {
              t->stopped_early = true;
              return 0;  // ends the transfer here; the connection is dropped
            }
          }
        }
        break;
      case HeadLine::kField:
      case HeadLine::kIgnored:
        break;
    }
    return size * n;
  }

  static size_t OnBody(char* data, size_t size, size_t n, void* userp) {
    auto* t = static_cast<Transfer*>(userp);
    t->Touch();
    std::string_view chunk(data, size * n);
    if (t->skipping) {
      t->skipped += chunk.size();
      if (t->skipped > kDrainLimit) {
        t->stopped_early = true;
        return 0;
      }
      return chunk.size();
    }
    if (t->sink != nullptr && *t->sink) {
      if (auto err = (*t->sink)(chunk)) {
        t->sink_error = err;
        return 0;  // CURLE_WRITE_ERROR ends the transfer
      }
      return chunk.size();
    }
    if (t->resp.body.size() + chunk.size() > t->max_body) {
      t->too_large = true;
      return 0;
    }
    if (t->resp.body.empty()) {
      // A declared length lets the body be held in one allocation of its size.
      long long declared = std::atoll(t->resp.headers.Get("Content-Length").c_str());
      if (declared > 0 && static_cast<unsigned long long>(declared) <= t->max_body) {
        t->resp.body.reserve(static_cast<std::size_t>(declared));
      }
    }
    t->resp.body.append(chunk);
    return chunk.size();
  }

  static size_t OnRead(char* buf, size_t size, size_t n, void* userp) {
    auto* t = static_cast<Transfer*>(userp);
    t->Touch();
    auto got = t->req->body_reader(buf, size * n);
    if (!got) {
      t->reader_error = got.error();
      return CURL_READFUNC_ABORT;
    }
    if (*got == 0) t->body_sent = true;
    return *got;
  }

  // Called by curl about once a second when nothing moves, and more often otherwise.
  static int OnProgress(void* userp, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(userp);
    if (t->ctx->Err()) {
      t->ctx_done = true;
      return 1;
    }
    const auto now = Clock::now();
    if (dlnow != t->seen_dl || ulnow != t->seen_ul) {
      t->seen_dl = dlnow;
      t->seen_ul = ulnow;
      t->last_activity = now;
    }
    if (t->skipping && now - t->skip_since >= t->drain_grace) {
      t->stopped_early = true;
      return 1;
    }
    if (t->stall.count() > 0 && now - t->last_activity >= t->stall) {
      t->stalled = true;
      return 1;
    }
    return 0;
  }

  // Called before curl opens a socket. Once the request went out on a connection,
  // a new socket can only be for sending it again (see OnPrereq): refused before
  // anything reaches the peer.
  static curl_socket_t OnOpenSocket(void* userp, curlsocktype, curl_sockaddr* addr) {
    auto* t = static_cast<Transfer*>(userp);
    if (t->attempts > 0) {
      t->resend_refused = true;
      return CURL_SOCKET_BAD;
    }
    curl_socket_t fd = ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
    *t->open_socket = fd;
    *t->socket_connected = false;
    return fd;
  }

  // Called once the connection is ready, before the request goes out. A second call
  // means curl wants to send the request again on a fresh connection after the
  // first one died: the manager may have acted on the first copy, so never.
  static int OnPrereq(void* userp, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(userp);
    if (++t->attempts > 1) {
      t->resend_refused = true;
      return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
  }
};

bool IsReceiveError(CURLcode rc) {
  switch (rc) {
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_BAD_CONTENT_ENCODING:
      return true;
    default:
      return false;
  }
}

std::chrono::milliseconds StallFromEnvironment(base::Error& err) {
  const char* v = std::getenv(kIdleTimeoutVariable);
  if (v == nullptr || *v == '\0') return kDefaultIdleTimeout;
  auto d = ParseDuration(v);
  if (!d || d->count() < 0) {
    err = base::Errorf("%s: %s", kIdleTimeoutVariable,
                       d ? base::Sprintf("negative span %q", std::string(v)) : d.error().message());
    return kDefaultIdleTimeout;
  }
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*d);
  if (d->count() > 0 && ms.count() == 0) ms = std::chrono::milliseconds(1);
  return ms;
}

}  // namespace

std::string Clip(std::string_view text, std::size_t max) {
  if (text.size() <= max) return std::string(text);
  std::size_t cut = max;
  // Step back over continuation bytes so that no UTF-8 sequence is split.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  std::string out(text.substr(0, cut));
  out += "...";
  return out;
}

base::Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  auto invalid = [&] { return base::Errorf("time: invalid duration %q", std::string(text)); };
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return invalid();
  long double total = 0;
  while (!s.empty()) {
    std::size_t i = 0;
    long double value = 0;
    bool digits = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      value = value * 10 + (s[i++] - '0');
      digits = true;
    }
    if (i < s.size() && s[i] == '.') {
      ++i;
      long double scale = 0.1L;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        value += (s[i++] - '0') * scale;
        scale /= 10;
        digits = true;
      }
    }
    if (!digits) return invalid();
    std::size_t u = i;
    while (u < s.size() && s[u] != '.' && (s[u] < '0' || s[u] > '9')) ++u;
    std::string_view unit = s.substr(i, u - i);
    long double ns;
    if (unit == "ns") ns = 1;
    else if (unit == "us" || unit == "\u00b5s" || unit == "\u03bcs") ns = 1e3L;
    else if (unit == "ms") ns = 1e6L;
    else if (unit == "s") ns = 1e9L;
    else if (unit == "m") ns = 60e9L;
    else if (unit == "h") ns = 3600e9L;
    else return invalid();
    total += value * ns;
    if (total > 9.2e18L) return invalid();
    s.remove_prefix(u);
  }
  auto n = std::chrono::nanoseconds(static_cast<long long>(total));
  return negative ? -n : n;
}

Client::Client(ClientOptions options, std::shared_ptr<CookieJar> jar)
    : options_(std::move(options)), jar_(jar ? std::move(jar) : std::make_shared<CookieJar>()),
      impl_(std::make_unique<Impl>()) {
  GlobalInit();
  impl_->curl = curl_easy_init();
  impl_->options = &options_;
  impl_->stall = options_.stall_timeout ? *options_.stall_timeout : StallFromEnvironment(impl_->stall_error);
}

Client::~Client() = default;

base::Result<Response> Client::Do(const Request& req) { return Do(base::Context::Background(), req, BodySink()); }

base::Result<Response> Client::Do(const Request& req, const BodySink& sink) {
  return Do(base::Context::Background(), req, sink);
}

base::Result<Response> Client::Do(const base::Context& ctx, const Request& req) { return Do(ctx, req, BodySink()); }

base::Result<Response> Client::Do(const base::Context& ctx, const Request& req, const BodySink& sink) {
  if (auto err = ctx.Err()) return URLError(req, err);
  if (impl_->stall_error) return URLError(req, impl_->stall_error);
  if (req.url.size() > kMaxURLLength) {
    return URLError(req, base::Errorf("address too long (%d bytes, at most %d)", static_cast<long long>(req.url.size()),
                                      static_cast<long long>(kMaxURLLength)));
  }
  auto parts = internal::SplitURL(req.url);
  if (!parts) return base::Error(parts.error().message(), std::string(kURLError)).WithCause(parts.error());
  if (parts->scheme != "http" && parts->scheme != "https") {
    return URLError(req, base::Errorf("unsupported protocol scheme %q", parts->scheme));
  }
  if (parts->host.empty()) return URLError(req, base::Error("http: no Host in request URL"));
  if (parts->host.size() > kMaxHostLength) {
    return URLError(req, base::Errorf("host name too long (%d bytes, at most %d)",
                                      static_cast<long long>(parts->host.size()), static_cast<long long>(kMaxHostLength)));
  }
  std::string proxy;
  if (options_.proxy_from_env) {
    auto p = ProxyForURL(req.url);
    if (!p) return URLError(req, p.error());
    proxy = *p;
  }

  std::lock_guard lock(impl_->mu);
  CURL* c = impl_->curl;
  if (c == nullptr) return URLError(req, base::Error("http: cannot create a transfer handle"));
  curl_easy_reset(c);

  Transfer t;
  t.open_socket = &impl_->open_socket;
  t.socket_connected = &impl_->socket_connected;
  impl_->open_socket = CURL_SOCKET_BAD;
  impl_->socket_connected = false;
  t.req = &req;
  t.sink = &sink;
  t.ctx = &ctx;
  t.max_body = options_.max_body_bytes;
  t.stall = impl_->stall;
  t.drain_grace = options_.drain_grace;
  impl_->verify.host = parts->host;
  impl_->verify.host_is_ip = parts->host_is_ip;
  impl_->verify.problem.reset();
  impl_->errbuf[0] = '\0';

  if (curl_easy_setopt(c, CURLOPT_URL, req.url.c_str()) != CURLE_OK) {
    return URLError(req, base::Error("address not accepted by the transport"));
  }
  // Identifiers go into paths as they are: "a/../b" must not be resolved into
  // another resource on the manager.
  curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, impl_->errbuf);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferSize);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kReceiveBufferSize);

  // Connection settings.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  long timeout_ms = static_cast<long>(options_.request_timeout.count());
  bool ctx_limits = false;
  if (auto left = ctx.Remaining()) {
    long left_ms = std::max<long>(1, static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(*left).count()));
    if (timeout_ms == 0 || left_ms < timeout_ms) {
      timeout_ms = left_ms;
      ctx_limits = true;
    }
  }
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Transfer::OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, &Transfer::OnPrereq);
  curl_easy_setopt(c, CURLOPT_PREREQDATA, &t);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &Transfer::OnOpenSocket);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &t);
  curl_easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, &Impl::CloseSocket);
  curl_easy_setopt(c, CURLOPT_CLOSESOCKETDATA, impl_.get());
  if (options_.keepalive.count() > 0) {
    long secs = std::max<long>(1, static_cast<long>(options_.keepalive.count() / 1000));
    curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(c, CURLOPT_TCP_KEEPIDLE, secs);
    curl_easy_setopt(c, CURLOPT_TCP_KEEPINTVL, secs);
  }
  if (options_.idle_timeout.count() > 0) {
    curl_easy_setopt(c, CURLOPT_MAXAGE_CONN, std::max<long>(1, static_cast<long>(options_.idle_timeout.count() / 1000)));
  }
  if (options_.max_idle_connections > 0) curl_easy_setopt(c, CURLOPT_MAXCONNECTS, options_.max_idle_connections);

  // Proxies are chosen here; curl's own reading of the environment is switched off.
  curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(c, CURLOPT_NOPROXY, "");
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  // TLS: our own trust store replaces curl's CA bundle (see tls_verify.h).
  const TLSOptions& tls = options_.tls;
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, tls.insecure_skip_verify ? 0L : 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, tls.insecure_skip_verify ? 0L : 2L);
  curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(c, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &Impl::SslCtx);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, impl_.get());
  if (!tls.client_cert_pem.empty() && !tls.client_key_pem.empty()) {
    curl_blob cert{const_cast<char*>(tls.client_cert_pem.data()), tls.client_cert_pem.size(), CURL_BLOB_COPY};
    curl_blob key{const_cast<char*>(tls.client_key_pem.data()), tls.client_key_pem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(c, CURLOPT_SSLCERT_BLOB, &cert);
    curl_easy_setopt(c, CURLOPT_SSLCERTTYPE, "PEM");
    curl_easy_setopt(c, CURLOPT_SSLKEY_BLOB, &key);
    curl_easy_setopt(c, CURLOPT_SSLKEYTYPE, "PEM");
  }

  // Method and body.
  const bool has_body = req.body.has_value() || static_cast<bool>(req.body_reader);
  const std::string& m = req.method;
  bool sends_body = false;
  if (m == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (m == "GET" && !has_body) {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (has_body || m == "POST" || m == "PUT" || m == "PATCH") {
    sends_body = true;
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    if (req.body) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body->data());
    } else if (req.body_reader) {
      curl_easy_setopt(c, CURLOPT_READFUNCTION, &Transfer::OnRead);
      curl_easy_setopt(c, CURLOPT_READDATA, &t);
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body_length >= 0 ? req.body_length : -1));
    } else {
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
    }
    if (m != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, m.c_str());
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, m.c_str());
  }
  if (!req.body_reader) t.body_sent = true;

  // Headers, in the caller's order; curl's defaults that the caller did not ask for
  // (Accept, a form Content-Type, Expect: 100-continue) are removed.
  curl_slist* raw = nullptr;
  auto add = [&raw](const std::string& line) { raw = curl_slist_append(raw, line.c_str()); };
  std::string cookies = jar_->CookieHeader(req.url);
  bool cookie_sent = false;
  for (const auto& [name, value] : req.headers.items()) {
    std::string v = value;
    if (!cookies.empty() && !cookie_sent && strcasecmp(name.c_str(), "Cookie") == 0) {
      v = v.empty() ? cookies : v + "; " + cookies;
      cookie_sent = true;
    }
    add(v.empty() ? name + ";" : name + ": " + v);
  }
  if (!cookies.empty() && !cookie_sent) add("Cookie: " + cookies);
  if (!req.headers.Has("Accept")) add("Accept:");
  if (sends_body && !req.headers.Has("Content-Type")) add("Content-Type:");
  if (req.body_reader && !req.body && req.body_length < 0 && !req.headers.Has("Transfer-Encoding")) {
    add("Transfer-Encoding: chunked");
  }
  add("Expect:");
  std::unique_ptr<curl_slist, SlistDeleter> header_list(raw);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, raw);

  if (req.basic_auth) {
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(c, CURLOPT_USERNAME, req.basic_auth->first.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, req.basic_auth->second.c_str());
  }

  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

  t.Touch();
  CURLcode rc = curl_easy_perform(c);

  if (t.resp.status != 0) jar_->SetCookies(req.url, t.resp.headers.Values("Set-Cookie"));
  if (rc == CURLE_OK) return std::move(t.resp);
  if (t.stopped_early) {
    t.resp.body.clear();
    return std::move(t.resp);
  }

  std::string addr = parts->host_is_ip && parts->host.find(':') != std::string::npos ? "[" + parts->host + "]" : parts->host;
  addr = Clip(addr) + ":" + parts->port;
  std::string detail = impl_->errbuf[0] != '\0' ? impl_->errbuf : curl_easy_strerror(rc);
  // Before the request went out: was the TCP connection made (a TLS handshake was
  // under way) or not?
  const bool tcp_connected = t.attempts > 0 || impl_->socket_connected;
  const bool in_handshake = parts->scheme == "https" && t.attempts == 0 && tcp_connected;

  if (t.ctx_done || (ctx_limits && rc == CURLE_OPERATION_TIMEDOUT && ctx.Err())) {
    base::Error err = ctx.Err();
    if (!err) err = base::Error("context canceled", std::string(base::kContextCanceled));
    return URLError(req, err);
  }
  if (t.stalled) {
    std::string what;
    if (!tcp_connected) what = "the connection";
    else if (in_handshake) what = "the TLS handshake";
    else if (t.headers_done) what = "the rest of the reply body";
    else if (t.resp.status != 0) what = "the rest of the reply headers";
    else if (!t.body_sent) what = "it to take the request body";
    else what = "the reply";
    return URLError(req, base::KindErrorf(std::string(kIdleTimeout), "no data from %s for %s while waiting for %s", addr,
                                          std::chrono::nanoseconds(t.stall), what));
  }
  if (t.resend_refused) {
    return URLError(req, base::KindErrorf(std::string(kConnectionClosed),
                                          "%s closed the connection before replying; the request was not sent again",
                                          addr));
  }
  if (t.sink_error) return t.sink_error;
  if (t.too_large) {
    return URLError(req, base::KindErrorf(std::string(kBodyTooLarge), "http: response body too large (more than %d bytes)",
                                          static_cast<long long>(options_.max_body_bytes)));
  }
  if (t.reader_error) return URLError(req, t.reader_error);

  if (t.headers_done && IsReceiveError(rc)) {
    if (rc == CURLE_PARTIAL_FILE) {
      t.resp.body_error = base::Error("unexpected EOF");
    } else if (rc == CURLE_RECV_ERROR) {
      long os_errno = 0;
      curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &os_errno);
      t.resp.body_error = base::Error("read tcp " + addr + ": " + (os_errno != 0 ? ErrnoText(os_errno) : LowerFirst(detail)));
    } else {
      t.resp.body_error = base::Error(LowerFirst(detail));
    }
    return std::move(t.resp);
  }

  base::Error cause;
  switch (rc) {
    case CURLE_COULDNT_CONNECT: {
      long os_errno = 0;
      curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &os_errno);
      if (os_errno == ECONNREFUSED) {
        cause = base::Error("dial tcp " + addr + ": connect: connection refused", std::string(kConnectionRefused));
      } else if (os_errno != 0) {
        cause = base::Error("dial tcp " + addr + ": connect: " + ErrnoText(os_errno));
      } else {
        cause = base::Error("dial tcp " + addr + ": " + LowerFirst(detail));
      }
      break;
    }
    case CURLE_COULDNT_RESOLVE_HOST:
      cause = base::Error("dial tcp: lookup " + Clip(parts->host) + ": no such host");
      break;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
      cause = base::Error("proxyconnect tcp: " + LowerFirst(detail));
      break;
    case CURLE_OPERATION_TIMEDOUT:
      if (in_handshake) {
        cause = base::Error("tls: handshake with " + addr + " timed out", std::string(kTLSHandshakeTimeout));
      } else if (!tcp_connected) {
        cause = base::Error("dial tcp " + addr + ": i/o timeout", std::string(kTimeout));
      } else {
        cause = base::Error("context deadline exceeded (Client.Timeout exceeded while awaiting headers)",
                            std::string(kTimeout));
      }
      break;
    case CURLE_GOT_NOTHING:
      cause = base::KindErrorf(std::string(kConnectionClosed), "%s closed the connection before replying", addr);
      break;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: {
      long os_errno = 0;
      curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &os_errno);
      std::string why = os_errno != 0 ? ErrnoText(os_errno) : LowerFirst(detail);
      cause = base::KindErrorf(std::string(kConnectionClosed), "connection to %s broke %s: %s", addr,
                               rc == CURLE_SEND_ERROR ? "while sending the request" : "before the reply", why);
      break;
    }
    case CURLE_OUT_OF_MEMORY:
      // curl reports an over-long reply header as lack of memory.
      if (!t.headers_done) {
        cause = base::Errorf("reply header from %s too long (more than %d bytes)", addr,
                             static_cast<long long>(kMaxHeaderLine));
      } else {
        cause = base::Error("out of memory");
      }
      break;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
      cause = base::Errorf("malformed HTTP reply from %s", addr);
      break;
    case CURLE_URL_MALFORMAT:
      cause = base::Errorf("malformed address: %s", LowerFirst(detail));
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR: {
      if (impl_->verify.problem) {
        cause = internal::X509Error(*impl_->verify.problem, parts->host);
        break;
      }
      long verify = 0;
      curl_easy_getinfo(c, CURLINFO_SSL_VERIFYRESULT, &verify);
      if (rc == CURLE_PEER_FAILED_VERIFICATION && verify != 0) {
        cause = internal::X509ErrorFromCode(verify, parts->host);
      } else if (rc == CURLE_PEER_FAILED_VERIFICATION) {
        // Only curl's own name check can get here; OpenSSL checks the name first.
        cause = base::Error("x509: " + LowerFirst(detail), std::string(kX509HostnameMismatch));
      } else {
        cause = base::Error("tls: handshake with " + addr + " failed: " + LowerFirst(detail));
      }
      break;
    }
    default:
      cause = base::Error(LowerFirst(detail) + " (" + addr + ")");
  }
  return URLError(req, cause);
}

}  // namespace utils::http
