#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pki/certificates.h"
#include "pki/chains.h"

namespace {

using pkitest::MakeCA;
using pkitest::MustMake;
using pkitest::ReadCert;

class PEMTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ca_ = MakeCA();
    leaf_ = MustMake({.common_name = "leaf", .dns_names = {"mgr.test"}}, &ca_);
  }
  tools::certgen::Identity ca_, leaf_;
};

TEST_F(PEMTest, ReadsBlocksInOrderAndSkipsOtherTypesAndLeadingText) {
  const std::string crlf_leaf = [&] {
    std::string s;
    for (char c : leaf_.cert_pem) {
      if (c == '\n') s += '\r';
      s += c;
    }
    return s;
  }();
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> want_subjects;
  } cases[] = {
      {"one block", leaf_.cert_pem, {"CN=leaf"}},
      {"two blocks", leaf_.cert_pem + ca_.cert_pem, {"CN=leaf", "CN=test CA"}},
      {"surrounding white space", "\n\t  " + leaf_.cert_pem + "  \n\n", {"CN=leaf"}},
      {"carriage returns", crlf_leaf, {"CN=leaf"}},
      {"text before the block", "subject=CN=leaf\nissuer=CN=test CA\n" + leaf_.cert_pem, {"CN=leaf"}},
      {"key block skipped", leaf_.key_pem + ca_.cert_pem, {"CN=test CA"}},
      {"header lines ignored",
       "-----BEGIN CERTIFICATE-----\nProc-Type: 4,ENCRYPTED\n" + leaf_.cert_pem.substr(28), {"CN=leaf"}},
  };
  for (const Case& c : cases) {
    auto certs = pki::PEMToCertificateList(c.input);
    ASSERT_TRUE(certs) << c.name << ": " << certs.error().message();
    std::vector<std::string> subjects;
    for (const auto& cert : *certs) subjects.push_back(pki::SubjectName(cert));
    EXPECT_EQ(subjects, c.want_subjects) << c.name;
  }
}

TEST_F(PEMTest, Errors) {
  std::string body_only = leaf_.cert_pem.substr(28, leaf_.cert_pem.size() - 28 - 26);
  struct Case {
    const char* name;
    std::string input;
    std::string want;
  } cases[] = {
      {"empty", "", "cannot use empty byte slice to create certificate list"},
      {"only white space", " \r\n\t ",
       "cannot create certificate list from PEM data: no certificates present in payload"},
      {"key alone", leaf_.key_pem, "cannot create certificate list from PEM data: no certificates present in payload"},
      {"stray text after a block", leaf_.cert_pem + "trailing junk",
       "malformed or incomplete PEM data: trailing junk"},
      {"no block at all", "hello", "malformed or incomplete PEM data: hello"},
      {"missing end line", "-----BEGIN CERTIFICATE-----\n" + body_only,
       "malformed or incomplete PEM data: -----BEGIN CERTIFICATE-----\n" + body_only.substr(0, body_only.size() - 1)},
      {"end type differs", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END KEY-----",
       "malformed or incomplete PEM data: -----BEGIN CERTIFICATE-----\nAAAA\n-----END KEY-----"},
      {"bad base64", "-----BEGIN CERTIFICATE-----\nA*AA\n-----END CERTIFICATE-----",
       "malformed or incomplete PEM data: -----BEGIN CERTIFICATE-----\nA*AA\n-----END CERTIFICATE-----"},
      {"not DER inside", "-----BEGIN CERTIFICATE-----\naGVsbG8=\n-----END CERTIFICATE-----",
       "x509: malformed certificate"},
  };
  for (const Case& c : cases) {
    auto certs = pki::PEMToCertificateList(c.input);
    ASSERT_FALSE(certs) << c.name;
    EXPECT_EQ(certs.error().message(), c.want) << c.name;
  }
}

TEST_F(PEMTest, SingleCertificate) {
  auto one = pki::PEMToCertificate(leaf_.cert_pem);
  ASSERT_TRUE(one) << one.error().message();
  EXPECT_EQ(pki::SubjectName(*one), "CN=leaf");

  auto two = pki::PEMToCertificate(leaf_.cert_pem + ca_.cert_pem);
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().message(),
            "failed to create certificate object from PEM: expected only 1 Certificate in payload, but there are 2");
  EXPECT_FALSE(pki::PEMToCertificate(""));
}

TEST_F(PEMTest, WritesStandardBlocksThatReadBack) {
  pki::Certificate leaf = ReadCert(leaf_.cert_pem);
  pki::Certificate ca = ReadCert(ca_.cert_pem);

  // Same layout as OpenSSL's own writer: 64-character lines, one block per certificate.
  auto pem = pki::CertificateToPEM(leaf);
  ASSERT_TRUE(pem);
  EXPECT_EQ(*pem, leaf_.cert_pem);

  std::vector<pki::Certificate> chain = {leaf, ca};
  auto list = pki::CertificateListToPEM(chain);
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, leaf_.cert_pem + ca_.cert_pem);
  auto back = pki::PEMToCertificateList(*list);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ(pki::DER((*back)[0]), pki::DER(leaf));
  EXPECT_EQ(pki::DER((*back)[1]), pki::DER(ca));

  EXPECT_FALSE(pki::CertificateToPEM(nullptr));
  std::vector<pki::Certificate> with_gap = {leaf, nullptr};
  EXPECT_FALSE(pki::CertificateListToPEM(with_gap));
}

TEST_F(PEMTest, DERMustBeExactlyOneCertificate) {
  pki::Bytes der = pki::DER(ReadCert(leaf_.cert_pem));
  ASSERT_TRUE(pki::ParseCertificate(der));
  der.push_back(0);
  auto trailing = pki::ParseCertificate(der);
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().message(), "x509: trailing data");
  EXPECT_FALSE(pki::ParseCertificate(pki::Bytes{}));
}

}  // namespace
