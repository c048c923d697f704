/*
 * Reads X.509 certificates with OpenSSL. GetCertificateList checks host and port, then
 * DialAndCollect opens a TCP connection through DialTCP, completes a TLS handshake without
 * verifying the peer and returns the chain the server presents, starting with the peer's own
 * certificate. The attribute functions extract DER bytes, subject and issuer text, validity times,
 * alternative names, key identifiers and issuer URLs from one certificate. GetIssuerCertificate
 * downloads the issuer from the certificate's authority-information-access URLs and accepts it
 * only when its subject key ID equals the leaf's authority key ID. Socket and the OpenSSL pointer
 * wrappers release the descriptor, context and connection on every return path.
 */
#include "pki/certificates.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "base/format.h"
#include "utils/openssl.h"
#include "utils/url.h"
#include "utils/utils.h"

namespace pki {
namespace {

using utils::ossl::BIOPtr;
using utils::ossl::SSLCtxPtr;
using utils::ossl::SSLPtr;

// Sixteen bytes hold an IPv6 address, the larger of the two forms; the result decides whether SNI
// is sent, since SNI carries host names, not addresses.
bool IsIPLiteral(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// The text of OpenSSL's most recent error on this thread (and clears the queue).
std::string TakeOpenSSLError(std::string_view fallback) {
  // ERR_get_error takes the oldest code in the thread's queue; ERR_clear_error drops the rest so
  // they do not leak into a later message.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  char buf[256];
  // ERR_error_string_n truncates to the buffer and always ends it with a NUL.
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Connects to the first address of host that accepts. The address text in errors
// puts an IPv6 literal in brackets.
base::Result<int> DialTCP(const std::string& host, int port) {
  // Example: host "::1" and port 443 give "[::1]:443", while "api.local" gives "api.local:443".
  std::string address = host.find(':') != std::string::npos ? base::Sprintf("[%s]:%d", host, port)
                                                             : base::Sprintf("%s:%d", host, port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
  if (rc != 0) {
    // EAI_NONAME is reported as "no such host"; any other code uses the resolver's own text.
    std::string reason = rc == EAI_NONAME ? "no such host" : gai_strerror(rc);
    return base::Errorf("dial tcp: lookup %s: %s", host, reason);
  }
  // ECONNREFUSED is only the starting value; each failed socket or connect replaces it, so the
  // error reports the last address tried.
  int last_errno = ECONNREFUSED;
  int fd = -1;
  // The loop ends at the first address that connects; each failure closes its socket before the
  // next address is tried.
  for (addrinfo* ai = list; ai != nullptr && fd < 0; ai = ai->ai_next) {
    // SOCK_CLOEXEC keeps the descriptor out of programs started by exec.
    fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last_errno = errno;
      continue;
    }
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
      last_errno = errno;
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(list);
  if (fd < 0) return base::Errorf("dial tcp %s: connect: %s", address, std::string(std::strerror(last_errno)));
  return fd;
}

base::Result<std::vector<Certificate>> DialAndCollect(const std::string& host, int port) {
  auto fd = DialTCP(host, port);
  if (!fd) return fd.error();
  // Locals are destroyed in reverse order, so ssl and ctx are freed before Socket closes the
  // descriptor.
  Socket sock(*fd);

  SSLCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return base::Errorf("tls: %s", TakeOpenSSLError("cannot create context"));
  // Every certificate is accepted: the point is to read whatever the server presents.
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  SSLPtr ssl(SSL_new(ctx.get()));
  if (!ssl || SSL_set_fd(ssl.get(), sock.get()) != 1) {
    return base::Errorf("tls: %s", TakeOpenSSLError("cannot create connection"));
  }
  // Without SNI a server that hosts several names may present a different certificate.
  if (!IsIPLiteral(host)) SSL_set_tlsext_host_name(ssl.get(), host.c_str());
  if (SSL_connect(ssl.get()) != 1) {
    return base::Errorf("tls: handshake with %s failed: %s", host,
                        TakeOpenSSLError("connection closed during the handshake"));
  }

  std::vector<Certificate> certs;
  // The stack belongs to the connection, so each certificate gets its own reference before it is
  // handed to AdoptCertificate and can outlive the connection.
  if (STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl.get())) {
    // On the client side the chain starts with the peer's own certificate.
    for (int i = 0; i < sk_X509_num(chain); ++i) {
      X509* x = sk_X509_value(chain, i);
      X509_up_ref(x);
      certs.push_back(utils::AdoptCertificate(x));
    }
  }
  // The close_notify result is ignored: the certificates are already collected.
  SSL_shutdown(ssl.get());
  if (certs.empty()) return base::Error("tls: server presented no certificate");
  return certs;
}

std::string NameText(const X509_NAME* name) {
  // A memory BIO collects the printed text.
  BIOPtr bio(BIO_new(BIO_s_mem()));
  // RFC 2253 form, but UTF-8 stays readable instead of being escaped.
  X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  // The BIO's data is not NUL-terminated, so its length is used.
  return std::string(data, static_cast<std::size_t>(len));
}

std::chrono::system_clock::time_point TimePoint(const ASN1_TIME* t) {
  std::tm tm{};
  // A null or unparseable time gives a default time_point, the clock's epoch.
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return {};
  // timegm reads tm as UTC, which is how ASN1_TIME_to_tm fills it; mktime would apply the local
  // time zone.
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

Bytes OctetBytes(const ASN1_OCTET_STRING* s) {
  if (s == nullptr) return {};
  const unsigned char* p = ASN1_STRING_get0_data(s);
  // The bytes are copied, and a missing identifier gives an empty Bytes.
  return Bytes(p, p + ASN1_STRING_length(s));
}

template <class F>
void ForEachAltName(const Certificate& cert, F&& f) {
  // X509_get_ext_d2i returns a decoded copy owned by the caller, freed here by the wrapper; it is
  // null when the extension is absent.
  utils::ossl::GeneralNamesPtr names(
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr)));
  if (!names) return;
  for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) f(sk_GENERAL_NAME_value(names.get(), i));
}

}  // namespace

// ---- Attributes ------------------------------------------------------------

Bytes DER(const Certificate& cert) {
  // The first call with a null pointer only measures; the second writes into out and advances p.
  int len = i2d_X509(cert.get(), nullptr);
  if (len <= 0) return {};
  Bytes out(static_cast<std::size_t>(len));
  unsigned char* p = out.data();
  i2d_X509(cert.get(), &p);
  return out;
}

std::string SubjectName(const Certificate& cert) { return NameText(X509_get_subject_name(cert.get())); }
std::string IssuerName(const Certificate& cert) { return NameText(X509_get_issuer_name(cert.get())); }
std::chrono::system_clock::time_point NotBefore(const Certificate& cert) {
  return TimePoint(X509_get0_notBefore(cert.get()));
}
std::chrono::system_clock::time_point NotAfter(const Certificate& cert) {
  return TimePoint(X509_get0_notAfter(cert.get()));
}

std::vector<std::string> DNSNames(const Certificate& cert) {
  std::vector<std::string> out;
  ForEachAltName(cert, [&](const GENERAL_NAME* gn) {
    if (gn->type != GEN_DNS) return;
    const unsigned char* p = ASN1_STRING_get0_data(gn->d.dNSName);
    out.emplace_back(reinterpret_cast<const char*>(p), static_cast<std::size_t>(ASN1_STRING_length(gn->d.dNSName)));
  });
  return out;
}

std::vector<std::string> IPAddresses(const Certificate& cert) {
  std::vector<std::string> out;
  ForEachAltName(cert, [&](const GENERAL_NAME* gn) {
    if (gn->type != GEN_IPADD) return;
    const unsigned char* p = ASN1_STRING_get0_data(gn->d.iPAddress);
    int len = ASN1_STRING_length(gn->d.iPAddress);
    char buf[INET6_ADDRSTRLEN] = {};
    // Only 4-byte (IPv4) and 16-byte (IPv6) values are printed; any other length is skipped.
    if (len == 4) {
      inet_ntop(AF_INET, p, buf, sizeof buf);
    } else if (len == 16) {
      inet_ntop(AF_INET6, p, buf, sizeof buf);
    } else {
      return;  // not an address; nothing sensible to print
    }
    out.emplace_back(buf);
  });
  return out;
}

std::vector<std::string> IssuingCertificateURLs(const Certificate& cert) {
  std::vector<std::string> out;
  utils::ossl::AuthorityInfoAccessPtr aia(
      static_cast<AUTHORITY_INFO_ACCESS*>(X509_get_ext_d2i(cert.get(), NID_info_access, nullptr, nullptr)));
  if (!aia) return out;
  for (int i = 0; i < sk_ACCESS_DESCRIPTION_num(aia.get()); ++i) {
    const ACCESS_DESCRIPTION* ad = sk_ACCESS_DESCRIPTION_value(aia.get(), i);
    // Only caIssuers entries given as URIs are kept; OCSP entries and other name types are
    // skipped.
    if (OBJ_obj2nid(ad->method) != NID_ad_ca_issuers || ad->location->type != GEN_URI) continue;
    const ASN1_IA5STRING* uri = ad->location->d.uniformResourceIdentifier;
    out.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                     static_cast<std::size_t>(ASN1_STRING_length(uri)));
  }
  return out;
}

