#include "pki/fingerprint.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "pki/chains.h"
#include "support/servers.h"

namespace {

using pki::Bytes;
using pki::Fingerprint;
using pki::FingerprintObject;

// Digest computed by OpenSSL directly, the reference the fingerprints are checked against.
Bytes Digest(const EVP_MD* md, const Bytes& data) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr);
  out.resize(len);
  return out;
}

Bytes SPKI(EVP_PKEY* key) {
  int len = i2d_PUBKEY(key, nullptr);
  Bytes out(static_cast<std::size_t>(len));
  unsigned char* p = out.data();
  i2d_PUBKEY(key, &p);
  return out;
}

// The public half of a private key as its own key object.
std::shared_ptr<EVP_PKEY> PublicOnly(EVP_PKEY* key) {
  Bytes der = SPKI(key);
  const unsigned char* p = der.data();
  return std::shared_ptr<EVP_PKEY>(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())), EVP_PKEY_free);
}

TEST(Fingerprint, AlgorithmAndTextFollowTheBytes) {
  struct Case {
    Bytes bytes;
    std::string algorithm;
  } cases[] = {
      {{}, "InvalidFingerprintAlgorithm"},
      {Bytes(16, 1), "InvalidFingerprintAlgorithm"},
      {Bytes(20, 1), "SHA1"},
      {Bytes(32, 1), "SHA256"},
      {Bytes(64, 1), "SHA512"},
      {Bytes(65, 1), "InvalidFingerprintAlgorithm"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Fingerprint(c.bytes).Algorithm().String(), c.algorithm) << c.bytes.size();
  }
  EXPECT_EQ(Fingerprint(Bytes{0x0a, 0xbc, 0xde}).String(), "0A:BC:DE");
  EXPECT_EQ(Fingerprint(Bytes{0x00}).String(), "00");
  EXPECT_EQ(Fingerprint().String(), "");
  EXPECT_EQ(Fingerprint(Bytes{0xff, 0x01}).MarshalText(), "FF:01");
}

TEST(Fingerprint, UnmarshalText) {
  struct Case {
    const char* text;
    Bytes want;
  } ok[] = {
      {"0A:BC:DE", {0x0a, 0xbc, 0xde}},
      {"0a:bc:de", {0x0a, 0xbc, 0xde}},
      {"0abcde", {0x0a, 0xbc, 0xde}},
      {"0A:B:C:DE", {0x0a, 0xbc, 0xde}},  // colons are simply dropped
      {"", {}},
  };
  for (const Case& c : ok) {
    Fingerprint fp(Bytes{9});
    EXPECT_FALSE(fp.UnmarshalText(c.text)) << c.text;
    EXPECT_EQ(fp.Bytes(), c.want) << c.text;
  }

  struct Bad {
    const char* text;
    const char* error;
  } bad[] = {
      {"0A:B", "encoding/hex: odd length hex string"},
      {"0G", "encoding/hex: invalid byte: U+0047 'G'"},
      {"zz:00", "encoding/hex: invalid byte: U+007A 'z'"},
  };
  for (const Bad& c : bad) {
    Fingerprint fp(Bytes{9, 8});
    base::Error err = fp.UnmarshalText(c.text);
    ASSERT_TRUE(err) << c.text;
    EXPECT_EQ(err.message(), c.error);
    EXPECT_EQ(fp.Bytes(), (Bytes{9, 8})) << "left unchanged on error";
  }

  // The text form reads back to the same bytes.
  Bytes digest = Digest(EVP_sha256(), Bytes{1, 2, 3});
  Fingerprint round;
  ASSERT_FALSE(round.UnmarshalText(Fingerprint(digest).String()));
  EXPECT_EQ(round.Bytes(), digest);
}

TEST(Fingerprint, Equal) {
  Fingerprint a(Bytes{1, 2, 3});
  EXPECT_TRUE(a.Equal(Fingerprint(Bytes{1, 2, 3})));
  EXPECT_FALSE(a.Equal(Fingerprint(Bytes{1, 2, 4})));
  EXPECT_FALSE(a.Equal(Fingerprint(Bytes{1, 2})));
  EXPECT_FALSE(a.Equal(Fingerprint(Bytes{1, 2, 3, 0})));
  EXPECT_TRUE(Fingerprint().Equal(Fingerprint()));
}

class FingerprintObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    ca_ = pkitest::MakeCA();
    leaf_ = pkitest::MustMake({.common_name = "leaf", .ip_addresses = {"127.0.0.1"}}, &ca_);
    cert_ = pkitest::ReadCert(leaf_.cert_pem);
    key_ = pkitest::ReadKey(leaf_.key_pem);
  }
  tools::certgen::Identity ca_, leaf_;
  pki::Certificate cert_;
  std::shared_ptr<EVP_PKEY> key_;
};

TEST_F(FingerprintObjects, DigestsTheRightBytes) {
  Bytes der = pki::DER(cert_);
  Bytes spki = SPKI(key_.get());
  struct Case {
    const char* name;
    FingerprintObject obj;
    Bytes digested;
  } cases[] = {
      {"certificate", cert_, der},
      {"public key", pki::PublicKey{PublicOnly(key_.get())}, spki},
      {"private key gives its public key", pki::PrivateKey{key_}, spki},
      {"bytes", Bytes{'a', 'b', 'c'}, Bytes{'a', 'b', 'c'}},
  };
  for (const Case& c : cases) {
    auto sha1 = pki::NewSHA1Fingerprint(c.obj);
    auto sha256 = pki::NewSHA256Fingerprint(c.obj);
    auto sha512 = pki::NewSHA512Fingerprint(c.obj);
    ASSERT_TRUE(sha1 && sha256 && sha512) << c.name;
    EXPECT_EQ(sha1->Bytes(), Digest(EVP_sha1(), c.digested)) << c.name;
    EXPECT_EQ(sha256->Bytes(), Digest(EVP_sha256(), c.digested)) << c.name;
    EXPECT_EQ(sha512->Bytes(), Digest(EVP_sha512(), c.digested)) << c.name;
  }
}

TEST_F(FingerprintObjects, Errors) {
  std::shared_ptr<EVP_PKEY> ed(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free);
  ASSERT_TRUE(ed);
  struct Case {
    const char* name;
    pki::FingerprintAlgorithm alg;
    FingerprintObject obj;
    std::string error;
  } cases[] = {
      {"no object", pki::kSHA1, std::monostate{}, "cannot generate a SHA1 fingerprint for <nil>"},
      {"absent certificate", pki::kSHA256, pki::Certificate(), "cannot generate a SHA256 fingerprint for *X509"},
      {"public key of another algorithm", pki::kSHA1, pki::PublicKey{PublicOnly(ed.get())},
       "cannot generate a SHA1 fingerprint for *pki.PublicKey"},
      {"unknown algorithm", pki::FingerprintAlgorithm("MD5"), cert_, "bad fingerprinting algorithm: MD5"},
      {"lower-case name", pki::FingerprintAlgorithm("sha1"), cert_, "bad fingerprinting algorithm: sha1"},
      {"empty bytes", pki::kSHA1, Bytes{}, "cannot create *pki.Hash fingerprint on an empty byte slice"},
  };
  for (const Case& c : cases) {
    auto fp = pki::NewFingerprint(c.alg, c.obj);
    ASSERT_FALSE(fp) << c.name;
    EXPECT_EQ(fp.error().message(), c.error) << c.name;
  }
  // A private key of any algorithm is fingerprinted through its public half.
  auto ed_fp = pki::NewSHA256Fingerprint(pki::PrivateKey{ed});
  ASSERT_TRUE(ed_fp);
  EXPECT_EQ(ed_fp->Bytes(), Digest(EVP_sha256(), SPKI(ed.get())));
}

TEST_F(FingerprintObjects, Matches) {
  pki::Certificate other = pkitest::ReadCert(ca_.cert_pem);
  auto fp = pki::NewSHA256Fingerprint(cert_);
  ASSERT_TRUE(fp);
  EXPECT_TRUE(fp->MatchesCertificate(cert_));
  EXPECT_FALSE(fp->MatchesCertificate(other));
  EXPECT_FALSE(fp->MatchesCertificate(nullptr));

  // The algorithm comes from the fingerprint's length.
  auto sha1 = pki::NewSHA1Fingerprint(cert_);
  ASSERT_TRUE(sha1);
  EXPECT_TRUE(sha1->MatchesCertificate(cert_));
  Fingerprint truncated(Bytes(fp->Bytes().begin(), fp->Bytes().begin() + 16));
  EXPECT_FALSE(truncated.MatchesCertificate(cert_));

  std::vector<pki::Certificate> certs = {other, nullptr, cert_, cert_};
  EXPECT_EQ(fp->MatchesAnyCertificate(certs), std::make_pair(2, true));
  std::vector<pki::Certificate> none = {other};
  EXPECT_EQ(fp->MatchesAnyCertificate(none), std::make_pair(-1, false));

  auto key_fp = pki::NewSHA1Fingerprint(pki::PrivateKey{key_});
  ASSERT_TRUE(key_fp);
  EXPECT_TRUE(key_fp->MatchesKey(pki::PublicKey{PublicOnly(key_.get())}));
  EXPECT_FALSE(key_fp->MatchesKey(cert_));
  EXPECT_FALSE(key_fp->MatchesKey(std::monostate{}));
}

