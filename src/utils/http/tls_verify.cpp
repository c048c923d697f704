#include "utils/http/tls_verify.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <ctime>

#include "base/format.h"
#include "utils/http/url_parts.h"
#include "utils/openssl.h"

namespace utils::http::internal {
namespace {

using Clock = std::chrono::system_clock;

// The state of the handshake being verified on this thread; X509_verify_cert calls
// RecordProblem synchronously from CheckChain.
thread_local std::vector<CertProblem>* g_problems = nullptr;

std::optional<Clock::time_point> ToTimePoint(const ASN1_TIME* t) {
  struct tm tm {};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return std::nullopt;
  return Clock::from_time_t(timegm(&tm));
}

std::string RFC3339(Clock::time_point tp) {
  time_t t = Clock::to_time_t(tp);
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

CertProblem Describe(X509* cert, int code, int depth) {
  CertProblem p;
  p.code = code;
  p.depth = depth;
  if (cert == nullptr) return p;
  if (ossl::GeneralNamesPtr names(
          static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
      names) {
    p.has_san = true;
    for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
      const GENERAL_NAME* n = sk_GENERAL_NAME_value(names.get(), i);
      if (n->type == GEN_DNS) {
        const ASN1_IA5STRING* s = n->d.dNSName;
        p.dns_names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), ASN1_STRING_length(s));
      } else if (n->type == GEN_IPADD) {
        const ASN1_OCTET_STRING* s = n->d.iPAddress;
        char buf[INET6_ADDRSTRLEN] = {};
        int len = ASN1_STRING_length(s);
        if (len == 4 || len == 16) {
          inet_ntop(len == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(s), buf, sizeof buf);
          p.ip_addresses.emplace_back(buf);
        }
      }
    }
  }
  char cn[256] = {};
  if (X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn) > 0) p.common_name = cn;
  p.not_before = ToTimePoint(X509_get0_notBefore(cert));
  p.not_after = ToTimePoint(X509_get0_notAfter(cert));
  int nid = X509_get_signature_nid(cert);
  if (nid != NID_undef) p.signature_algorithm = OBJ_nid2ln(nid);
  return p;
}

// Records every problem and lets the check go on, so that CheckChain can choose.
int RecordProblem(int ok, X509_STORE_CTX* sctx) {
  if (!ok && g_problems != nullptr) {
    g_problems->push_back(Describe(X509_STORE_CTX_get_current_cert(sctx), X509_STORE_CTX_get_error(sctx),
                                   X509_STORE_CTX_get_error_depth(sctx)));
  }
  return 1;
}

int Rank(const CertProblem& p) {
  if (p.depth == 0 && (p.code == X509_V_ERR_CERT_HAS_EXPIRED || p.code == X509_V_ERR_CERT_NOT_YET_VALID)) return 0;
  if (p.code == X509_V_ERR_HOSTNAME_MISMATCH || p.code == X509_V_ERR_IP_ADDRESS_MISMATCH) return 1;
  return 2;
}

int CheckChain(X509_STORE_CTX* sctx, void* arg) {
  auto* state = static_cast<VerifyState*>(arg);
  std::vector<CertProblem> problems;
  g_problems = &problems;
  X509_STORE_CTX_set_verify_cb(sctx, RecordProblem);
  int rc = X509_verify_cert(sctx);
  g_problems = nullptr;
  if (problems.empty()) return rc;
  // The first problem of the best rank (stable: the chain order is kept).
  auto best = std::min_element(problems.begin(), problems.end(),
                               [](const CertProblem& a, const CertProblem& b) { return Rank(a) < Rank(b); });
  X509_STORE_CTX_set_error(sctx, best->code);
  state->problem = *best;
  return 0;
}

base::Error Kinded(std::string_view kind, const std::string& text) { return base::Error(text, std::string(kind)); }

std::string Join(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) {
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out;
}

