// Client: one libcurl easy handle per client. The handle is reset between requests
// (curl_easy_reset keeps its connection cache and TLS session cache), so a series of
// requests to one manager costs one TCP connection and one TLS handshake.
#include "utils/http/client.h"

#include <curl/curl.h>

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/format.h"
#include "utils/http/proxy.h"
#include "utils/http/tls_verify.h"
#include "utils/http/url_parts.h"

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
  return base::Error(base::Sprintf("%s %q: %s", Op(req.method), internal::RedactURL(req.url), cause.message()),
                     std::string(kURLError))
      .WithCause(cause);
}

std::string LowerFirst(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

std::string_view TrimCRLF(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

struct Client::Impl {
  std::mutex mu;
  CURL* curl = nullptr;
  X509_STORE* store = nullptr;
  const ClientOptions* options = nullptr;
  internal::VerifyState verify;
  char errbuf[CURL_ERROR_SIZE] = {};

  ~Impl() {
    if (curl != nullptr) curl_easy_cleanup(curl);
    if (store != nullptr) X509_STORE_free(store);
  }

  static CURLcode SslCtx(CURL*, void* ssl_ctx, void* userp) {
    auto* self = static_cast<Impl*>(userp);
    if (self->options->tls.insecure_skip_verify) return CURLE_OK;
    if (self->store == nullptr) self->store = internal::BuildTrustStore(self->options->tls);
    internal::InstallVerifier(static_cast<SSL_CTX*>(ssl_ctx), self->store, &self->verify);
    return CURLE_OK;
  }
};

namespace {

// The state of one request while curl runs it.
struct Transfer {
  const Request* req = nullptr;
  const BodySink* sink = nullptr;
  std::size_t max_body = 0;
  Response resp;
  bool headers_done = false;
  base::Error sink_error;
  bool too_large = false;
  base::Error reader_error;

  static size_t OnHeader(char* data, size_t size, size_t n, void* userp) {
    auto* t = static_cast<Transfer*>(userp);
    std::string_view line(data, size * n);
    std::string_view text = TrimCRLF(line);
    if (text.starts_with("HTTP/")) {
      // A new status line: an interim 1xx reply before it is forgotten.
      t->resp = Response();
      t->headers_done = false;
      auto sp = text.find(' ');
      std::string_view rest = sp == std::string_view::npos ? std::string_view() : text.substr(sp + 1);
      auto sp2 = rest.find(' ');
      std::string code(rest.substr(0, sp2));
      t->resp.status = std::atoi(code.c_str());
      std::string_view reason = sp2 == std::string_view::npos ? std::string_view() : rest.substr(sp2 + 1);
      while (!reason.empty() && reason.front() == ' ') reason.remove_prefix(1);
      if (reason.empty()) reason = StatusText(t->resp.status);
      t->resp.status_line = code;
      if (!reason.empty()) t->resp.status_line += " " + std::string(reason);
    } else if (text.empty()) {
      if (t->resp.status >= 200) t->headers_done = true;
    } else if (auto colon = text.find(':'); colon != std::string_view::npos) {
      std::string_view value = text.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      t->resp.headers.Add(std::string(text.substr(0, colon)), std::string(value));
    }
    return size * n;
  }

  static size_t OnBody(char* data, size_t size, size_t n, void* userp) {
    auto* t = static_cast<Transfer*>(userp);
    std::string_view chunk(data, size * n);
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
    t->resp.body.append(chunk);
    return chunk.size();
  }

  static size_t OnRead(char* buf, size_t size, size_t n, void* userp) {
    auto* t = static_cast<Transfer*>(userp);
    auto got = t->req->body_reader(buf, size * n);
    if (!got) {
      t->reader_error = got.error();
      return CURL_READFUNC_ABORT;
    }
    return *got;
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

}  // namespace

Client::Client(ClientOptions options, std::shared_ptr<CookieJar> jar)
    : options_(std::move(options)), jar_(jar ? std::move(jar) : std::make_shared<CookieJar>()),
      impl_(std::make_unique<Impl>()) {
  GlobalInit();
  impl_->curl = curl_easy_init();
  impl_->options = &options_;
}

Client::~Client() = default;

base::Result<Response> Client::Do(const Request& req) { return Do(req, BodySink()); }

base::Result<Response> Client::Do(const Request& req, const BodySink& sink) {
  auto parts = internal::SplitURL(req.url);
  if (!parts) return base::Error(parts.error().message(), std::string(kURLError)).WithCause(parts.error());
  if (parts->scheme != "http" && parts->scheme != "https") {
    return URLError(req, base::Errorf("unsupported protocol scheme %q", parts->scheme));
  }
  if (parts->host.empty()) return URLError(req, base::Error("http: no Host in request URL"));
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
  t.req = &req;
  t.sink = &sink;
  t.max_body = options_.max_body_bytes;
  impl_->verify.host = parts->host;
  impl_->verify.host_is_ip = parts->host_is_ip;
  impl_->verify.problem.reset();
  impl_->errbuf[0] = '\0';

  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, impl_->errbuf);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferSize);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kReceiveBufferSize);

  // Connection settings.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.request_timeout.count()));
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

  CURLcode rc = curl_easy_perform(c);

  if (t.resp.status != 0) jar_->SetCookies(req.url, t.resp.headers.Values("Set-Cookie"));
  if (rc == CURLE_OK) return std::move(t.resp);

  if (t.sink_error) return t.sink_error;
  if (t.too_large) {
    return URLError(req, base::KindErrorf(std::string(kBodyTooLarge), "http: response body too large (more than %d bytes)",
                                          static_cast<long long>(options_.max_body_bytes)));
  }
  if (t.reader_error) return URLError(req, t.reader_error);

  std::string detail = impl_->errbuf[0] != '\0' ? impl_->errbuf : curl_easy_strerror(rc);
  if (t.headers_done && IsReceiveError(rc)) {
    t.resp.body_error = base::Error(rc == CURLE_PARTIAL_FILE ? "unexpected EOF" : detail);
    return std::move(t.resp);
  }

  std::string addr = parts->host_is_ip && parts->host.find(':') != std::string::npos ? "[" + parts->host + "]" : parts->host;
  addr += ":" + parts->port;
  base::Error cause;
  switch (rc) {
    case CURLE_COULDNT_CONNECT: {
      long os_errno = 0;
      curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &os_errno);
      if (os_errno == ECONNREFUSED) {
        cause = base::Error("dial tcp " + addr + ": connect: connection refused", std::string(kConnectionRefused));
      } else if (os_errno != 0) {
        cause = base::Error("dial tcp " + addr + ": connect: " + LowerFirst(std::strerror(static_cast<int>(os_errno))));
      } else {
        cause = base::Error("dial tcp " + addr + ": " + detail);
      }
      break;
    }
    case CURLE_COULDNT_RESOLVE_HOST:
      cause = base::Error("dial tcp: lookup " + parts->host + ": no such host");
      break;
    case CURLE_COULDNT_RESOLVE_PROXY:
      cause = base::Error("proxyconnect tcp: " + detail);
      break;
    case CURLE_OPERATION_TIMEDOUT: {
      curl_off_t connected = 0;
      curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connected);
      cause = base::Error(connected == 0 ? "dial tcp " + addr + ": i/o timeout"
                                         : "context deadline exceeded (Client.Timeout exceeded while awaiting headers)",
                          std::string(kTimeout));
      break;
    }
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
        cause = base::Error("x509: " + detail, std::string(kX509HostnameMismatch));
      } else {
        cause = base::Error("tls: " + detail);
      }
      break;
    }
    default:
      cause = base::Error(detail);
  }
  return URLError(req, cause);
}

}  // namespace utils::http
