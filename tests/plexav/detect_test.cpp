// Variant detection and the Plexa discover function against both variants of the
// simulator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <variant>

#include "discovery/discovery.h"
#include "sim.h"
#include "startup/initializers.h"
#include "support/env_guard.h"
#include "utils/plexa_detect.h"

namespace plexavtest {
namespace {

using testing::HasSubstr;

base::Result<std::string> Detect(const testsupport::PlexaSim& sim, const std::string& host,
                                 const std::string& password = kPassword) {
  testsupport::EnvGuard ca("SSL_CERT_FILE", sim.ca_file());
  return utils::DetectPlexaType(host, kUser, password, nullptr, false);
}

TEST(DetectPlexaType, TellsTheVariantsApart) {
  auto t = StartSim('t', "");
  auto v = StartSim('v', "");
  ASSERT_TRUE(t->ok()) << t->error();
  ASSERT_TRUE(v->ok()) << v->error();
  struct Case {
    const testsupport::PlexaSim* sim;
    std::string password, want;
  } cases[] = {
      {t.get(), kPassword, "plexat"},
      {v.get(), kPassword, "plexav"},
      {t.get(), "wrong", "plexav"},  // a refusing Plexa-T manager reads as Plexa-V
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want + " " + c.sim->base_url());
    auto kind = Detect(*c.sim, c.sim->base_url(), c.password);
    ASSERT_TRUE(kind.has_value()) << kind.error().message();
    EXPECT_EQ(*kind, c.want);
  }
  // Each detection: the reachability probe, then the authenticated GET.
  EXPECT_EQ(t->Calls("GET", "/api/v1/node"), 4);
  EXPECT_EQ(v->Calls("GET", "/api/v1/node"), 2);
}

TEST(DetectPlexaType, AddressForms) {
  // Port 443 on its own loopback address: no port in the address.
  auto plain = StartSim('t', "", "auto");
  ASSERT_TRUE(plain->ok()) << plain->error();
  ASSERT_EQ(plain->port(), 443);
  auto kind = Detect(*plain, plain->host());
  ASSERT_TRUE(kind.has_value()) << kind.error().message();
  EXPECT_EQ(*kind, "plexat");
  auto last = plain->LastRequest("GET", "/api/v1/node");
  EXPECT_EQ(last["auth"], "basic");

  auto six = StartSim('v', "", "[::1]:0");
  ASSERT_TRUE(six->ok()) << six->error();
  kind = Detect(*six, "https://[::1]:" + std::to_string(six->port()) + "/some/path");
  ASSERT_TRUE(kind.has_value()) << kind.error().message();
  EXPECT_EQ(*kind, "plexav");

  auto no_scheme = Detect(*six, "localhost:" + std::to_string(six->port()));
  ASSERT_FALSE(no_scheme.has_value());
  EXPECT_THAT(no_scheme.error().message(), HasSubstr("failed to detect Plexa type for host at localhost:"));
  EXPECT_THAT(no_scheme.error().message(), HasSubstr("write \"https://localhost:"));

  auto closed = Detect(*six, "https://127.0.0.1:1");
  EXPECT_FALSE(closed.has_value());
}

class DiscoverPlexa : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    init_ = startup::RunInitializers();
    sim_ = StartSim('v', kSeeds).release();
  }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }
  void SetUp() override {
    ASSERT_FALSE(init_) << init_.message();
    ASSERT_TRUE(sim_->ok()) << sim_->error();
  }
  common::Authentication Auth() const {
    common::Authentication a;
    a.Hostname = sim_->base_url();
    a.Username = kUser;
    a.Password = kPassword;
    a.TrustedCertificate = sim_->ca_pem();
    return a;
  }
  static inline base::Error init_;
  static inline testsupport::PlexaSim* sim_ = nullptr;
};

TEST_F(DiscoverPlexa, DetectsThenDiscovers) {
  for (const std::string kind : {"plexa", "PLEXA", "plexav"}) {
    SCOPED_TRACE(kind);
    auto auth = Auth();
    auto fn = discovery::GetDiscoverFunc(kind);
    ASSERT_TRUE(fn.has_value()) << fn.error().message();
    auto [found, err] = (*fn)(&auth, kind);
    ASSERT_FALSE(err) << err.message();
    ASSERT_TRUE(found.has_value());
    const auto* d = std::get_if<plexav::Discovery>(&*found);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->VDNScopes.size(), 1u);
    EXPECT_THAT(discovery::Summary(*found), HasSubstr("plexav: 1 VDN scopes, 1 VDN switches"));
  }
}

TEST_F(DiscoverPlexa, KindsAreComparedExactly) {
  auto auth = Auth();
  for (const std::string kind : {"PlexaT", "PLEXAV", "Plexa", "dravon"}) {
    SCOPED_TRACE(kind);
    auto [found, err] = discovery::DiscoverPlexa(&auth, kind);
    EXPECT_FALSE(found.has_value());
    EXPECT_EQ(err.message(), "unknown or unsupported Plexa discovery kind: '" + kind + "'");
  }
  // No function for "" or an unknown kind; "" keeps its condition type.
  for (const std::string kind : {"", "nope", "plexaT"}) {
    auto fn = discovery::GetDiscoverFunc(kind);
    ASSERT_FALSE(fn.has_value());
    EXPECT_EQ(fn.error().message(), "unknown or unsupported Plexa discovery kind: '" + kind + "'");
    EXPECT_EQ(discovery::GetConditionType(kind), "Discovery");
  }
  EXPECT_EQ(discovery::GetConditionType("PLEXA"), "PlexaDiscovery");
  EXPECT_EQ(discovery::GetConditionType("plexat"), "PlexaTDiscovery");
  EXPECT_EQ(discovery::GetConditionType("Dravon"), "DravonDiscovery");
  EXPECT_EQ(discovery::DefaultGroupVersionKind().Kind, "Discovery");
  EXPECT_EQ(discovery::DefaultGroupVersionKind().Version, "v1alpha1");
}

}  // namespace
}  // namespace plexavtest
