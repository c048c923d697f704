/*
 * Tests turning kubeconfig text into a RestConfig, and building one from inside a pod.
 * ParseKubeconfig takes the text plus the directory that relative file paths resolve against;
 * table rows check each returned field or a substring of the error. LoadKubeconfig tests check how
 * the path appears in its error messages. The InCluster fixture writes a token and CA under a temp
 * dir, replaces DNS with a table-driven resolver that records each host it is asked, and sets or
 * unsets KUBERNETES_SERVICE_* through an EnvGuard.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "base/log.h"
#include "k8sutils/rest_config.h"
#include "support/env_guard.h"
#include "utils/fernet.h"

namespace k8sutils {
namespace {

namespace fs = std::filesystem;

// mkdtemp replaces XXXXXX in tmpl's buffer and creates the directory. The destructor removes it
// with everything inside.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "k8scfg-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  // Parent directories are created so nested names such as "certs/client.pem" work. Returns the
  // full path.
  std::string Write(const std::string& name, const std::string& content) const {
    auto p = fs::path(path_) / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << content;
    return p.string();
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// One cluster, context and user; the pieces vary per case.
std::string Kubeconfig(const std::string& cluster, const std::string& user, const std::string& ctx_extra = "") {
  // The decoy cluster "other" points elsewhere, so picking the wrong cluster shows up as a
  // different Host. Caller pieces need a four-space indent to sit under cluster:, context: or
  // user:.
  return "apiVersion: v1\nkind: Config\ncurrent-context: dev\n"
         "clusters:\n- name: other\n  cluster:\n    server: https://127.0.0.99:1\n"
         "- name: c1\n  cluster:\n" + cluster +
         "contexts:\n- name: dev\n  context:\n    cluster: c1\n    user: u1\n" + ctx_extra +
         "users:\n- name: u1\n  user:\n" + user;
}

TEST(Kubeconfig, Variants) {
  TempDir dir;
  dir.Write("ca.pem", "CA-FROM-FILE");
  dir.Write("certs/client.pem", "CERT-FROM-FILE");
  dir.Write("certs/client.key", "KEY-FROM-FILE");
  // The trailing newline lets a test see whether the file's contents were read or only its path
  // kept.
  dir.Write("token", "file-token\n");
  // The parser is expected to decode this back to "CA-INLINE".
  const std::string ca64 = utils::base64::StdEncode("CA-INLINE");

  struct Case {
    const char* name;
    std::string text;
    std::string err;  // substring of the expected error; empty for success
    RestConfig want;
  };
  const std::string server = "    server: https://127.0.0.1:6443/\n";
  // Relative files resolve against dir.path(), while the absolute client key is read as given.
  // tokenFile is kept as a resolved path, not read. A token beats tokenFile, but a token together
  // with username and password is rejected. Exec and auth-provider plugins, insecure together with
  // a CA, and a certificate without its key are all errors.
  std::vector<Case> cases = {
      {"token and namespace", Kubeconfig(server, "    token: abc\n", "    namespace: lcm\n"), "",
       {.Host = "https://127.0.0.1:6443", .BearerToken = "abc", .Namespace = "lcm"}},
      {"server without scheme", Kubeconfig("    server: 127.0.0.1:6443\n", "    token: abc\n"), "",
       {.Host = "https://127.0.0.1:6443", .BearerToken = "abc"}},
      {"inline CA", Kubeconfig(server + "    certificate-authority-data: " + ca64 + "\n", "    token: t\n"), "",
       {.Host = "https://127.0.0.1:6443", .CAData = "CA-INLINE", .BearerToken = "t"}},
      {"CA file relative to the kubeconfig", Kubeconfig(server + "    certificate-authority: ca.pem\n", "    token: t\n"),
       "", {.Host = "https://127.0.0.1:6443", .CAData = "CA-FROM-FILE", .BearerToken = "t"}},
      {"insecure", Kubeconfig(server + "    insecure-skip-tls-verify: true\n", "    token: t\n"), "",
       {.Host = "https://127.0.0.1:6443", .Insecure = true, .BearerToken = "t"}},
      {"client certificate files",
       Kubeconfig(server, "    client-certificate: certs/client.pem\n    client-key: " + dir.path() + "/certs/client.key\n"),
       "", {.Host = "https://127.0.0.1:6443", .CertData = "CERT-FROM-FILE", .KeyData = "KEY-FROM-FILE"}},
      {"client certificate data",
       Kubeconfig(server, "    client-certificate-data: " + utils::base64::StdEncode("C") +
                              "\n    client-key-data: " + utils::base64::StdEncode("K") + "\n"),
       "", {.Host = "https://127.0.0.1:6443", .CertData = "C", .KeyData = "K"}},
      {"token file", Kubeconfig(server, "    tokenFile: token\n"), "",
       {.Host = "https://127.0.0.1:6443", .TokenFile = dir.path() + "/token"}},
      {"token wins over token file", Kubeconfig(server, "    token: t\n    tokenFile: token\n"), "",
       {.Host = "https://127.0.0.1:6443", .BearerToken = "t"}},
      {"basic credentials", Kubeconfig(server, "    username: admin\n    password: pw\n"), "",
       {.Host = "https://127.0.0.1:6443", .Username = "admin", .Password = "pw"}},
      {"context without user", "current-context: dev\nclusters:\n- name: c1\n  cluster:\n" + server +
                                   "contexts:\n- name: dev\n  context:\n    cluster: c1\n",
       "", {.Host = "https://127.0.0.1:6443"}},

      {"exec plugin", Kubeconfig(server, "    exec:\n      command: /bin/get-token\n"), "exec credential plugin", {}},
      {"auth-provider plugin", Kubeconfig(server, "    auth-provider:\n      name: oidc\n"), "auth-provider plugin", {}},
      {"insecure with a CA", Kubeconfig(server + "    insecure-skip-tls-verify: true\n    certificate-authority-data: " + ca64 + "\n", ""),
       "cannot be combined", {}},
      {"certificate without key", Kubeconfig(server, "    client-certificate-data: " + utils::base64::StdEncode("C") + "\n"),
       "both a client certificate and its key", {}},
      {"file and data both", Kubeconfig(server + "    certificate-authority: ca.pem\n    certificate-authority-data: " + ca64 + "\n", ""),
       "both certificate-authority and certificate-authority-data", {}},
      {"CA data not Base64", Kubeconfig(server + "    certificate-authority-data: '***'\n", ""),
       "certificate-authority-data is not Base64", {}},
      {"missing CA file", Kubeconfig(server + "    certificate-authority: nope.pem\n", ""), "no such file or directory", {}},
      {"missing token file", Kubeconfig(server, "    tokenFile: nope\n"), "no such file or directory", {}},
      {"token and basic", Kubeconfig(server, "    token: t\n    username: a\n    password: b\n"),
       "more than one authentication method", {}},
      {"no current context", "clusters: []\n", "no current context", {}},
      {"unknown context", "current-context: prod\ncontexts: []\n", "context \"prod\" not found", {}},
      {"cluster without server", Kubeconfig("    insecure-skip-tls-verify: true\n", "    token: t\n"), "has no server", {}},
      {"insecure not a truth value", Kubeconfig(server + "    insecure-skip-tls-verify: maybe\n", ""), "not a truth value", {}},
      {"clusters not a list", "current-context: dev\ncontexts:\n- name: dev\n  context: {cluster: c}\nclusters: {c: 1}\n",
       "clusters is not a list", {}},
      {"context entry not a map", "current-context: dev\ncontexts:\n- name: dev\n  context: [1, 2]\n", "is not a map", {}},
      {"server is a map", Kubeconfig("    server: {a: 1}\n", ""), "server is not a text", {}},
      {"top level is a list", "- a\n- b\n", "top level is not a map", {}},
      {"empty", "", "empty", {}},
      {"malformed YAML", "current-context: [dev\n", "cannot parse kubeconfig", {}},
  };
  // Only the listed fields are compared. Error rows match a substring, so surrounding wording may
  // change.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cfg = ParseKubeconfig(c.text, dir.path());
    if (!c.err.empty()) {
      ASSERT_FALSE(cfg.has_value());
      EXPECT_NE(cfg.error().message().find(c.err), std::string::npos) << cfg.error().message();
      continue;
    }
    ASSERT_TRUE(cfg.has_value()) << cfg.error().message();
    EXPECT_EQ(cfg->Host, c.want.Host);
    EXPECT_EQ(cfg->CAData, c.want.CAData);
    EXPECT_EQ(cfg->Insecure, c.want.Insecure);
    EXPECT_EQ(cfg->CertData, c.want.CertData);
    EXPECT_EQ(cfg->KeyData, c.want.KeyData);
    EXPECT_EQ(cfg->BearerToken, c.want.BearerToken);
    EXPECT_EQ(cfg->TokenFile, c.want.TokenFile);
    EXPECT_EQ(cfg->Username, c.want.Username);
    EXPECT_EQ(cfg->Password, c.want.Password);
    EXPECT_EQ(cfg->Namespace, c.want.Namespace);
  }
}

// The user has both a token and basic credentials, which is rejected. The message must not contain
// the token or the password.
TEST(Kubeconfig, ErrorsNeverShowSecrets) {
  TempDir dir;
  auto cfg = ParseKubeconfig(Kubeconfig("    server: https://127.0.0.1:1\n",
                                        "    token: sup3r-secret\n    username: a\n    password: hunter2\n"),
                             dir.path());
  ASSERT_FALSE(cfg.has_value());
  EXPECT_EQ(cfg.error().message().find("sup3r-secret"), std::string::npos);
  EXPECT_EQ(cfg.error().message().find("hunter2"), std::string::npos);
}

// A missing file reports "open <path>: ...". A file that parses but fails is prefixed "kubeconfig
// <path>: ". An empty path fails too.
TEST(Kubeconfig, LoadNamesThePath) {
  TempDir dir;
  auto missing = LoadKubeconfig(dir.path() + "/nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "open " + dir.path() + "/nope: no such file or directory");

  auto path = dir.Write("config", "current-context: x\n");
  auto bad = LoadKubeconfig(path);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "kubeconfig " + path + ": context \"x\" not found");

  EXPECT_FALSE(LoadKubeconfig("").has_value());
}

class InCluster : public ::testing::Test {
 protected:
  // The token has a trailing newline; each test can point one of the two paths at a missing file.
  void SetUp() override {
    paths_.TokenFile = dir_.Write("sa/token", "pod-token\n");
    paths_.CAFile = dir_.Write("sa/ca.crt", "CLUSTER-CA");
  }
  // A resolver that answers from a table and counts its calls; never the network.
  Resolver FakeResolver(std::vector<std::string> addrs) {
    // The address list is captured by value. An empty list stands for a failed lookup with the
    // message "lookup <host>: no such host".
    return [this, addrs](const std::string& host) -> base::Result<std::vector<std::string>> {
      asked_.push_back(host);
      if (addrs.empty()) return base::Errorf("lookup %s: no such host", host);
      return addrs;
    };
  }
  TempDir dir_;
  InClusterPaths paths_;
  testsupport::EnvGuard env_;
  std::vector<std::string> asked_;
};

// With both variables unset, kubernetes.default.svc is resolved once. The first address and the
// default port 443 are written back to the environment, the token stays a path, and the CA file is
// read.
TEST_F(InCluster, ResolvesServiceHostAndDefaultsPort) {
  env_.Unset("KUBERNETES_SERVICE_HOST");
  env_.Unset("KUBERNETES_SERVICE_PORT");
  auto cfg = InClusterConfig(paths_, FakeResolver({"127.0.0.42", "127.0.0.43"}));
  ASSERT_TRUE(cfg.has_value()) << cfg.error().message();
  EXPECT_EQ(asked_, std::vector<std::string>{"kubernetes.default.svc"});
  EXPECT_STREQ(std::getenv("KUBERNETES_SERVICE_HOST"), "127.0.0.42");
  EXPECT_STREQ(std::getenv("KUBERNETES_SERVICE_PORT"), "443");
  EXPECT_EQ(cfg->Host, "https://127.0.0.42:443");
  EXPECT_EQ(cfg->TokenFile, paths_.TokenFile);
  EXPECT_EQ(cfg->CAData, "CLUSTER-CA");
}

// Set values are used as they are, with no lookup, and an IPv6 host is bracketed in Host.
TEST_F(InCluster, KeepsSetValues) {
  env_.Set("KUBERNETES_SERVICE_HOST", "::1");
  env_.Set("KUBERNETES_SERVICE_PORT", "6443");
  auto cfg = InClusterConfig(paths_, FakeResolver({"127.0.0.42"}));
  ASSERT_TRUE(cfg.has_value()) << cfg.error().message();
  EXPECT_TRUE(asked_.empty());
  EXPECT_EQ(cfg->Host, "https://[::1]:6443");
}

// An empty host counts as unset and is resolved, while the port that was set (8443) is kept.
TEST_F(InCluster, SetPortIsKeptWhenHostIsResolved) {
  env_.Set("KUBERNETES_SERVICE_HOST", "");
  env_.Set("KUBERNETES_SERVICE_PORT", "8443");
  auto cfg = InClusterConfig(paths_, FakeResolver({"127.0.0.7"}));
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(cfg->Host, "https://127.0.0.7:8443");
}

// The resolver's message is returned unchanged, and nothing is written to the environment on
// failure.
TEST_F(InCluster, UnresolvableNameIsTheError) {
  env_.Unset("KUBERNETES_SERVICE_HOST");
  env_.Unset("KUBERNETES_SERVICE_PORT");
  auto cfg = InClusterConfig(paths_, FakeResolver({}));
  ASSERT_FALSE(cfg.has_value());
  EXPECT_EQ(cfg.error().message(), "lookup kubernetes.default.svc: no such host");
  EXPECT_EQ(std::getenv("KUBERNETES_SERVICE_HOST"), nullptr);
}

// The missing token is detected before any lookup, so the resolver is never asked and the
// environment is left alone.
TEST_F(InCluster, OutsideAPodNothingIsLookedUp) {
  env_.Unset("KUBERNETES_SERVICE_HOST");
  InClusterPaths none = paths_;
  none.TokenFile = dir_.path() + "/no-token";
  auto cfg = InClusterConfig(none, FakeResolver({"127.0.0.42"}));
  ASSERT_FALSE(cfg.has_value());
  EXPECT_TRUE(asked_.empty());
  EXPECT_EQ(std::getenv("KUBERNETES_SERVICE_HOST"), nullptr);
}

// The host is set, so the resolver, which would fail, is never reached. The sink is restored
// before the assertions so a failed ASSERT cannot leave the capture in place.
TEST_F(InCluster, TokenIsRequiredCAIsNot) {
  env_.Set("KUBERNETES_SERVICE_HOST", "127.0.0.1");
  env_.Set("KUBERNETES_SERVICE_PORT", "443");
  std::vector<std::string> lines;
  auto old = base::log::SetSink({[&](std::string_view l) { lines.emplace_back(l); }, false});
  InClusterPaths no_ca = paths_;
  no_ca.CAFile = dir_.path() + "/missing.crt";
  auto cfg = InClusterConfig(no_ca, FakeResolver({}));
  InClusterPaths no_token = paths_;
  no_token.TokenFile = dir_.path() + "/missing-token";
  auto bad = InClusterConfig(no_token, FakeResolver({}));
  base::log::SetSink(old);

  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(cfg->CAData, "");
  // A missing CA gives empty CAData and exactly one error-level log line, while a missing token is
  // an error that names its path.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("level=error"), std::string::npos);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "open " + no_token.TokenFile + ": no such file or directory");
}

}  // namespace
}  // namespace k8sutils
