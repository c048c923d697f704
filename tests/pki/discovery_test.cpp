#include "pki/discovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/format.h"
#include "pki/chains.h"
#include "support/servers.h"
#include "utils/url.h"

namespace {

using pkitest::MakeCA;
using pkitest::MustMake;
using pkitest::ReadCert;
using testsupport::HTTPServer;
using testsupport::TLSServer;
using tools::certgen::Identity;

std::string DERString(const std::string& pem) {
  pki::Bytes der = pki::DER(ReadCert(pem));
  return std::string(der.begin(), der.end());
}

std::string SpacedHex(const pki::Bytes& b) { return base::Sprintf("% x", b); }

std::unique_ptr<TLSServer> MustServe(std::vector<std::string> chain, const std::string& key,
                                     const std::string& host = "127.0.0.1") {
  auto s = TLSServer::Launch({.host = host, .chain_pem = std::move(chain), .key_pem = key});
  if (!s) ADD_FAILURE() << s.error().message();
  return s ? std::move(*s) : nullptr;
}

// A port nothing listens on: bound once, then released.
int DeadPort() {
  auto s = HTTPServer::Launch();
  return s ? (*s)->port() : 1;
}

class DiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto http = HTTPServer::Launch();
    ASSERT_TRUE(http) << http.error().message();
    issuers_ = std::move(*http);
    root_ = MakeCA("root CA");
    intermediate_ = MustMake({.common_name = "intermediate CA", .is_ca = true}, &root_);
    issuers_->Serve("/intermediate.crt", 200, DERString(intermediate_.cert_pem));
  }
  std::unique_ptr<HTTPServer> issuers_;
  Identity root_, intermediate_;
};

TEST_F(DiscoveryTest, PresentedIntermediateIsUsedWithoutDownload) {
  Identity leaf = MustMake({.common_name = "leaf",
                            .dns_names = {"mgr.test", "localhost"},
                            .ip_addresses = {"127.0.0.1"},
                            .ca_issuers_url = issuers_->URL("/intermediate.crt")},
                           &intermediate_);
  auto server = MustServe({leaf.cert_pem, intermediate_.cert_pem}, leaf.key_pem);
  ASSERT_TRUE(server);

  auto d = pki::NewDiscovery("127.0.0.1", server->port());
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(issuers_->hits("/intermediate.crt"), 0);
  EXPECT_EQ(d->Hostname, "127.0.0.1");
  EXPECT_EQ(d->Port, server->port());
  EXPECT_EQ(d->IPAddress, "127.0.0.1");
  EXPECT_EQ(d->Subject, "CN=leaf");
  EXPECT_EQ(d->Issuer, "CN=intermediate CA");
  EXPECT_EQ(d->SubjectAlternativeNames, (std::vector<std::string>{"mgr.test", "localhost", "127.0.0.1"}));
  EXPECT_EQ(d->PEM, leaf.cert_pem);
  EXPECT_EQ(d->CAPem, intermediate_.cert_pem);
  ASSERT_EQ(d->CA.size(), 1u);
  EXPECT_EQ(pki::DER(d->CA[0]), pki::DER(ReadCert(intermediate_.cert_pem)));
  EXPECT_EQ(pki::DER(d->Leaf), pki::DER(ReadCert(leaf.cert_pem)));

  EXPECT_TRUE(d->Fingerprint.SHA1.Equal(*pki::NewSHA1Fingerprint(d->Leaf)));
  EXPECT_TRUE(d->Fingerprint.SHA256.Equal(*pki::NewSHA256Fingerprint(d->Leaf)));
  EXPECT_TRUE(d->Fingerprint.SHA512.Bytes().empty());

  // certgen makes certificates valid from an hour ago for a year.
  auto now = std::chrono::system_clock::now();
  EXPECT_LT(d->NotBefore, now);
  EXPECT_GT(d->NotBefore, now - std::chrono::hours(2));
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::hours>(d->NotAfter - d->NotBefore).count(), 365 * 24 + 1);
}

TEST_F(DiscoveryTest, LoneLeafIsCompletedFromItsIssuerAddress) {
  Identity leaf = MustMake({.common_name = "leaf", .ca_issuers_url = issuers_->URL("/intermediate.crt")},
                           &intermediate_);
  auto server = MustServe({leaf.cert_pem}, leaf.key_pem);
  ASSERT_TRUE(server);

  auto d = pki::NewDiscovery("127.0.0.1", server->port());
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(issuers_->hits("/intermediate.crt"), 1);
  ASSERT_EQ(d->CA.size(), 1u);
  EXPECT_EQ(pki::SubjectName(d->CA[0]), "CN=intermediate CA");
  EXPECT_EQ(d->CAPem, intermediate_.cert_pem);
}

