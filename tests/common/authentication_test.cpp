#include "common/authentication.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "common/secrets.h"
#include "simkit/certgen.h"
#include "support/servers.h"
#include "utils/fernet.h"
#include "utils/http/client.h"

namespace common {
namespace {

using base::Dynamic;

// Outside a cluster (no Kubernetes clients in this binary) the Fernet secret cannot
// be read, so passwords are taken as they are.
TEST(CopyFromSpec, Cases) {
  struct Case {
    const char* name;
    const char* spec;
    const char* err;  // empty: success
    bool insecure;
    const char* host;
    const char* user;
    const char* password;
  };
  const char* full = R"("hostname":" mgr.example ","username":"admin","password":"pw ","trustedCertificate":"PEM","kind":"Dravon")";
  for (const Case& c : std::initializer_list<Case>{
           {"booleans", R"({"insecure":true,"hostname":"h","username":"u","password":"p"})", "", true, "h", "u", "p"},
           {"text truth value", R"({"insecure":"F","hostname":"h","username":"u","password":"p"})", "", false, "h", "u", "p"},
           {"text true", R"({"insecure":"True","hostname":"h","username":"u","password":"p"})", "", true, "h", "u", "p"},
           {"insecure yes", R"({"insecure":"yes","hostname":"h","username":"u","password":"p"})",
            R"(failed to parse 'insecure': strconv.ParseBool: parsing "yes": invalid syntax)", false, "", "", ""},
           {"insecure and username missing", R"({"hostname":"h","password":"p"})",
            "missing key 'insecure'; missing key 'username'", false, "", "", ""},
           {"everything missing", "{}",
            "missing key 'insecure'; missing key 'hostname'; missing key 'username'; missing key 'password'", false, "", "",
            ""},
           {"insecure a number", R"({"insecure":1,"hostname":"h","username":"u","password":"p"})",
            "value for 'insecure' is an unexpected type: int64", false, "", "", ""},
           {"insecure a float", R"({"insecure":1.5,"hostname":"h","username":"u","password":"p"})",
            "value for 'insecure' is an unexpected type: float64", false, "", "", ""},
           {"insecure null", R"({"insecure":null,"hostname":"h","username":"u","password":"p"})",
            "value for 'insecure' is an unexpected type: <nil>", false, "", "", ""},
           {"insecure a map", R"({"insecure":{},"hostname":"h","username":"u","password":"p"})",
            "value for 'insecure' is an unexpected type: map[string]interface {}", false, "", "", ""},
           {"hostname a number", R"({"insecure":false,"hostname":42,"username":"u","password":"p"})",
            "expected hostname as a non-nil string", false, "", "u", "p"},
           {"blank values", R"({"insecure":false,"hostname":[],"username":" \t","password":null})",
            "expected hostname as a non-nil string; expected username as a non-nil string; expected password as a non-nil string",
            false, "", "", ""},
       }) {
    SCOPED_TRACE(c.name);
    Authentication a;
    auto err = a.CopyFromSpec(Dynamic::parse(c.spec));
    EXPECT_EQ(err ? err.message() : "", c.err);
    EXPECT_EQ(a.Insecure, c.insecure);
    EXPECT_EQ(a.Hostname, c.host);
    EXPECT_EQ(a.Username, c.user);
    EXPECT_EQ(a.Password, c.password);
  }

  Authentication a;
  ASSERT_FALSE(a.CopyFromSpec(Dynamic::parse(std::string("{\"insecure\":false,") + full + "}")));
  EXPECT_EQ(a.Hostname, "mgr.example");
  EXPECT_EQ(a.Password, "pw");
  EXPECT_EQ(a.TrustedCertificate, "PEM");
  EXPECT_EQ(a.Kind, "Dravon");
  EXPECT_FALSE(a.CopyFromSpec(Dynamic("not a map")).ok());
}

TEST(Passwords, PlaintextAndEncrypt) {
  Authentication a;
  auto empty = a.PlaintextPassword();
  ASSERT_FALSE(empty.has_value());
  EXPECT_TRUE(IsPasswordEmpty(empty.error()));
  auto enc_empty = a.EncryptPassword({"k"});
  ASSERT_FALSE(enc_empty.has_value());
  EXPECT_TRUE(IsPasswordEmpty(enc_empty.error()));
  EXPECT_EQ(enc_empty.error().message(), "password is empty");

  a.Password = "s3cret";
  EXPECT_EQ(a.PlaintextPassword().value(), "s3cret");
  const std::string key = utils::EncodeFernetKey(utils::GenerateFernetKey().value());
  auto enc = a.EncryptPassword({key});
  ASSERT_TRUE(enc.has_value());
  EXPECT_EQ(a.Password, "s3cret");
  EXPECT_EQ(utils::FernetDecrypt(key, *enc).value(), "s3cret");

  auto two = a.EncryptPassword({key, key});
  ASSERT_FALSE(two.has_value());
  EXPECT_EQ(two.error().message(), "expected at most 1 fernet key, but got 2");

  auto no_secret = a.EncryptPassword();
  ASSERT_FALSE(no_secret.has_value());
  EXPECT_EQ(no_secret.error().message().rfind("error retrieving fernet key: ", 0), 0u);

  auto bad_key = a.EncryptPassword({"not-a-key"});
  ASSERT_FALSE(bad_key.has_value());
  EXPECT_EQ(bad_key.error().message().find("s3cret"), std::string::npos);
}

// The Fernet key comes from whatever Secret reader is installed; the record itself
// knows nothing of Kubernetes.
class MemorySecrets : public SecretReader {
 public:
  base::Result<SecretData> Read(const base::Context&, const std::string& name, const std::string& ns) const override {
    asked.push_back(ns + "/" + name);
    if (ns != "lcm") return base::Errorf("secrets %q not found", name);
    return SecretData{{std::string(kFernetSecretKey), key}};
  }
  std::string key = utils::EncodeFernetKey(utils::GenerateFernetKey().value());
  mutable std::vector<std::string> asked;
};

TEST(Passwords, FernetKeyThroughTheInstalledReader) {
  Authentication a;
  a.Password = "s3cret";
  auto none = a.EncryptPassword();
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "error retrieving fernet key: cannot get secret: no secret reader is installed");

