/*
 * Tests the TLS client helpers. NewTLSConfig and NewHTTPClient build trust settings from optional
 * pinned roots, TryConnect probes a URL and returns the underlying failure, and IsX509Error
 * classifies certificate refusals by error kind. Fixture tests clear proxy variables and create a
 * fresh test CA. Certificates are generated per case and served by a local TLS server that counts
 * requests. GetEnvVariable's rule on empty values is checked last.
 */
#include "utils/tls.h"
#include "utils/environ.h"
#include "support/raw_server.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/format.h"
#include "simkit/certgen.h"
#include "support/env_guard.h"
#include "support/servers.h"

namespace {

using testsupport::ConnectProxy;
using testsupport::EnvGuard;
using testsupport::TLSServer;
using tools::certgen::Identity;
namespace http = utils::http;

// Issues a certificate signed by issuer, or a self-signed one when there is none. A failure marks
// the test failed and returns a default Identity so the caller can go on.
Identity Make(const tools::certgen::CertRequest& req, const Identity* issuer = nullptr) {
  auto id = issuer ? tools::certgen::MakeSigned(req, *issuer) : tools::certgen::MakeSelfSigned(req);
  if (!id) ADD_FAILURE() << id.error().message();
  return id ? *id : Identity{};
}

utils::Certificate Cert(const std::string& pem) {
  // Parses one PEM certificate from memory and hands the X509 to AdoptCertificate. The BIO is
  // freed right after the read because the parsed certificate does not depend on it.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return utils::AdoptCertificate(x);
}

// The leaf comes first in the chain, then any extra entries, and every request is answered with
// the given status.
std::unique_ptr<TLSServer> Serve(const Identity& leaf, std::vector<std::string> extra = {}, int status = 200) {
  std::vector<std::string> chain = {leaf.cert_pem};
  chain.insert(chain.end(), extra.begin(), extra.end());
  auto s = TLSServer::Launch({.chain_pem = chain, .key_pem = leaf.key_pem, .status = status});
  if (!s) ADD_FAILURE() << s.error().message();
  return s ? std::move(*s) : nullptr;
}

// No proxy of the machine may carry test traffic.
void ClearProxies(EnvGuard& env) {
  // Both spellings are cleared because either one may be read.
  for (const char* v : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy",
                        "ALL_PROXY", "all_proxy"}) {
    env.Unset(v);
  }
}

class TLSClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearProxies(env_);
    // The same CA signs the leaves and serves as the pinned root within one test.
    ca_ = Make({.common_name = "test CA", .is_ca = true});
  }
  EnvGuard env_;
  Identity ca_;
};

TEST_F(TLSClientTest, ArgumentErrors) {
  // A null client and a blank location are both rejected before any connection is made.
  base::Error err = utils::TryConnect(nullptr, "https://127.0.0.1/");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "cannot attempt connection with a nil *http.Client");

  auto client = utils::NewHTTPClient(true);
  err = utils::TryConnect(client.get(), " \t ");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "cannot attempt connection: expected location as a non-nil string");
}

TEST_F(TLSClientTest, AnyAnswerCounts) {
  Identity leaf = Make({.common_name = "leaf", .ip_addresses = {"127.0.0.1"}}, &ca_);
  std::vector<utils::Certificate> roots = {Cert(ca_.cert_pem)};
  // Any HTTP status counts as a successful probe, even 404 and 500.
  for (int status : {200, 404, 500}) {
    auto server = Serve(leaf, {}, status);
    ASSERT_TRUE(server);
    auto client = utils::NewHTTPClient(false, roots);
    // Blanks around the location are trimmed before the request.
    EXPECT_FALSE(utils::TryConnect(client.get(), "  " + server->URL("/x") + " ")) << status;
    // Each probe sends exactly one request to the server.
    EXPECT_EQ(server->requests(), 1) << status;
  }
}

// The probe is answered once the headers are in: a body held back or without
// end does not hold it.
TEST(TryConnectTest, ReturnsWithoutTheBody) {
  // Two kinds of body that never finish: a declared length of 100 that is never sent, and a body
  // with no length that keeps repeating.
  for (int endless = 0; endless < 2; ++endless) {
    testsupport::RawServer peer([endless](testsupport::RawServer::Conn& c) {
      testsupport::RawRequest req;
      if (!c.ReadRequest(&req)) return;
      if (!c.Send(testsupport::ReplyHead("503 Service Unavailable", {endless ? "X: y" : "Content-Length: 100"}))) return;
      if (endless) c.Repeat("x");
      else c.Hold();
    });
    // The 20-second deadline bounds the test if the probe ever waits for the body.
    auto guard = base::Context::WithTimeout(base::Context::Background(), std::chrono::seconds(20));
    auto client = utils::NewHTTPClient(false);
    EXPECT_FALSE(utils::TryConnect(guard, client.get(), peer.URL("/"))) << endless;
  }
}

