// orvikctl run as a process: where it is, and a manager simulator with the fixed
// topology of the inventory tests and the environment that names it.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "e2e.h"
#include "si/sim_topology.h"
#include "support/paths.h"

namespace e2e {

inline std::string Ctl() { return testsupport::BinDir() + "/orvikctl"; }

class Orvikctl : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = FreshDir();
    sim_ = std::make_unique<testsupport::ManagerSim>(sitest::TopologySim(dir_));
    ASSERT_TRUE(sim_->ok()) << sim_->error();
  }
  std::map<std::string, std::string> Env(const std::string& password = sitest::kSimPassword) const {
    return {{"PATH", "/usr/bin:/bin"},
            {"HOME", dir_},
            {"SSL_CERT_FILE", sim_->ca_file()},
            {"hostname", sim_->host_port()},
            {"username", sitest::kSimUser},
            {"password", password},
            {"insecure", "false"},
            {"KESTRUM_VM_UUID", sitest::kMgmtUUID}};
  }
  std::string dir_;
  std::unique_ptr<testsupport::ManagerSim> sim_;
};

}  // namespace e2e