TEST_F(DiscoveryTest, IssuerDownloadFailures) {
  int dead = DeadPort();
  issuers_->Serve("/not-a-cert", 200, "<html>hello</html>");
  struct Case {
    const char* name;
    tools::certgen::CertRequest req;
    std::string error;  // of GetIssuerCertificate; discovery still succeeds without a CA
  } cases[] = {
      {"no issuer address", {.common_name = "bare"},
       "no authority information access is available for leaf certificate (subject=CN=bare)"},
      {"address of another scheme", {.common_name = "ldap", .ca_issuers_url = "ldap://127.0.0.1/ca"},
       "no authority information access is available for leaf certificate (subject=CN=ldap)"},
      {"unreachable", {.common_name = "x", .ca_issuers_url = base::Sprintf("http://127.0.0.1:%d/ca.crt", dead)},
       base::Sprintf("failed to retrieve issuer certificate from any of the authority information access points: "
                     "[http://127.0.0.1:%d/ca.crt]", dead)},
      {"answer not a certificate", {.common_name = "x", .ca_issuers_url = issuers_->URL("/not-a-cert")},
       "failed to retrieve issuer certificate from any of the authority information access points: [" +
           issuers_->URL("/not-a-cert") + "]"},
      {"404 answer", {.common_name = "x", .ca_issuers_url = issuers_->URL("/missing")},
       "failed to retrieve issuer certificate from any of the authority information access points: [" +
           issuers_->URL("/missing") + "]"},
      {"scheme in capitals, written back normalised",
       {.common_name = "x", .ca_issuers_url = base::Sprintf("HTTP://127.0.0.1:%d/ca.crt", dead)},
       base::Sprintf("failed to retrieve issuer certificate from any of the authority information access points: "
                     "[http://127.0.0.1:%d/ca.crt]", dead)},
  };
  for (const Case& c : cases) {
    Identity leaf = MustMake(c.req, &intermediate_);
    auto issuer = pki::GetIssuerCertificate(ReadCert(leaf.cert_pem));
    ASSERT_FALSE(issuer) << c.name;
    EXPECT_EQ(issuer.error().message(), c.error) << c.name;

    auto server = MustServe({leaf.cert_pem}, leaf.key_pem);
    ASSERT_TRUE(server);
    auto d = pki::NewDiscovery("127.0.0.1", server->port());
    ASSERT_TRUE(d) << c.name << ": " << d.error().message();
    EXPECT_TRUE(d->CA.empty()) << c.name;
    EXPECT_EQ(d->CAPem, "") << c.name;
  }
}

TEST_F(DiscoveryTest, IssuerWithAnotherKeyIdentifierStopsTheSearch) {
  Identity odd = MustMake({.common_name = "odd",
                           .ca_issuers_url = issuers_->URL("/intermediate.crt"),
                           .authority_key_id_hex = "01:02:03:04"},
                          &intermediate_);
  auto issuer = pki::GetIssuerCertificate(ReadCert(odd.cert_pem));
  ASSERT_FALSE(issuer);
  EXPECT_EQ(issuer.error().message(),
            "issuer certificate retrieved from '" + issuers_->URL("/intermediate.crt") + "' has a subject key ID of '" +
                SpacedHex(pki::SubjectKeyID(ReadCert(intermediate_.cert_pem))) +
                "', but the leaf certificate (subject='CN=odd') states the authority key ID is '01 02 03 04'");
}

TEST_F(DiscoveryTest, RetrievalErrorsAndServerName) {
  Identity leaf = MustMake({.common_name = "leaf", .dns_names = {"localhost"}}, &intermediate_);
  auto server = MustServe({leaf.cert_pem}, leaf.key_pem);
  ASSERT_TRUE(server);
  int dead = DeadPort();
  struct Case {
    const char* host;
    std::int64_t port;
    std::string error;
  } cases[] = {
      {" \t", 443, "failed to get certificate(s): expected hostname as a non-nil string"},
      {"127.0.0.1", 0, "failed to get certificate(s): port must be between 1 and 65535, but got 0"},
      {"127.0.0.1", 65536, "failed to get certificate(s): port must be between 1 and 65535, but got 65536"},
      {"127.0.0.1", dead,
       base::Sprintf("failed to get certificate(s): dial tcp 127.0.0.1:%d: connect: Connection refused", dead)},
  };
  for (const Case& c : cases) {
    auto certs = pki::GetCertificateList(c.host, c.port);
    ASSERT_FALSE(certs) << c.host << " " << c.port;
    EXPECT_EQ(certs.error().message(), c.error);
  }

  // The server name goes out for a host name, not for an address; blanks around
  // the host are trimmed before dialling.
  ASSERT_TRUE(pki::GetCertificate(" localhost ", server->port()));
  ASSERT_TRUE(pki::GetCertificate("127.0.0.1", server->port()));
  EXPECT_EQ(server->server_names(), (std::vector<std::string>{"localhost", ""}));
}