TEST_F(TLSClientTest, CertificateRefusalsSurfaceAsThemselves) {
  Identity self_signed = Make({.common_name = "self", .ip_addresses = {"127.0.0.1"}});
  Identity expired = Make({.common_name = "old",
                           .ip_addresses = {"127.0.0.1"},
                           .not_before = std::chrono::hours(-48),
                           .not_after = std::chrono::hours(-24)},
                          &ca_);
  Identity other_name = Make({.common_name = "other", .dns_names = {"other.test"}, .ip_addresses = {"127.0.0.2"}},
                             &ca_);
  struct Case {
    const char* name;
    const Identity& leaf;
    std::string_view kind;
  } cases[] = {
      {"self-signed", self_signed, http::kX509UnknownAuthority},
      {"expired", expired, http::kX509CertificateInvalid},
      {"host name mismatch", other_name, http::kX509HostnameMismatch},
  };
  std::vector<utils::Certificate> roots = {Cert(ca_.cert_pem)};
  for (const Case& c : cases) {
    auto server = Serve(c.leaf);
    ASSERT_TRUE(server);
    auto client = utils::NewHTTPClient(false, roots);
    base::Error err = utils::TryConnect(client.get(), server->URL("/"));
    ASSERT_TRUE(err) << c.name;
    // TryConnect returns the certificate error itself, with its x509 kind.
    EXPECT_TRUE(base::IsKind(err, c.kind)) << c.name << ": " << err.kind() << " " << err.message();
    EXPECT_TRUE(utils::IsX509Error(err)) << c.name;

    // The same failure as the client reports it wraps the certificate error; the
    // classifier does not look inside.
    auto resp = client->Do({.url = server->URL("/")});
    ASSERT_FALSE(resp) << c.name;
    EXPECT_TRUE(base::IsKind(resp.error(), http::kURLError)) << c.name;
    EXPECT_FALSE(utils::IsX509Error(resp.error())) << c.name;

    // Without verification every one of them answers.
    EXPECT_FALSE(utils::TryConnect(utils::NewHTTPClient(true).get(), server->URL("/"))) << c.name;
  }
  // Classification goes by kind only: an empty error, and an error whose text merely starts with
  // x509, are not certificate errors.
  EXPECT_FALSE(utils::IsX509Error(base::Error()));
  EXPECT_FALSE(utils::IsX509Error(base::Error("x509: lookalike text, no kind")));
}

TEST_F(TLSClientTest, PinnedCertificateIsTrusted) {
  Identity self_signed = Make({.common_name = "pinned", .ip_addresses = {"127.0.0.1"}});
  auto server = Serve(self_signed);
  ASSERT_TRUE(server);
  // Absent entries in the list are passed over.
  std::vector<utils::Certificate> roots = {nullptr, Cert(self_signed.cert_pem), nullptr};
  auto client = utils::NewHTTPClient(false, roots);
  EXPECT_FALSE(utils::TryConnect(client.get(), server->URL("/")));

  // Another server with a certificate for the same address is still refused.
  auto other = Serve(Make({.common_name = "impostor", .ip_addresses = {"127.0.0.1"}}));
  ASSERT_TRUE(other);
  base::Error err = utils::TryConnect(client.get(), other->URL("/"));
  EXPECT_TRUE(base::IsKind(err, http::kX509UnknownAuthority)) << err.message();
}

TEST_F(TLSClientTest, TransportFailureIsNotACertificateError) {
  int port;
  {
    auto gone = Serve(Make({.common_name = "gone"}));
    ASSERT_TRUE(gone);
    port = gone->port();
  }
  auto client = utils::NewHTTPClient(true);
  base::Error err = utils::TryConnect(client.get(), base::Sprintf("https://127.0.0.1:%d/", port));
  ASSERT_TRUE(err);
  EXPECT_FALSE(base::IsKind(err, http::kURLError)) << "the cause is handed back, not the URL error";
  EXPECT_FALSE(utils::IsX509Error(err));
}