Bytes SubjectKeyID(const Certificate& cert) { return OctetBytes(X509_get0_subject_key_id(cert.get())); }
Bytes AuthorityKeyID(const Certificate& cert) { return OctetBytes(X509_get0_authority_key_id(cert.get())); }

// ---- Retrieval -------------------------------------------------------------

base::Result<std::vector<Certificate>> GetCertificateList(std::string_view hostname, std::int64_t port) {
  auto [host, host_err] = utils::CheckArgString("hostname", hostname);
  if (host_err) return base::Errorf("failed to get certificate(s): %s", host_err);
  // The port is checked as int64 before the narrowing cast, so a value such as 70000 is refused
  // instead of wrapping.
  if (port < 1 || port > 65535) {
    return base::Errorf("failed to get certificate(s): port must be between 1 and 65535, but got %d", port);
  }
  // A literal given in brackets is the same address.
  std::string dial_host = host;
  // "[::1]" is dialled as "::1"; "[]" has size 2 and is left as it is.
  if (dial_host.size() > 2 && dial_host.front() == '[' && dial_host.back() == ']') {
    dial_host = dial_host.substr(1, dial_host.size() - 2);
  }
  auto certs = DialAndCollect(dial_host, static_cast<int>(port));
  if (!certs) return base::Errorf("failed to get certificate(s): %s", certs.error());
  return certs;
}

