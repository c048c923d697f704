// The PEM certificate reader: no crash on any input, and whatever it accepts writes
// back as PEM that reads to the same certificates. The attribute readers and the
// fingerprints run on every certificate that parsed, since they walk its DER.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pki/certificates.h"
#include "pki/fingerprint.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto certs = pki::PEMToCertificateList(text);
  if (!certs) {
    if (certs.error().message().empty()) std::abort();
    return 0;
  }
  if (certs->empty()) std::abort();

  for (const pki::Certificate& cert : *certs) {
    (void)pki::SubjectName(cert);
    (void)pki::IssuerName(cert);
    (void)pki::NotBefore(cert);
    (void)pki::NotAfter(cert);
    (void)pki::DNSNames(cert);
    (void)pki::IPAddresses(cert);
    (void)pki::IssuingCertificateURLs(cert);
    (void)pki::SubjectKeyID(cert);
    (void)pki::AuthorityKeyID(cert);
    auto fp = pki::NewSHA256Fingerprint(cert);
    if (!fp || !fp->MatchesCertificate(cert)) std::abort();
  }

  auto pem = pki::CertificateListToPEM(*certs);
  if (!pem) std::abort();
  auto again = pki::PEMToCertificateList(*pem);
  if (!again || again->size() != certs->size()) std::abort();
  for (std::size_t i = 0; i < certs->size(); ++i) {
    if (pki::DER((*again)[i]) != pki::DER((*certs)[i])) std::abort();
  }
  return 0;
}