TEST_F(TLSClientTest, Settings) {
  std::vector<utils::Certificate> roots = {Cert(ca_.cert_pem), nullptr};
  // Verification stays on, system roots are kept, and the pinned CA is added as PEM beside them;
  // the null entry is dropped.
  http::TLSOptions tls = utils::NewTLSConfig(false, roots);
  EXPECT_FALSE(tls.insecure_skip_verify);
  EXPECT_TRUE(tls.system_roots);
  ASSERT_EQ(tls.extra_roots_pem.size(), 1u);
  EXPECT_EQ(tls.extra_roots_pem[0], ca_.cert_pem);
  EXPECT_TRUE(tls.client_cert_pem.empty());
  EXPECT_TRUE(utils::NewTLSConfig(true).insecure_skip_verify);

  // Insecure mode still carries the extra roots. The client uses 30-second connect, keepalive and
  // idle timeouts, up to 100 idle connections, a request timeout of zero, and proxies taken from
  // the environment.
  auto client = utils::NewHTTPClient(true, roots);
  const http::ClientOptions& o = client->options();
  EXPECT_TRUE(o.tls.insecure_skip_verify);
  EXPECT_EQ(o.tls.extra_roots_pem.size(), 1u);
  EXPECT_EQ(o.connect_timeout, std::chrono::seconds(30));
  EXPECT_EQ(o.keepalive, std::chrono::seconds(30));
  EXPECT_EQ(o.idle_timeout, std::chrono::seconds(30));
  EXPECT_EQ(o.max_idle_connections, 100);
  EXPECT_EQ(o.request_timeout, std::chrono::milliseconds(0));
  EXPECT_TRUE(o.proxy_from_env);
}

TEST_F(TLSClientTest, ProxyFromEnvironment) {
  // The leaf names both hosts, so either route passes the host check.
  Identity leaf = Make({.common_name = "proxied", .dns_names = {"proxied.test", "localhost"}}, &ca_);
  auto server = Serve(leaf);
  ASSERT_TRUE(server);
  auto proxy = ConnectProxy::Start();
  ASSERT_TRUE(proxy) << proxy.error().message();
  // Only the proxy knows where proxied.test is (the client does not resolve a name
  // it hands to a proxy, so no lookup leaves the machine).
  (*proxy)->Map("proxied.test", server->port());
  (*proxy)->Map("localhost", server->port());
  std::vector<utils::Certificate> roots = {Cert(ca_.cert_pem)};
  const std::string through = base::Sprintf("https://proxied.test:%d/", server->port());
  const std::string direct = base::Sprintf("https://localhost:%d/", server->port());

  // HTTPS_PROXY sends proxied.test through the proxy, while NO_PROXY sends localhost straight to
  // the server.
  env_.Set("HTTPS_PROXY", (*proxy)->URL().c_str());
  env_.Set("NO_PROXY", "localhost");
  auto client = utils::NewHTTPClient(false, roots);
  EXPECT_FALSE(utils::TryConnect(client.get(), through));
  EXPECT_FALSE(utils::TryConnect(client.get(), direct));
  // Only the proxied host opened a tunnel, yet both requests reached the server.
  EXPECT_EQ((*proxy)->tunnels(), std::vector<std::string>{base::Sprintf("proxied.test:%d", server->port())});
  EXPECT_EQ(server->requests(), 2);
}

TEST(GetEnvVariable, RequiresANonEmptyValue) {
  EnvGuard env;
  env.Set("ORVIK_TLS_TEST_SET", "value with blanks ");
  env.Set("ORVIK_TLS_TEST_EMPTY", "");
  env.Unset("ORVIK_TLS_TEST_UNSET");

  // A set value comes back untrimmed.
  auto set = utils::GetEnvVariable("ORVIK_TLS_TEST_SET");
  ASSERT_TRUE(set);
  EXPECT_EQ(*set, "value with blanks ");
  // An empty value is treated like an unset one, and both give the same error.
  for (const char* name : {"ORVIK_TLS_TEST_EMPTY", "ORVIK_TLS_TEST_UNSET"}) {
    auto v = utils::GetEnvVariable(name);
    ASSERT_FALSE(v) << name;
    EXPECT_EQ(v.error().message(), base::Sprintf("env variable %s is not defined or empty", name));
  }
}

}  // namespace