base::Result<Certificate> GetCertificate(std::string_view hostname, std::int64_t port) {
  auto certs = GetCertificateList(hostname, port);
  if (!certs) return certs.error();
  // The list is not empty here: DialAndCollect returns an error for an empty chain.
  return certs->front();
}

base::Result<Certificate> GetIssuerCertificate(const Certificate& cert) {
  if (!cert) return base::Error("cannot retrieve the issuer of a nil certificate");
  std::vector<std::string> urls;
  for (const std::string& raw : IssuingCertificateURLs(cert)) {
    auto u = utils::ParseURI(raw);
    if (!u) continue;
    std::string scheme = u->Scheme;
    // Schemes are lowercased, so "HTTP" counts; URLs with other schemes or that do not parse are
    // dropped, and u->String() gives the text that is fetched.
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme == "http" || scheme == "https") urls.push_back(u->String());
  }
  if (urls.empty()) {
    return base::Errorf("no authority information access is available for leaf certificate (subject=%s)",
                        SubjectName(cert));
  }

  // URLs are tried in the order the certificate lists them.
  auto client = utils::NewHTTPClient(/*insecure=*/true);
  for (const std::string& url : urls) {
    utils::http::Request req;
    req.url = url;
    auto resp = client->Do(req);
    // A transport failure or a body read error moves on to the next URL.
    if (!resp || resp->body_error) continue;
    // The status is not looked at: a body that is not a certificate is a failed try.
    auto issuer = ParseCertificate(std::span(reinterpret_cast<const std::uint8_t*>(resp->body.data()),
                                             resp->body.size()));
    if (!issuer) continue;
    Bytes ski = SubjectKeyID(*issuer);
    Bytes aki = AuthorityKeyID(cert);
    // The first body that parses as a certificate decides: a key ID mismatch is returned at once,
    // without trying later URLs.
    if (ski != aki) {
      return base::Errorf(
          "issuer certificate retrieved from '%s' has a subject key ID of '% x', but the leaf certificate "
          "(subject='%s') states the authority key ID is '% x'",
          url, ski, SubjectName(cert), aki);
    }
    return issuer;
  }
  std::string joined;
  // The error lists every URL that was tried, separated by commas.
  for (const std::string& url : urls) joined += (joined.empty() ? "" : ", ") + url;
  return base::Errorf("failed to retrieve issuer certificate from any of the authority information access points: [%s]",
                      joined);
}

}  // namespace pki
