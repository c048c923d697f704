// Certificate checking of the HTTP client against loopback TLS servers: which roots
// are trusted, what a refused certificate reports, and client certificates.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdio>
#include <fstream>

#include "support/env_guard.h"
#include "support/servers.h"
#include "utils/http/client.h"

namespace utils::http {
namespace {

using testsupport::EnvGuard;
using testsupport::MakePki;
using testsupport::TLSServer;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Starts a TLS server that answers GET / with "hello". Other loopback hosts are passed in to
// produce address mismatches, and a non-empty client_ca makes client certificates mandatory.
std::unique_ptr<TLSServer> Hello(const tools::certgen::Identity& leaf, const std::string& host = "127.0.0.1",
                              const std::string& client_ca = "") {
  auto srv = TLSServer::Create(leaf, host, client_ca);
  srv->http().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
  srv->Start();
  return srv;
}

// mkstemp fills in the XXXXXX in place and creates the file. The descriptor is closed and the file
// is written again through ofstream; the caller removes it.
std::string WriteTemp(const std::string& content) {
  char path[] = "/tmp/orvik-http-ca-XXXXXX";
  int fd = mkstemp(path);
  close(fd);
  std::ofstream(path) << content;
  return path;
}

// A default Client uses system roots, and SSL_CERT_FILE points them at the test CA. The guard
// stays alive through both client construction and the request.
TEST(TLSTest, TrustsTestCAThroughSSLCertFile) {
  auto pki = MakePki({"127.0.0.1"});
  auto srv = Hello(pki.leaf);
  std::string ca_file = WriteTemp(pki.ca.cert_pem);
  EnvGuard env("SSL_CERT_FILE", ca_file);
  Client client;
  auto resp = client.Do({.url = srv->URL("/")});
  // Removed before the assertions, so a failing ASSERT does not leave the file behind.
  std::remove(ca_file.c_str());
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(resp->body, "hello");
}

TEST(TLSTest, SystemRootsAreOnlyDefaultPaths) {
  // With system roots switched off the test CA in SSL_CERT_FILE is not trusted.
  auto pki = MakePki({"127.0.0.1"});
  auto srv = Hello(pki.leaf);
  std::string ca_file = WriteTemp(pki.ca.cert_pem);
  EnvGuard env("SSL_CERT_FILE", ca_file);
  ClientOptions opt;
  opt.tls.system_roots = false;
  Client client(opt);
  auto resp = client.Do({.url = srv->URL("/")});
  std::remove(ca_file.c_str());
  ASSERT_FALSE(resp);
  EXPECT_TRUE(base::HasKind(resp.error(), kX509UnknownAuthority));
}

// One row: the addresses and names in the leaf, its expiry, the address the server binds, whether
// the client trusts the CA or skips verification, and the expected kind and message pattern of the
// error's cause.
struct TLSCase {
  const char* name;
  std::vector<std::string> ips, dns;
  std::chrono::seconds not_after{std::chrono::hours(24)};
  std::string server_host = "127.0.0.1";
  bool trust_ca = true;
  bool insecure = false;
  std::string cause_kind;      // empty: the request succeeds
  std::string cause_pattern;   // regular expression over the cause's message
};

// Rows show that skipping verification hides both an unknown authority and a wrong address, that a
// leaf with names but no IP SANs fails for an IP URL, and that expiry is reported even when the CA
// is also untrusted.
TEST(TLSTest, CertificateChecks) {
  const TLSCase cases[] = {
      {.name = "trusted extra root", .ips = {"127.0.0.1"}},
      {.name = "unknown authority",
       .ips = {"127.0.0.1"},
       .trust_ca = false,
       .cause_kind = std::string(kX509UnknownAuthority),
       .cause_pattern = "x509: certificate signed by unknown authority"},
      {.name = "insecure accepts unknown authority", .ips = {"127.0.0.1"}, .trust_ca = false, .insecure = true},
      {.name = "insecure accepts wrong host", .ips = {"127.0.0.1"}, .server_host = "127.0.0.3", .insecure = true},
      {.name = "address not in certificate",
       .ips = {"127.0.0.1"},
       .server_host = "127.0.0.2",
       .cause_kind = std::string(kX509HostnameMismatch),
       .cause_pattern = "x509: certificate is valid for 127\\.0\\.0\\.1, not 127\\.0\\.0\\.2"},
      {.name = "names only, no IP SANs",
       .dns = {"mgr.example.test"},
       .cause_kind = std::string(kX509HostnameMismatch),
       .cause_pattern = "x509: cannot validate certificate for 127\\.0\\.0\\.1 because it doesn't contain any IP SANs"},
      {.name = "expired",
       .ips = {"127.0.0.1"},
       .not_after = std::chrono::seconds(-60),
       .cause_kind = std::string(kX509CertificateInvalid),
       .cause_pattern = "x509: certificate has expired or is not yet valid: current time "
                        "[0-9T:-]+Z is after [0-9T:-]+Z"},
      {.name = "expired beats untrusted",
       .ips = {"127.0.0.1"},
       .not_after = std::chrono::seconds(-60),
       .trust_ca = false,
       .cause_kind = std::string(kX509CertificateInvalid),
       .cause_pattern = "x509: certificate has expired or is not yet valid: .*"},
  };
  for (const TLSCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto pki = MakePki(c.ips, c.dns, c.not_after);
    auto srv = Hello(pki.leaf, c.server_host);
    ClientOptions opt;
    // System roots are off, so only extra_roots_pem decides trust; a row with trust_ca false has
    // no root at all.
    opt.tls.system_roots = false;
    if (c.trust_ca) opt.tls.extra_roots_pem = {pki.ca.cert_pem};
    opt.tls.insecure_skip_verify = c.insecure;
    Client client(opt);
    auto resp = client.Do({.url = srv->URL("/")});
    if (c.cause_kind.empty()) {
      ASSERT_TRUE(resp) << resp.error().message();
      EXPECT_EQ(resp->body, "hello");
      continue;
    }
    ASSERT_FALSE(resp);
    EXPECT_TRUE(base::IsKind(resp.error(), kURLError));
    EXPECT_TRUE(base::IsKind(resp.error().cause(), c.cause_kind)) << resp.error().cause().kind();
    // MatchesRegex must match the whole message. The expiry pattern allows timestamps made of
    // digits, T, colons and hyphens, ending in Z.
    EXPECT_THAT(resp.error().cause().message(), MatchesRegex(c.cause_pattern));
    EXPECT_EQ(resp.error().message(), "Get \"" + srv->URL("/") + "\": " + resp.error().cause().message());
  }
}

// One CA signs both the server leaf and the "admin" client identity. opt is reused, so both
// clients trust the same root and differ only in the client certificate.
TEST(TLSTest, PresentsClientCertificate) {
  auto pki = MakePki({"127.0.0.1"});
  auto client_id = tools::certgen::MakeSigned({.common_name = "admin"}, pki.ca);
  ASSERT_TRUE(client_id) << client_id.error().message();
  auto srv = Hello(pki.leaf, "127.0.0.1", pki.ca.cert_pem);

  ClientOptions opt;
  opt.tls.system_roots = false;
  opt.tls.extra_roots_pem = {pki.ca.cert_pem};
  Client anonymous(opt);
  EXPECT_FALSE(anonymous.Do({.url = srv->URL("/")}));

  opt.tls.client_cert_pem = client_id->cert_pem;
  opt.tls.client_key_pem = client_id->key_pem;
  Client with_cert(opt);
  auto resp = with_cert.Do({.url = srv->URL("/")});
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(resp->body, "hello");
}

TEST(TLSTest, TunnelsThroughProxyAndChecksTargetName) {
  // The certificate names only mgr.proxied.test; the proxy joins that name to the
  // loopback server, so the name check is against the requested host, not the proxy.
  auto pki = MakePki({}, {"mgr.proxied.test"});
  auto srv = Hello(pki.leaf);
  // Both names map to the same server, so the second request reaches it and only the certificate
  // name check can fail.
  auto proxy = testsupport::ConnectProxy::Start();
  ASSERT_TRUE(proxy) << proxy.error().message();
  (*proxy)->Map("mgr.proxied.test", srv->port());
  (*proxy)->Map("wrong.proxied.test", srv->port());
  EnvGuard https_proxy("HTTPS_PROXY", (*proxy)->URL());
  // NO_PROXY names an unrelated domain, so it does not exempt the proxied host.
  EnvGuard no_proxy("NO_PROXY", "other.test");
  ClientOptions opt;
  opt.tls.system_roots = false;
  opt.tls.extra_roots_pem = {pki.ca.cert_pem};
  Client client(opt);
  const std::string target = "mgr.proxied.test:" + std::to_string(srv->port());
  auto resp = client.Do({.url = "https://" + target + "/"});
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(resp->status_line, "200 OK");
  EXPECT_EQ(resp->body, "hello");
  // Exactly one CONNECT, for the requested host and port, shows the first request went through the
  // proxy.
  EXPECT_EQ((*proxy)->tunnels(), std::vector<std::string>{target});

  // A certificate for another name fails the same way through the tunnel.
  auto wrong = client.Do({.url = "https://wrong.proxied.test:" + std::to_string(srv->port()) + "/"});
  ASSERT_FALSE(wrong);
  // The name in the message is the requested host, not the proxy's or 127.0.0.1.
  EXPECT_EQ(wrong.error().cause().message(), "x509: certificate is valid for mgr.proxied.test, not wrong.proxied.test");
}

}  // namespace
}  // namespace utils::http
