/*
 * Builds the HTTP client settings for outgoing HTTPS. NewTLSConfig turns the extra certificates
 * into PEM strings for http::TLSOptions, and NewHTTPClient adds fixed connection settings to it.
 * TryConnect probes a location with any client, and IsX509Error sorts the resulting error by kind.
 * Certificates are shared X509 pointers that X509_free releases once adopted.
 */
#include "utils/tls.h"

#include <openssl/pem.h>

#include "base/format.h"
#include "utils/openssl.h"
#include "utils/utils.h"

namespace utils {
namespace {

std::string ToPEM(X509* cert) {
  ossl::BIOPtr bio(BIO_new(BIO_s_mem()));
  // A failed memory BIO or PEM write gives an empty string, which NewTLSConfig skips.
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return {};
  char* data = nullptr;
  // data points into the BIO's own buffer, so the bytes are copied into the string before bio
  // frees that buffer on return.
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(len));
}

}  // namespace

Certificate AdoptCertificate(X509* x) {
  if (x == nullptr) return nullptr;
  // X509_free runs when the last shared owner goes away.
  return Certificate(x, X509_free);
}

http::TLSOptions NewTLSConfig(bool insecure, std::span<const Certificate> extra_roots) {
  http::TLSOptions tls;
  tls.insecure_skip_verify = insecure;
  // When the system store cannot be loaded the client trusts only the extra roots.
  tls.system_roots = true;
  for (const Certificate& cert : extra_roots) {
    if (!cert) continue;
    std::string pem = ToPEM(cert.get());
    if (!pem.empty()) tls.extra_roots_pem.push_back(std::move(pem));
  }
  return tls;
}

std::shared_ptr<http::Client> NewHTTPClient(bool insecure, std::span<const Certificate> extra_roots) {
  http::ClientOptions opt;
  opt.tls = NewTLSConfig(insecure, extra_roots);
  opt.proxy_from_env = true;
  opt.connect_timeout = std::chrono::seconds(30);
  opt.keepalive = std::chrono::seconds(30);
  opt.max_idle_connections = 100;
  opt.idle_timeout = std::chrono::seconds(30);
  // A zero duration stands for no overall request time-out.
  opt.request_timeout = std::chrono::milliseconds(0);
  return std::make_shared<http::Client>(std::move(opt));
}

base::Error TryConnect(http::Client* client, std::string_view location) {
  return TryConnect(base::Context::Background(), client, location);
}

base::Error TryConnect(const base::Context& ctx, http::Client* client, std::string_view location) {
  if (client == nullptr) return base::Errorf("cannot attempt connection with a nil %s", "*http.Client");
  auto [target, err] = CheckArgString("location", location);
  if (err) return base::Errorf("cannot attempt connection: %s", err);
  // Only reachability matters: the answer is complete once its headers are in,
  // and a body the server holds back must not hold the probe.
  http::Request req;
  req.url = target;
  // Every body is declined whatever the status, so the probe finishes after the headers.
  req.body_wanted = [](int) { return false; };
  req.drain_unread_body = false;
  auto resp = client->Do(ctx, req);
  if (!resp) {
    const base::Error& e = resp.error();
    // Unwrapping the URL error hands callers the transport's own error, so IsX509Error can see the
    // certificate kind.
    if (base::IsKind(e, http::kURLError) && e.cause()) return e.cause();
    return e;
  }
  return {};
}

bool IsX509Error(const base::Error& err) {
  if (!err) return false;
  // err is checked against each certificate kind in turn, and the first match returns true.
  for (std::string_view kind : {http::kX509UnknownAuthority, http::kX509CertificateInvalid,
                                http::kX509HostnameMismatch, http::kX509ConstraintViolation,
                                http::kX509InsecureAlgorithm, http::kX509UnhandledCriticalExtension,
                                http::kX509SystemRootsError}) {
    if (base::IsKind(err, kind)) return true;
  }
  return false;
}

}  // namespace utils
