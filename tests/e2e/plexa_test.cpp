// orvikctl's Plexa commands run as processes against plexa-sim: discover plexat,
// plexa ensure-dhcp-profile and plexa ensure-md-proxy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "e2e.h"
#include "support/paths.h"
#include "support/plexa_sim.h"

namespace e2e {
namespace {

using testing::HasSubstr;
using testing::Not;

// End-to-end tests run orvikctl's discover and plexa ensure commands as processes against a
// plexa-sim server that the Plexa fixture starts for each test in a fresh directory, from a YAML
// seed. The seed has two routers (one tagged with a policy path), one DHCP profile, and metadata
// proxies where two share display name, edge cluster and URL. Env() points orvikctl at the
// simulator and trusts its CA certificate; tests remove or change one setting to force a failure.
// Checks cover output format, exit statuses (1 at run time, 2 for usage), that no password or
// stored secret leaks, that sessions are closed, and how many write calls reached the simulator.
constexpr const char* kPlexaUser = "netadmin";
constexpr const char* kPlexaPassword = "Pw-e2e-plexa";

// The binary is taken from the build's bin directory.
std::string Ctl() { return testsupport::BinDir() + "/orvikctl"; }

class Plexa : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = FreshDir();
    WriteFile(dir_ + "/seed.yaml", R"(
transportZones: [{display_name: tz-o, transport_type: OVERLAY}, {display_name: tz-v, transport_type: VLAN}]
logicalRouters:
  - {display_name: t0, router_type: TIER0}
  - {display_name: gw, router_type: TIER0, tags: [{scope: policyPath, tag: /infra/tier-0s/gw}]}
dhcpProfiles: [{display_name: dhcp-a, edge_cluster_id: ec-1, tags: [{scope: s, tag: t}]}]
mdProxies:
  - {display_name: mdp-a, edge_cluster_id: ec-1, metadata_server_url: "http://10.0.0.5:8775", secret: seed-secret}
  - {display_name: twin, edge_cluster_id: ec-2, metadata_server_url: "http://10.0.0.7:8775"}
  - {display_name: twin, edge_cluster_id: ec-2, metadata_server_url: "http://10.0.0.7:8775"}
)");
    // The simulator accepts only this user and password and loads the seed written above;
    // echo_secrets is set, which makes the checks that seed-secret never appears in orvikctl's
    // output meaningful.
    sim_ = std::make_unique<testsupport::PlexaSim>(testsupport::PlexaSimOptions{
        .users = {{kPlexaUser, kPlexaPassword}}, .seed_file = dir_ + "/seed.yaml", .echo_secrets = true});
    // An ASSERT failure in SetUp stops the test before it uses a simulator that did not start.
    ASSERT_TRUE(sim_->ok()) << sim_->error();
  }
  // HOME is the test's own directory; trustedCertificate carries the simulator's CA as PEM text.
  std::map<std::string, std::string> Env() const {
    return {{"PATH", "/usr/bin:/bin"},
            {"HOME", dir_},
            {"hostname", "https://" + sim_->host_port()},
            {"username", kPlexaUser},
            {"password", kPlexaPassword},
            {"trustedCertificate", sim_->ca_pem()}};
  }
  std::string dir_;
  std::unique_ptr<testsupport::PlexaSim> sim_;
};

TEST_F(Plexa, DiscoverJSONAndYAML) {
  auto r = RunProgram(Ctl(), {"discover", "plexat"}, Env());
  ASSERT_EQ(r.status, 0) << r.err;
  auto j = nlohmann::ordered_json::parse(r.out);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // The top-level sections must come in this exact order.
  EXPECT_THAT(keys, testing::ElementsAre("certificate", "plexaType", "dhcpProfiles", "metadataProxies", "routers",
                                         "policyGateways", "overlayTransportZones", "vlanTransportZones"));
  EXPECT_EQ(j["plexaType"], "plexat");
  // Both TIER0 routers appear under routers; only gw, the one tagged policyPath, is a policy
  // gateway.
  EXPECT_EQ(j["policyGateways"][0]["id"], "gw");
  EXPECT_EQ(j["routers"].size(), 2u);
  EXPECT_THAT(r.out, Not(HasSubstr("seed-secret")));
  EXPECT_THAT(r.err, Not(HasSubstr("seed-secret")));
  EXPECT_THAT(r.err, Not(HasSubstr(kPlexaPassword)));
  // No open sessions after the process exits means orvikctl logged out.
  EXPECT_EQ(sim_->Stats()["sessions"]["open"], 0);

  // The CA can come from a --ca-file flag instead of the environment, so trustedCertificate is
  // removed for this run.
  auto y = RunProgram(Ctl(), {"discover", "plexat", "-o", "yaml", "--ca-file", sim_->ca_file()},
                      [&] {
                        auto e = Env();
                        e.erase("trustedCertificate");
                        return e;
                      }());
  ASSERT_EQ(y.status, 0) << y.err;
  EXPECT_THAT(y.out, HasSubstr("plexaType: plexat"));
  EXPECT_THAT(y.out, Not(HasSubstr("seed-secret")));
}

