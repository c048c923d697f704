// Internal: certificate checking for the client. The trust store is built from
// OpenSSL's default verify paths plus the extra PEM roots and replaces curl's own CA
// bundle; host names are checked by OpenSSL during the handshake; every problem of
// the chain is recorded so that the error reported is the one a user expects first
// (an expired leaf, then a wrong name, then an untrusted chain) with a clear text.
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "utils/http/client.h"

namespace utils::http::internal {

struct CertProblem {
  int code = 0;   // X509_V_ERR_*
  int depth = 0;  // 0 is the server's own certificate
  std::vector<std::string> dns_names, ip_addresses;
  std::string common_name;
  bool has_san = false;
  std::optional<std::chrono::system_clock::time_point> not_before, not_after;
  std::string signature_algorithm;
};

// What one handshake found; reset before each connection attempt.
struct VerifyState {
  std::string host;        // the name or address the certificate must match
  bool host_is_ip = false;
  std::optional<CertProblem> problem;
};

// A trust store of the system roots (when wanted) and the extra PEM roots; never
// null. Unreadable system roots or PEM blocks are skipped.
X509_STORE* BuildTrustStore(const TLSOptions& tls);

// Makes ctx use store (the reference is shared), check the host of state and record
// the chosen problem in state when the chain is refused.
void InstallVerifier(SSL_CTX* ctx, X509_STORE* store, VerifyState* state);

// The x509 error for a recorded problem, with its kind, e.g.
// "x509: certificate signed by unknown authority".
base::Error X509Error(const CertProblem& problem, const std::string& host);
// The same for a bare verify result, when no details were recorded.
base::Error X509ErrorFromCode(long code, const std::string& host);

}  // namespace utils::http::internal