std::string HostnameText(const CertProblem& p, const std::string& host, bool host_is_ip) {
  if (!p.has_san && !p.common_name.empty() && p.common_name == host) {
    return "x509: certificate relies on legacy Common Name field, use SANs instead";
  }
  std::string valid;
  if (host_is_ip) {
    if (p.ip_addresses.empty()) return "x509: cannot validate certificate for " + host + " because it doesn't contain any IP SANs";
    valid = Join(p.ip_addresses);
  } else {
    valid = Join(p.dns_names);
  }
  if (valid.empty()) return "x509: certificate is not valid for any names, but wanted to match " + host;
  return "x509: certificate is valid for " + valid + ", not " + host;
}

}  // namespace

X509_STORE* BuildTrustStore(const TLSOptions& tls) {
  X509_STORE* store = X509_STORE_new();
  if (tls.system_roots) {
    // Honours SSL_CERT_FILE and SSL_CERT_DIR; a failure leaves only the extra roots.
    if (X509_STORE_set_default_paths(store) != 1) ERR_clear_error();
  }
  for (const std::string& pem : tls.extra_roots_pem) {
    ossl::BIOPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    while (ossl::X509Ptr cert{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
      X509_STORE_add_cert(store, cert.get());
    }
    ERR_clear_error();
  }
  return store;
}

void InstallVerifier(SSL_CTX* ctx, X509_STORE* store, VerifyState* state) {
  X509_STORE_up_ref(store);
  SSL_CTX_set_cert_store(ctx, store);
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
  // Names come from subjectAltName only, and "*" stands for one whole label.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
  if (state->host_is_ip) {
    X509_VERIFY_PARAM_set1_ip_asc(param, state->host.c_str());
  } else {
    X509_VERIFY_PARAM_set1_host(param, state->host.c_str(), state->host.size());
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(ctx, CheckChain, state);
}

base::Error X509Error(const CertProblem& p, const std::string& host) {
  switch (p.code) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_CERT_REJECTED:
      return Kinded(kX509UnknownAuthority, "x509: certificate signed by unknown authority");
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return Kinded(kX509HostnameMismatch, HostnameText(p, host, IsIPLiteral(host)));
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID: {
      std::string text = "x509: certificate has expired or is not yet valid";
      auto now = Clock::now();
      if (p.code == X509_V_ERR_CERT_HAS_EXPIRED && p.not_after) {
        text += ": current time " + RFC3339(now) + " is after " + RFC3339(*p.not_after);
      } else if (p.code == X509_V_ERR_CERT_NOT_YET_VALID && p.not_before) {
        text += ": current time " + RFC3339(now) + " is before " + RFC3339(*p.not_before);
      }
      return Kinded(kX509CertificateInvalid, text);
    }
    case X509_V_ERR_INVALID_CA:
      return Kinded(kX509CertificateInvalid, "x509: certificate is not authorized to sign other certificates");
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
      return Kinded(kX509CertificateInvalid, "x509: too many intermediates for path length constraint");
    case X509_V_ERR_INVALID_PURPOSE:
      return Kinded(kX509CertificateInvalid, "x509: certificate specifies an incompatible key usage");
    case X509_V_ERR_PERMITTED_VIOLATION:
    case X509_V_ERR_EXCLUDED_VIOLATION:
      return Kinded(kX509CertificateInvalid, "x509: a root or intermediate certificate is not authorized to sign for this name");
    case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
      return Kinded(kX509ConstraintViolation, "x509: invalid signature: parent certificate cannot sign this kind of certificate");
    case X509_V_ERR_CA_MD_TOO_WEAK:
    case X509_V_ERR_CA_KEY_TOO_SMALL:
    case X509_V_ERR_EE_KEY_TOO_SMALL:
      return Kinded(kX509InsecureAlgorithm, "x509: cannot verify signature: insecure algorithm " +
                                                (p.signature_algorithm.empty() ? std::string("unknown") : p.signature_algorithm));
    case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
      return Kinded(kX509UnhandledCriticalExtension, "x509: unhandled critical extension");
    default: {
      std::string text = X509_verify_cert_error_string(p.code);
      if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
      return Kinded(kX509CertificateInvalid, "x509: " + text);
    }
  }
}

base::Error X509ErrorFromCode(long code, const std::string& host) {
  CertProblem p;
  p.code = static_cast<int>(code);
  return X509Error(p, host);
}


}  // namespace utils::http::internal