TEST_F(DiscoveryTest, FromURL) {
  Identity leaf = MustMake({.common_name = "leaf", .ip_addresses = {"127.0.0.1"}}, &intermediate_);
  auto server = MustServe({leaf.cert_pem, intermediate_.cert_pem}, leaf.key_pem);
  ASSERT_TRUE(server);
  const int port = server->port();

  EXPECT_EQ(pki::NewDiscoveryFromURL(nullptr).error().message(),
            "cannot perform certificate discovery from a nil *url.URL");

  struct Case {
    std::string url;
    std::string error;  // empty: discovery succeeds
  } cases[] = {
      {base::Sprintf("https://127.0.0.1:%d/sdk", port), ""},
      {base::Sprintf("HTTPS://127.0.0.1:%d", port), ""},
      {base::Sprintf("http://127.0.0.1:%d", port),
       base::Sprintf("cannot perform TLS certificate discovery: incompatible scheme for URL 'http://127.0.0.1:%d'", port)},
      {base::Sprintf("HtTp://127.0.0.1:%d", port),
       base::Sprintf("cannot perform TLS certificate discovery: incompatible scheme for URL 'http://127.0.0.1:%d'", port)},
      {"https://127.0.0.1:70000", "failed to get certificate(s): port must be between 1 and 65535, but got 70000"},
      {"https://u:secret@127.0.0.1:99999999999999999999",
       "failed to parse port number '99999999999999999999' from URL 'https://u:xxxxx@127.0.0.1:99999999999999999999': "
       "strconv.Atoi: parsing \"99999999999999999999\": value out of range"},
  };
  for (const Case& c : cases) {
    auto u = utils::ParseURI(c.url);
    ASSERT_TRUE(u) << c.url << ": " << u.error().message();
    auto d = pki::NewDiscoveryFromURL(&*u);
    if (c.error.empty()) {
      ASSERT_TRUE(d) << c.url << ": " << d.error().message();
      EXPECT_EQ(d->Port, port);
      EXPECT_EQ(d->CA.size(), 1u);
    } else {
      ASSERT_FALSE(d) << c.url;
      EXPECT_EQ(d.error().message(), c.error);
    }
  }

  // No scheme is accepted too.
  utils::URL bare;
  bare.Host = base::Sprintf("127.0.0.1:%d", port);
  EXPECT_TRUE(pki::NewDiscoveryFromURL(&bare));

  // No port, or port 0, means 443 (nothing of ours listens there).
  for (const char* url : {"https://127.0.0.1", "https://127.0.0.1:0"}) {
    auto u = utils::ParseURI(url);
    ASSERT_TRUE(u);
    auto d = pki::NewDiscoveryFromURL(&*u);
    ASSERT_FALSE(d) << url;
    EXPECT_NE(d.error().message().find("127.0.0.1:443"), std::string::npos) << d.error().message();
  }
}

TEST_F(DiscoveryTest, IPv6LiteralEndpoint) {
  Identity leaf = MustMake({.common_name = "v6", .ip_addresses = {"::1"}}, &intermediate_);
  auto started = TLSServer::Launch({.host = "::1", .chain_pem = {leaf.cert_pem}, .key_pem = leaf.key_pem});
  if (!started) GTEST_SKIP() << "no IPv6 loopback here: " << started.error().message();
  auto& server = *started;

  auto u = utils::ParseURI(server->URL("/sdk"));
  ASSERT_TRUE(u);
  auto d = pki::NewDiscoveryFromURL(&*u);
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(d->Hostname, "::1");
  EXPECT_EQ(d->IPAddress, "::1");
  EXPECT_EQ(d->SubjectAlternativeNames, std::vector<std::string>{"::1"});
  EXPECT_EQ(server->server_names(), std::vector<std::string>{""});
  // The bracketed form names the same endpoint.
  EXPECT_TRUE(pki::GetCertificate("[::1]", server->port()));
}