  auto secrets = std::make_shared<MemorySecrets>();
  auto previous = SetSecretReader(secrets);
  setenv("NAMESPACE", "lcm", 1);
  auto stored = a.EncryptPassword();
  ASSERT_TRUE(stored.has_value()) << stored.error().message();
  EXPECT_EQ(utils::FernetDecrypt(secrets->key, *stored).value(), "s3cret");
  Authentication b;
  const std::string spec = R"({"insecure":false,"hostname":"h","username":"u","password":")" + *stored + R"("})";
  ASSERT_FALSE(b.CopyFromSpec(Dynamic::parse(spec)));
  EXPECT_EQ(b.Password, "s3cret");
  EXPECT_EQ(secrets->asked, (std::vector<std::string>{"lcm/managedpasswords", "lcm/managedpasswords"}));

  setenv("NAMESPACE", "other", 1);
  auto missing = a.EncryptPassword();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), R"(error retrieving fernet key: secrets "managedpasswords" not found)");
  unsetenv("NAMESPACE");
  SetSecretReader(previous);
}

TEST(Addresses, URLAndURLWithAuth) {
  Authentication a;
  a.Username = "admin";
  a.Password = "p@ss";
  a.Hostname = "mgr";
  auto u = a.URL();
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->String(), "https://mgr");
  EXPECT_FALSE(u->User.has_value());
  auto with = a.URLWithAuth();
  ASSERT_TRUE(with.has_value());
  EXPECT_EQ(with->String(), "https://admin:p%40ss@mgr");

  a.Hostname = "mgr.example:70000";
  auto bad = a.URL();
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message().rfind("port number '70000' is invalid: ", 0), 0u);
  auto disc = a.DiscoverCertificates();
  ASSERT_FALSE(disc.has_value());
  EXPECT_EQ(disc.error().message().rfind("cannot perform certificate discovery: port number", 0), 0u);
  a.Insecure = false;
  auto verr = a.VerifyCertificate();
  EXPECT_EQ(verr.message().rfind("cannot verify certificates: failed to craft URL: port number", 0), 0u);
}

