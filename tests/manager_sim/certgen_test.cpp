/*
 * Tests for the certificate helpers: MakeSelfSigned builds an authority and MakeSigned issues
 * certificates from an Identity holding a certificate and key in PEM. The results are parsed back
 * with OpenSSL and checked. Verify builds a store that trusts only the given authority and returns
 * OpenSSL's verification code, so each test names the exact outcome it expects for addresses,
 * validity windows, key identifiers and bad input.
 */
#include "simkit/certgen.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

namespace {

using tools::certgen::CertRequest;
using tools::certgen::Identity;

// Deleter so that X509Ptr releases parsed certificates with X509_free.
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Reads the first PEM certificate from the string through a read-only memory BIO, giving null if
// the text does not parse; the BIO can be freed at once because the parsed certificate does not
// refer to it.
X509Ptr ParseCert(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return X509Ptr(cert);
}

// Verifies `leaf` against the single trusted `ca`; returns the X509_V_ code.
int Verify(const Identity& leaf, const Identity& ca, const char* host_ip = nullptr) {
  X509Ptr leaf_cert = ParseCert(leaf.cert_pem);
  X509Ptr ca_cert = ParseCert(ca.cert_pem);
  X509_STORE* store = X509_STORE_new();
  // X509_STORE_add_cert takes its own reference, so ca_cert is still released by its owner.
  X509_STORE_add_cert(store, ca_cert.get());
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  // No untrusted intermediates are passed, so the leaf must be signed directly by ca.
  X509_STORE_CTX_init(ctx, store, leaf_cert.get(), nullptr);
  // The address is checked only when one is given, against the leaf's IP subject alternative
  // names.
  if (host_ip) X509_VERIFY_PARAM_set1_ip_asc(X509_STORE_CTX_get0_param(ctx), host_ip);
  int rc = X509_verify_cert(ctx) == 1 ? X509_V_OK : X509_STORE_CTX_get_error(ctx);
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  return rc;
}

// EXPECT rather than ASSERT because the helper returns a value; a failure is recorded with the
// generator's message.
Identity MakeCa() {
  auto ca = tools::certgen::MakeSelfSigned({.common_name = "test CA", .is_ca = true});
  EXPECT_TRUE(ca.has_value()) << ca.error().message();
  return *ca;
}

TEST(Certgen, SignedLeafVerifiesAgainstItsCaForItsAddress) {
  Identity ca = MakeCa();
  auto leaf = tools::certgen::MakeSigned(
      {.common_name = "mgr", .dns_names = {"localhost"}, .ip_addresses = {"127.0.0.5", "::1"}}, ca);
  ASSERT_TRUE(leaf.has_value()) << leaf.error().message();
  EXPECT_EQ(Verify(*leaf, ca, "127.0.0.5"), X509_V_OK);
  EXPECT_EQ(Verify(*leaf, ca, "::1"), X509_V_OK);
  EXPECT_EQ(Verify(*leaf, ca, "127.0.0.6"), X509_V_ERR_IP_ADDRESS_MISMATCH);

  // A different authority does not vouch for it.
  EXPECT_NE(Verify(*leaf, MakeCa()), X509_V_OK);
  // A leaf cannot act as an authority.
  auto grandchild = tools::certgen::MakeSigned({.common_name = "x"}, *leaf);
  ASSERT_TRUE(grandchild.has_value());
  X509Ptr leaf_cert = ParseCert(leaf->cert_pem);
  // MakeSigned still issued the grandchild, so the leaf's lack of authority is checked directly:
  // X509_check_ca gives 0 for it and non-zero for the real authority.
  EXPECT_EQ(X509_check_ca(leaf_cert.get()), 0);
  EXPECT_NE(X509_check_ca(ParseCert(ca.cert_pem).get()), 0);
}

TEST(Certgen, ValidityOffsetsAreHonoured) {
  Identity ca = MakeCa();
  struct Case {
    const char* name;
    // Offsets are relative to the time of signing, and verification runs at the current time: -48h
    // to -24h has expired, and 24h to 48h is not yet valid.
    std::chrono::seconds not_before, not_after;
    int want;
  } cases[] = {
      {"current", std::chrono::seconds(-60), std::chrono::hours(1), X509_V_OK},
      {"expired", std::chrono::hours(-48), std::chrono::hours(-24), X509_V_ERR_CERT_HAS_EXPIRED},
      {"not yet valid", std::chrono::hours(24), std::chrono::hours(48), X509_V_ERR_CERT_NOT_YET_VALID},
  };
  for (const auto& c : cases) {
    auto leaf = tools::certgen::MakeSigned(
        {.common_name = c.name, .not_before = c.not_before, .not_after = c.not_after}, ca);
    ASSERT_TRUE(leaf.has_value()) << c.name;
    EXPECT_EQ(Verify(*leaf, ca), c.want) << c.name;
  }
}

TEST(Certgen, KeyIdentifiersAndIssuerAddress) {
  Identity ca = MakeCa();
  X509Ptr ca_cert = ParseCert(ca.cert_pem);
  auto leaf = tools::certgen::MakeSigned(
      {.common_name = "leaf", .ca_issuers_url = "http://127.0.0.1:8080/ca.crt"}, ca);
  ASSERT_TRUE(leaf.has_value());
  X509Ptr leaf_cert = ParseCert(leaf->cert_pem);
  ASSERT_NE(X509_get0_authority_key_id(leaf_cert.get()), nullptr);
  // The leaf's authority key id must equal the authority's subject key id; this pairing links the
  // two during chain building.
  EXPECT_EQ(ASN1_OCTET_STRING_cmp(X509_get0_authority_key_id(leaf_cert.get()),
                                  X509_get0_subject_key_id(ca_cert.get())),
            0);

  // X509_get_ext_d2i decodes the authority information access extension into a new structure,
  // which is freed once checked.
  auto* aia = static_cast<AUTHORITY_INFO_ACCESS*>(
      X509_get_ext_d2i(leaf_cert.get(), NID_info_access, nullptr, nullptr));
  ASSERT_NE(aia, nullptr);
  ASSERT_EQ(sk_ACCESS_DESCRIPTION_num(aia), 1);
  ACCESS_DESCRIPTION* ad = sk_ACCESS_DESCRIPTION_value(aia, 0);
  EXPECT_EQ(OBJ_obj2nid(ad->method), NID_ad_ca_issuers);
  ASSERT_EQ(ad->location->type, GEN_URI);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(ad->location->d.uniformResourceIdentifier))),
            "http://127.0.0.1:8080/ca.crt");
  AUTHORITY_INFO_ACCESS_free(aia);

  // An overridden authority key id is written as given, and chain building no longer
  // matches it to the real authority.
  auto odd = tools::certgen::MakeSigned({.common_name = "odd", .authority_key_id_hex = "01:02:03:04"}, ca);
  ASSERT_TRUE(odd.has_value());
  X509Ptr odd_cert = ParseCert(odd->cert_pem);
  const ASN1_OCTET_STRING* aki = X509_get0_authority_key_id(odd_cert.get());
  ASSERT_NE(aki, nullptr);
  // The colon-separated hex text becomes the four raw bytes 01 02 03 04.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(aki)), ASN1_STRING_length(aki)),
            std::string("\x01\x02\x03\x04"));
  EXPECT_NE(Verify(*odd, ca), X509_V_OK);

  auto bare = tools::certgen::MakeSigned({.common_name = "bare", .key_identifiers = false}, ca);
  ASSERT_TRUE(bare.has_value());
  X509Ptr bare_cert = ParseCert(bare->cert_pem);
  EXPECT_EQ(X509_get0_subject_key_id(bare_cert.get()), nullptr);
  EXPECT_EQ(X509_get0_authority_key_id(bare_cert.get()), nullptr);
}

TEST(Certgen, RejectsBadInput) {
  Identity ca = MakeCa();
  // Each call must fail: an address that does not parse, an id that is not hex, an authority whose
  // key does not belong to its certificate, and an empty identity.
  EXPECT_FALSE(tools::certgen::MakeSigned({.common_name = "x", .ip_addresses = {"not-an-ip"}}, ca));
  EXPECT_FALSE(tools::certgen::MakeSigned({.common_name = "x", .authority_key_id_hex = "zz"}, ca));
  Identity mismatched{.cert_pem = ca.cert_pem, .key_pem = MakeCa().key_pem};
  EXPECT_FALSE(tools::certgen::MakeSigned({.common_name = "x"}, mismatched));
  EXPECT_FALSE(tools::certgen::MakeSigned({.common_name = "x"}, Identity{}));
}

}  // namespace