TEST_F(Plexa, DiscoverErrors) {
  auto e = Env();
  e.erase("trustedCertificate");
  auto untrusted = RunProgram(Ctl(), {"discover", "plexat"}, e);
  EXPECT_EQ(untrusted.status, 1);
  EXPECT_THAT(untrusted.err, HasSubstr("error: "));
  // Without the CA the TLS check fails and the error names x509.
  EXPECT_THAT(untrusted.err, HasSubstr("x509"));

  e = Env();
  e["password"] = "not-the-password";
  auto denied = RunProgram(Ctl(), {"discover", "plexat"}, e);
  EXPECT_EQ(denied.status, 1);
  EXPECT_THAT(denied.err, HasSubstr("failed to initialize Plexa-T API client"));
  // A rejected login must not echo the password given.
  EXPECT_THAT(denied.err, Not(HasSubstr("not-the-password")));

  // An unknown kind, an unknown format and a missing kind are usage errors (status 2); --help
  // exits 0.
  EXPECT_EQ(RunProgram(Ctl(), {"discover", "nosuchkind"}, Env()).status, 2);
  EXPECT_EQ(RunProgram(Ctl(), {"discover", "plexat", "-o", "xml"}, Env()).status, 2);
  EXPECT_EQ(RunProgram(Ctl(), {"discover"}, Env()).status, 2);
  auto help = RunProgram(Ctl(), {"discover", "--help"}, Env());
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("Usage: orvikctl discover KIND"));
}

TEST_F(Plexa, EnsureDHCPProfile) {
  const std::vector<std::string> args = {"plexa", "ensure-dhcp-profile", "--display-name", "dhcp-new",
                                         "--edge-cluster-id", "ec-5", "--tags", "owner=e2e"};
  // The first run creates the profile; the second, with --json, reports it as found, and only one
  // POST reached the simulator, so ensure creates at most once.
  auto created = RunProgram(Ctl(), args, Env());
  ASSERT_EQ(created.status, 0) << created.err;
  EXPECT_THAT(created.out, HasSubstr("created DhcpProfile 'dhcp-new' (id="));
  auto again = RunProgram(Ctl(), [&] {
    auto a = args;
    a.push_back("--json");
    return a;
  }(), Env());
  ASSERT_EQ(again.status, 0) << again.err;
  auto j = nlohmann::json::parse(again.out);
  EXPECT_EQ(j["result"], "found");
  EXPECT_EQ(j["object"]["display_name"], "dhcp-new");
  EXPECT_EQ(sim_->Calls("POST", "/api/v1/dhcp/server-profiles"), 1);
  // Without its required flags the command is a usage error.
  EXPECT_EQ(RunProgram(Ctl(), {"plexa", "ensure-dhcp-profile"}, Env()).status, 2);
}

// The seeded mdp-a differs from the request (its secret differs from MD_PROXY_SECRET), so without
// --update it is reported "not updated" and no PUT is sent; with --update one PUT is sent; a third
// run finds it unchanged.
TEST_F(Plexa, EnsureMetadataProxy) {
  auto env = Env();
  env["MD_PROXY_SECRET"] = "e2e-proxy-secret";
  const std::vector<std::string> args = {"plexa", "ensure-md-proxy", "--display-name", "mdp-a", "--edge-cluster-id",
                                         "ec-1", "--metadata-server-url", "http://10.0.0.5:8775"};
  auto held = RunProgram(Ctl(), args, env);
  ASSERT_EQ(held.status, 0) << held.err;
  EXPECT_THAT(held.out, HasSubstr("not updated MetadataProxy 'mdp-a'"));
  // The secret field is printed as <hidden>.
  EXPECT_THAT(held.out, HasSubstr("\"secret\":\"<hidden>\""));
  EXPECT_EQ(sim_->Calls("PUT", "/api/v1/md-proxies/00000004-5eed-4000-8000-000000000001"), 0);

  auto upd = RunProgram(Ctl(), [&] {
    auto a = args;
    a.push_back("--update");
    return a;
  }(), env);
  ASSERT_EQ(upd.status, 0) << upd.err;
  EXPECT_THAT(upd.out, HasSubstr("updated MetadataProxy 'mdp-a'"));
  EXPECT_EQ(sim_->Calls("PUT", "/api/v1/md-proxies/00000004-5eed-4000-8000-000000000001"), 1);
  auto same = RunProgram(Ctl(), args, env);
  ASSERT_EQ(same.status, 0) << same.err;
  EXPECT_THAT(same.out, HasSubstr("unchanged MetadataProxy 'mdp-a'"));
  // Neither the new secret nor the seeded one may appear in any output of the three runs.
  for (const auto* r : {&held, &upd, &same}) {
    EXPECT_THAT(r->out + r->err, Not(HasSubstr("e2e-proxy-secret")));
    EXPECT_THAT(r->out + r->err, Not(HasSubstr("seed-secret")));
  }

  // Two objects match the twin's name and edge cluster, so ensure fails with status 1 instead of
  // picking one, and creates nothing.
  auto twins = RunProgram(Ctl(), {"plexa", "ensure-md-proxy", "--display-name", "twin", "--edge-cluster-id", "ec-2",
                                  "--metadata-server-url", "http://10.0.0.7:8775"},
                          env);
  EXPECT_EQ(twins.status, 1);
  EXPECT_THAT(twins.err, HasSubstr("error: found 2 MetadataProxy object(s)"));
  EXPECT_EQ(sim_->Calls("POST", "/api/v1/md-proxies"), 0);
  // Sessions are closed even after the failed run.
  EXPECT_EQ(sim_->Stats()["sessions"]["open"], 0);
}

}  // namespace
}  // namespace e2e