class Endpoint : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ca = tools::certgen::MakeSelfSigned({.common_name = "test CA", .is_ca = true});
    ASSERT_TRUE(ca.has_value());
    ca_ = *ca;
    auto leaf = tools::certgen::MakeSigned({.common_name = "endpoint", .ip_addresses = {"127.0.0.1"}}, ca_);
    ASSERT_TRUE(leaf.has_value());
    auto srv = testsupport::TLSServer::Launch({.chain_pem = {leaf->cert_pem}, .key_pem = leaf->key_pem, .status = 404});
    ASSERT_TRUE(srv.has_value()) << srv.error().message();
    server_ = std::move(*srv);
    auth_.Hostname = "127.0.0.1:" + std::to_string(server_->port());
  }
  tools::certgen::Identity ca_;
  std::unique_ptr<testsupport::TLSServer> server_;
  Authentication auth_;
};

TEST_F(Endpoint, VerifyCertificate) {
  // Unknown authority: the certificate error itself comes back.
  auto err = auth_.VerifyCertificate();
  ASSERT_TRUE(err);
  EXPECT_TRUE(base::IsKind(err, utils::http::kX509UnknownAuthority)) << err.kind() << ": " << err.message();

  // Trusted through the pinned certificate: any HTTP status will do.
  auth_.TrustedCertificate = "\n" + ca_.cert_pem + "  \n";
  ASSERT_NE(auth_.TrustedCertificateX509(), nullptr);
  EXPECT_FALSE(auth_.VerifyCertificate()) << auth_.VerifyCertificate().message();

  // Or through a certificate given by the caller.
  Authentication other = auth_;
  other.TrustedCertificate.clear();
  auto pem = pki::PEMToCertificate(ca_.cert_pem);
  ASSERT_TRUE(pem.has_value());
  EXPECT_FALSE(other.VerifyCertificate({*pem}));
  EXPECT_GE(server_->requests(), 2);
}

TEST_F(Endpoint, InsecureSkipsTheCheckAndTheEndpoint) {
  int before = server_->requests();
  auth_.Insecure = true;
  EXPECT_FALSE(auth_.VerifyCertificate());
  auth_.Hostname = "127.0.0.1:1";  // nothing listens there
  EXPECT_FALSE(auth_.VerifyCertificate());
  EXPECT_EQ(server_->requests(), before);
}

TEST_F(Endpoint, DiscoverCertificates) {
  auto d = auth_.DiscoverCertificates();
  ASSERT_TRUE(d.has_value()) << d.error().message();
  EXPECT_EQ(d->Port, server_->port());
  EXPECT_EQ(d->IPAddress, "127.0.0.1");
}

TEST(PinnedCertificate, OnlyExactlyOne) {
  auto ca = tools::certgen::MakeSelfSigned({.common_name = "one", .is_ca = true}).value();
  Authentication a;
  EXPECT_EQ(a.TrustedCertificateX509(), nullptr);
  a.TrustedCertificate = "garbage";
  EXPECT_EQ(a.TrustedCertificateX509(), nullptr);
  a.TrustedCertificate = ca.cert_pem + ca.cert_pem;
  EXPECT_EQ(a.TrustedCertificateX509(), nullptr);
  a.TrustedCertificate = ca.cert_pem;
  EXPECT_NE(a.TrustedCertificateX509(), nullptr);
}

}  // namespace
}  // namespace common
