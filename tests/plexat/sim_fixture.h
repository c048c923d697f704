// A Plexa-T simulator with a seed of every kind, and a client of it.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "pki/certificates.h"
#include "plexat/plexat.h"
#include "support/plexa_sim.h"
#include "support/log_capture.h"

namespace plexattest {

inline constexpr const char* kUser = "admin";
inline constexpr const char* kPassword = "Pw-for-plexat-tests";

// Ids the simulator gives seeds without one.
inline std::string SeedID(int kind, int pos) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "0000000%d-5eed-4000-8000-%012d", kind, pos);
  return buf;
}

inline constexpr const char* kSeed = R"(
transportZones:
  - {display_name: tz-o1, transport_type: OVERLAY}
  - {display_name: tz-v1, transport_type: VLAN}
  - {display_name: tz-o2, transport_type: OVERLAY}
logicalRouters:
  - {display_name: t0, router_type: TIER0}
  - {display_name: t1, router_type: TIER1}
  - display_name: gw
    router_type: TIER0
    tags: [{scope: policyPath, tag: /infra/tier-0s/edge}]
    _links: [{action: GET, href: /old, rel: GetTier0}]
  - {display_name: gw2, router_type: TIER1, tags: [{scope: policyPath, tag: plain}]}
dhcpProfiles:
  - {display_name: dhcp-a, edge_cluster_id: ec-1, tags: [{scope: deploy, tag: KESTRUM-ID}]}
mdProxies:
  - {display_name: mdp-a, edge_cluster_id: ec-1, metadata_server_url: "http://10.0.0.5:8775", secret: seed-secret-a}
  - {display_name: mdp-b, edge_cluster_id: ec-2, metadata_server_url: "http://10.0.0.6:8775", secret: seed-secret-b}
  - {display_name: mdp-b, edge_cluster_id: ec-2, metadata_server_url: "http://10.0.0.6:8775"}
)";

using testsupport::LogCapture;

class SimTest : public testing::Test {
 protected:
  void Start(testsupport::PlexaSimOptions o = {}) {
    o.users = {{kUser, kPassword}};
    if (o.seed_file.empty() && o.generate == 0) {
      seed_dir_ = testing::TempDir() + "plexat-seed-" + std::to_string(::getpid()) + ".yaml";
      std::ofstream(seed_dir_) << kSeed;
      o.seed_file = seed_dir_;
    }
    sim_ = std::make_unique<testsupport::PlexaSim>(o);
    ASSERT_TRUE(sim_->ok()) << sim_->error();
    auto ca = pki::PEMToCertificate(sim_->ca_pem());
    ASSERT_TRUE(ca) << ca.error().message();
    ca_ = *ca;
  }
  std::string Host() const { return "https://" + sim_->host_port(); }
  base::Result<std::unique_ptr<plexat::Client>> Connect(const std::string& host = "",
                                                        const std::string& password = kPassword) {
    return plexat::NewClient(ctx_, host.empty() ? Host() : host, kUser, password, ca_, {false});
  }
  std::unique_ptr<plexat::Client> MustConnect() {
    auto c = Connect();
    EXPECT_TRUE(c) << c.error().message();
    return c ? std::move(*c) : nullptr;
  }

  base::Context ctx_ = base::Context::Background();
  std::string seed_dir_;
  std::unique_ptr<testsupport::PlexaSim> sim_;
  utils::Certificate ca_;
};

}  // namespace plexattest
