// The network manager simulator as the Plexa-V tests start it: users and seed
// objects from a configuration file in a private directory.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/plexa_sim.h"

namespace plexavtest {

inline constexpr const char* kUser = "netadmin";
inline constexpr const char* kPassword = "Plexa-pw-for-tests-1";

// Seeds of the V variant: one scope with two clusters, one switch, a registration.
inline constexpr const char* kSeeds = R"(
dravonConfig: {ipAddress: 10.0.0.10, userName: admin@dravon.local, certificateThumbprint: "AA:BB:CC", assignRoleToUser: true, pluginDownloadPort: "443"}
vdnScopes:
  - objectId: vdnscope-1
    name: tz-overlay
    revision: 2
    type: {typeName: VdnScope}
    clusters:
      - cluster:
          - cluster: {objectId: domain-c7, name: Cluster1, scope: {id: datacenter-2, name: DC1}}
          - cluster: {objectId: domain-c8, name: Cluster2}
    virtualWireCount: 12
    controlPlaneMode: UNICAST_MODE
vdnSwitches: [{switch: {objectId: dvs-21, name: dvs-main}, mtu: 1600, teaming: FAILOVER_ORDER}]
)";

// Starts plexa-sim (variant 't' or 'v') with the user above and `seeds` (YAML),
// listening on `listen`.
inline std::unique_ptr<testsupport::PlexaSim> StartSim(char variant, const std::string& seeds,
                                                       const std::string& listen = "127.0.0.1:0",
                                                       int generate = 0) {
  static int counter = 0;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("plexav-test-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
  std::filesystem::create_directories(dir);
  testsupport::PlexaSimOptions opts;
  opts.variant = std::string(1, variant);
  opts.users = {{kUser, kPassword}};
  opts.listen = listen;
  opts.generate = generate;
  if (!seeds.empty()) {
    opts.seed_file = (dir / "seeds.yaml").string();
    std::ofstream(opts.seed_file) << seeds;
  }
  return std::make_unique<testsupport::PlexaSim>(opts);
}

}  // namespace plexavtest