TEST_F(FingerprintObjects, MatchesRemoteHost) {
  auto server = testsupport::TLSServer::Launch({.chain_pem = {leaf_.cert_pem, ca_.cert_pem}, .key_pem = leaf_.key_pem});
  ASSERT_TRUE(server) << server.error().message();
  int port = (*server)->port();

  auto fp = pki::NewSHA256Fingerprint(cert_);
  ASSERT_TRUE(fp);
  EXPECT_FALSE(fp->MatchesRemoteHost("127.0.0.1", port));

  auto ca_fp = pki::NewSHA1Fingerprint(pkitest::ReadCert(ca_.cert_pem));
  ASSERT_TRUE(ca_fp);
  base::Error err = ca_fp->MatchesRemoteHost("127.0.0.1", port);
  ASSERT_TRUE(err);
  auto remote = pki::NewSHA1Fingerprint(cert_);
  EXPECT_EQ(err.message(), "remote host at '127.0.0.1:" + std::to_string(port) + "' fingerprint value of '" +
                               remote->String() + "' does not match '" + ca_fp->String() + "'");

  Fingerprint sixteen(Bytes(16, 7));
  err = sixteen.MatchesRemoteHost("127.0.0.1", port);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "bad fingerprinting algorithm: InvalidFingerprintAlgorithm");

  err = fp->MatchesRemoteHost("127.0.0.1", 0);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "failed to get certificate(s): port must be between 1 and 65535, but got 0");
}

TEST_F(FingerprintObjects, Info) {
  auto info = pki::NewFingerprintInfo(cert_);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->SHA1.Bytes().empty());
  auto sha1 = info->GenerateSHA1();
  auto sha512 = info->GenerateSHA512();
  ASSERT_TRUE(sha1 && sha512);
  EXPECT_TRUE(info->SHA1.Equal(*sha1));
  EXPECT_TRUE(info->SHA512.Equal(*sha512));
  EXPECT_TRUE(info->SHA256.Bytes().empty());

  // A new object clears what was generated for the old one.
  ASSERT_FALSE(info->SetObject(Bytes{1}));
  EXPECT_TRUE(info->SHA1.Bytes().empty());
  EXPECT_TRUE(info->SHA512.Bytes().empty());
  EXPECT_TRUE(std::holds_alternative<Bytes>(info->Object()));

  // No object is accepted, but nothing can be generated from it and nothing is stored.
  ASSERT_FALSE(info->SetObject(std::monostate{}));
  EXPECT_FALSE(info->GenerateSHA256());
  EXPECT_TRUE(info->SHA256.Bytes().empty());

  std::shared_ptr<EVP_PKEY> ed(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free);
  base::Error err = info->SetObject(pki::PublicKey{PublicOnly(ed.get())});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "cannot use *pki.PublicKey as target for fingerprinting");
  EXPECT_FALSE(pki::NewFingerprintInfo(pki::PublicKey{PublicOnly(ed.get())}));
}

TEST(FingerprintAlgorithm, NewHash) {
  for (const auto& alg : {pki::kSHA1, pki::kSHA256, pki::kSHA512}) {
    auto h = alg.NewHash();
    ASSERT_TRUE(h) << alg.String();
    h->Write(Bytes{'a', 'b'});
    h->Write(Bytes{'c'});
    EXPECT_EQ(Fingerprint(h->Sum()).Algorithm(), alg);
  }
  auto h = pki::kSHA256.NewHash();
  h->Write(Bytes{'a', 'b', 'c'});
  EXPECT_EQ(h->Sum(), Digest(EVP_sha256(), Bytes{'a', 'b', 'c'}));
  EXPECT_FALSE(pki::FingerprintAlgorithm("SHA384").NewHash());
  EXPECT_FALSE(pki::kInvalidFingerprintAlgorithm.NewHash());
}

}  // namespace
