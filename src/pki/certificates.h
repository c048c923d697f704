// Fetching the certificate chain a TLS server presents, completing a one-certificate
// chain from the issuer address the certificate names, PEM conversions, and the few
// certificate attributes the discovery record needs.
//
//   auto chain = pki::GetCertificateList("mgr.example", 443);   // leaf first
//   if (!chain) return chain.error();
//   auto pem = pki::CertificateListToPEM(*chain);
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "utils/tls.h"

namespace pki {

using utils::Certificate;
using Bytes = std::vector<std::uint8_t>;

// ---- Retrieval -------------------------------------------------------------

// Dials hostname:port over TLS with verification off (so any chain can be read) and
// returns the certificates in the order presented, leaf first. The server name is
// sent unless the host is an IP address; IPv6 literals are dialled in brackets.
// Errors: "failed to get certificate(s): ..." (empty host, port outside 1..65535,
// dial or handshake failure).
base::Result<std::vector<Certificate>> GetCertificateList(std::string_view hostname, std::int64_t port);
// The leaf of GetCertificateList.
base::Result<Certificate> GetCertificate(std::string_view hostname, std::int64_t port);

// Downloads the issuer of cert from the http/https CA Issuers addresses of its
// authority information access, trying each in order (verification off) until one
// serves a DER certificate. That certificate must have a subject key ID equal to
// cert's authority key ID, otherwise the search stops with a mismatch error.
base::Result<Certificate> GetIssuerCertificate(const Certificate& cert);

// ---- PEM -------------------------------------------------------------------

// One "CERTIFICATE" block (64-character lines); fails for an absent certificate.
base::Result<std::string> CertificateToPEM(const Certificate& cert);
// The blocks of every certificate, one after the other.
base::Result<std::string> CertificateListToPEM(std::span<const Certificate> certs);
// Every "CERTIFICATE" block of data, in order; blocks of other types are skipped.
// Fails on empty input, on text that is not a complete PEM block, on a block that
// does not hold a DER certificate, and when no certificate is present.
base::Result<std::vector<Certificate>> PEMToCertificateList(std::string_view data);
// PEMToCertificateList that insists on exactly one certificate.
base::Result<Certificate> PEMToCertificate(std::string_view data);

// Parses one DER certificate; trailing bytes are an error.
base::Result<Certificate> ParseCertificate(std::span<const std::uint8_t> der);

// ---- Attributes ------------------------------------------------------------
// Each takes a present certificate.

Bytes DER(const Certificate& cert);
// Distinguished names in RFC 2253 text ("CN=mgr,O=Example").
std::string SubjectName(const Certificate& cert);
std::string IssuerName(const Certificate& cert);
std::chrono::system_clock::time_point NotBefore(const Certificate& cert);
std::chrono::system_clock::time_point NotAfter(const Certificate& cert);
std::vector<std::string> DNSNames(const Certificate& cert);
// IP address entries in canonical text ("127.0.0.1", "::1").
std::vector<std::string> IPAddresses(const Certificate& cert);
// The CA Issuers addresses of the authority information access extension, as written.
std::vector<std::string> IssuingCertificateURLs(const Certificate& cert);
// Key identifiers; empty when the extension is missing.
Bytes SubjectKeyID(const Certificate& cert);
Bytes AuthorityKeyID(const Certificate& cert);

}  // namespace pki