TEST_F(DiscoveryTest, JSONAndYAMLForms) {
  Identity leaf = MustMake({.common_name = "plain"}, &intermediate_);
  auto server = MustServe({leaf.cert_pem, intermediate_.cert_pem}, leaf.key_pem);
  ASSERT_TRUE(server);
  auto d = pki::NewDiscovery("localhost", server->port());
  ASSERT_TRUE(d) << d.error().message();

  nlohmann::ordered_json j = nlohmann::ordered_json::parse(pki::ToJSON(*d));
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"hostname", "port", "ipAddress", "subject", "issuer", "notBefore",
                                            "notAfter", "subjectAlternativeNames", "fingerprint", "pem", "caPem"}));
  EXPECT_EQ(j["subjectAlternativeNames"], nlohmann::ordered_json::array());
  EXPECT_EQ(j["ipAddress"], "");
  EXPECT_EQ(j["port"], server->port());
  EXPECT_EQ(j["fingerprint"].size(), 2u);
  EXPECT_EQ(j["fingerprint"]["sha1"], d->Fingerprint.SHA1.String());
  EXPECT_EQ(j["fingerprint"]["sha256"], d->Fingerprint.SHA256.String());
  EXPECT_EQ(j["notAfter"], pki::FormatRFC3339(d->NotAfter));
  EXPECT_NE(j.dump().find("\"subjectAlternativeNames\":[]"), std::string::npos);

  auto check_same = [&](const pki::Discovery& back, const char* form) {
    EXPECT_EQ(back.Hostname, d->Hostname) << form;
    EXPECT_EQ(back.Port, d->Port) << form;
    EXPECT_EQ(back.Subject, d->Subject) << form;
    EXPECT_EQ(back.Issuer, d->Issuer) << form;
    EXPECT_EQ(back.NotBefore, d->NotBefore) << form;
    EXPECT_EQ(back.NotAfter, d->NotAfter) << form;
    EXPECT_TRUE(back.SubjectAlternativeNames.empty()) << form;
    EXPECT_TRUE(back.Fingerprint.SHA1.Equal(d->Fingerprint.SHA1)) << form;
    EXPECT_TRUE(back.Fingerprint.SHA256.Equal(d->Fingerprint.SHA256)) << form;
    EXPECT_TRUE(back.Fingerprint.SHA512.Bytes().empty()) << form;
    EXPECT_EQ(back.PEM, d->PEM) << form;
    EXPECT_EQ(back.CAPem, d->CAPem) << form;
  };
  auto from_json = pki::DiscoveryFromJSON(j.dump());
  ASSERT_TRUE(from_json) << from_json.error().message();
  check_same(*from_json, "json");

  std::string yaml = pki::ToYAML(*d);
  EXPECT_NE(yaml.find("subjectAlternativeNames: []"), std::string::npos) << yaml;
  EXPECT_EQ(yaml.find("sha512"), std::string::npos) << yaml;
  EXPECT_EQ(yaml.find("hostname"), 0u) << yaml;
  auto from_yaml = pki::DiscoveryFromYAML(yaml);
  ASSERT_TRUE(from_yaml) << from_yaml.error().message();
  check_same(*from_yaml, "yaml");

  EXPECT_FALSE(pki::DiscoveryFromJSON("{\"fingerprint\":{\"sha1\":\"ZZ\"}}"));
  EXPECT_FALSE(pki::DiscoveryFromJSON("{\"notBefore\":\"yesterday\"}"));
  EXPECT_FALSE(pki::DiscoveryFromYAML("- a list"));
}

TEST(RFC3339, ParsesZonesAndFractions) {
  auto utc = pki::ParseRFC3339("2026-01-02T03:04:05Z");
  ASSERT_TRUE(utc);
  EXPECT_EQ(pki::FormatRFC3339(*utc), "2026-01-02T03:04:05Z");
  auto offset = pki::ParseRFC3339("2026-01-02T05:04:05.250+02:00");
  ASSERT_TRUE(offset);
  EXPECT_EQ(pki::FormatRFC3339(*offset), "2026-01-02T03:04:05Z");
  for (const char* bad : {"", "2026-01-02", "2026-01-02T03:04:05", "2026-01-02T03:04:05+0200", "2026-01-02X03:04:05Z"}) {
    EXPECT_FALSE(pki::ParseRFC3339(bad)) << bad;
  }
}

// The process clock holds nanoseconds in 64 bits: a year it cannot hold is an
// error, not an overflow (a status condition from year 6197 read as some other time).
TEST(RFC3339, YearsTheClockCannotHoldAreRefused) {
  EXPECT_TRUE(pki::ParseRFC3339("2262-01-01T00:00:00Z"));
  EXPECT_TRUE(pki::ParseRFC3339("1678-01-01T00:00:00Z"));
  for (const char* far : {"6197-12-01T10:00:00Z", "9999-12-31T23:59:59Z", "0001-01-01T00:00:00Z"}) {
    auto t = pki::ParseRFC3339(far);
    ASSERT_FALSE(t) << far;
    EXPECT_NE(t.error().message().find("out of range"), std::string::npos) << t.error().message();
  }
}

}  // namespace
