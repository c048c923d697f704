// orvikctl run as a process against the manager simulator: its output, errors and
// exit statuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e.h"
#include "si/sim_topology.h"
#include "support/paths.h"

namespace e2e {
namespace {

std::string Ctl() { return testsupport::BinDir() + "/orvikctl"; }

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

std::vector<std::string> Keys(const nlohmann::ordered_json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

std::vector<std::string> Morefs(const nlohmann::ordered_json& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s["moref"]);
  return out;
}

TEST_F(Orvikctl, Overview) {
  auto r = RunProgram(Ctl(), {"overview"}, Env());
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(EndsWith(r.out, "}\n"));
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);  // one line
  auto j = nlohmann::ordered_json::parse(r.out);
  EXPECT_THAT(Keys(j), testing::ElementsAre("certificate", "serviceInstances", "clusters", "datacenters", "datastores",
                                            "hosts", "resourcePools", "networks", "switches", "templates", "folders",
                                            "vapps", "vms"));
  EXPECT_THAT(Morefs(j["vms"]), testing::ElementsAre("vm-20"));
  EXPECT_THAT(Morefs(j["templates"]), testing::UnorderedElementsAre("vm-21", "vm-22"));
  EXPECT_THAT(Morefs(j["datastores"]), testing::ElementsAre("datastore-30", "datastore-31", "datastore-32"));
  EXPECT_THAT(Morefs(j["resourcePools"]), testing::ElementsAre("resgroup-14", "resgroup-15"));
  EXPECT_EQ(j["vms"][0]["host"][0]["moref"], "host-11");
  EXPECT_EQ(j["hosts"][0]["parent"]["moref"], "domain-c10");
  EXPECT_THAT(r.err, testing::HasSubstr("successfully determined VM reference 'vm-20'"));
  EXPECT_THAT(r.err, testing::HasSubstr("terminated session"));
  EXPECT_THAT(r.err, testing::Not(testing::HasSubstr(sitest::kSimPassword)));

  auto legacy = RunProgram(Ctl(), {"overview", "--legacy"}, Env());
  ASSERT_EQ(legacy.status, 0) << legacy.err;
  auto l = nlohmann::ordered_json::parse(legacy.out);
  ASSERT_TRUE(l["vms"].contains("_order"));
  const std::string key = l["vms"]["_order"][0];
  EXPECT_TRUE(EndsWith(key, ":vm-20")) << key;
  EXPECT_EQ(l["vms"][key]["moref"], "vm-20");
}

TEST_F(Orvikctl, OverviewWithoutManagementVM) {
  auto env = Env();
  env["KESTRUM_VM_UUID"] = "not-a-uuid";
  env["KESTRUM_VM_UUID_PATH"] = dir_ + "/missing";
  auto r = RunProgram(Ctl(), {"overview"}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  auto j = nlohmann::ordered_json::parse(r.out);
  EXPECT_FALSE(j.contains("vapps"));
  EXPECT_FALSE(j.contains("vms"));
  EXPECT_EQ(j["hosts"].size(), 2u);
}

TEST_F(Orvikctl, Failures) {
  auto bad = RunProgram(Ctl(), {"overview"}, Env("wrong-pw-55"));
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_THAT(bad.err, testing::HasSubstr("error: ServerFaultCode: Cannot complete login"));
  EXPECT_THAT(bad.err, testing::Not(testing::HasSubstr("wrong-pw-55")));
  auto env = Env();
  env["insecure"] = "maybe";
  auto insecure = RunProgram(Ctl(), {"inventory"}, env);
  EXPECT_EQ(insecure.status, 1);
  EXPECT_THAT(insecure.err, testing::HasSubstr("error: could not convert the insecure: maybe to bool"));
  env = Env();
  env.erase("hostname");
  auto nohost = RunProgram(Ctl(), {"overview"}, env);
  EXPECT_EQ(nohost.status, 1);
  EXPECT_THAT(nohost.err, testing::HasSubstr("error: the environment variable hostname is not set"));
  env = Env();
  env.erase("SSL_CERT_FILE");  // the simulator's CA is not trusted
  env.erase("insecure");       // and unset means the certificate is checked
  auto untrusted = RunProgram(Ctl(), {"overview"}, env);
  EXPECT_EQ(untrusted.status, 1);
  EXPECT_THAT(untrusted.err, testing::HasSubstr("TLS validation error while connecting to"));
}

TEST_F(Orvikctl, InventoryCountsAndJSON) {
  auto r = RunProgram(Ctl(), {"inventory"}, Env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, testing::StartsWith("KIND"));
  EXPECT_THAT(r.out, testing::ContainsRegex("\nVirtualMachine +4\n"));
  EXPECT_THAT(r.out, testing::ContainsRegex("\nHostSystem +2\n"));
  EXPECT_THAT(r.out, testing::ContainsRegex("\nDistributedVirtualPortgroup +3\n"));
  EXPECT_THAT(r.out, testing::ContainsRegex("\nStoragePod +0\n"));
  auto j = RunProgram(Ctl(), {"inventory", "--json"}, Env());
  ASSERT_EQ(j.status, 0) << j.err;
  auto ov = nlohmann::ordered_json::parse(j.out);
  EXPECT_EQ(ov["vms"].size() + ov["templates"].size(), 4u);
  EXPECT_EQ(ov["datastores"][1]["stats"]["version"], "4.1");
}

TEST_F(Orvikctl, InventoryWatch) {
  Outcome r;
  std::atomic<bool> done{false};
  std::thread t([&] {
    r = RunProgram(Ctl(), {"inventory", "--watch", "1"}, Env());
    done = true;
  });
  // Change an object until the watching command has seen a batch and ended.
  for (int i = 0; i < 40 && !done; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    sitest::PostHook(*sim_, "/_sim/inventory",
                     {{"op", "change"}, {"id", "vm-23"}, {"props", {{"name", "renamed-" + std::to_string(i)}}}});
  }
  t.join();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, testing::HasSubstr("--- round 1 (version "));
  EXPECT_THAT(r.out, testing::HasSubstr("modify VirtualMachine:vm-23 name\n"));
}

TEST_F(Orvikctl, PortgroupCreate) {
  auto r = RunProgram(Ctl(), {"portgroup", "create", "dvs1", "storage", "--vlan", "100-110,200"}, Env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, testing::MatchesRegex("dvportgroup-[0-9]+\n"));
  auto again = RunProgram(Ctl(), {"portgroup", "create", "dvs-40", "STORAGE"}, Env());
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, r.out);
  EXPECT_THAT(again.err, testing::HasSubstr("already exists"));
  auto missing = RunProgram(Ctl(), {"portgroup", "create", "nope", "x"}, Env());
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, testing::HasSubstr("error: distributed switch \"nope\" not found"));
}

TEST(OrvikctlCommandLine, BadLinesExitTwo) {
  const std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"}, {"HOME", testing::TempDir()}};
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, "error: a command is required"},
      {{"frobnicate"}, "error: unknown command \"frobnicate\" for \"orvikctl\""},
      {{"portgroup"}, "error: \"portgroup\" needs a subcommand"},
      {{"overview", "extra"}, "error: unexpected argument \"extra\""},
      {{"overview", "--json"}, "error: unknown option: --json"},
      {{"inventory", "--watch", "x"}, "--watch needs a number of rounds"},
      {{"inventory", "--watch"}, "option --watch needs a value"},
      {{"portgroup", "create", "only-one"}, "error: expected SWITCH and NAME"},
      {{"portgroup", "create", "s", "n", "--vlan", "5000"}, "bad VLAN \"5000\""},
      {{"portgroup", "create", "s", "n", "--vlan", "20-10"}, "bad VLAN range \"20-10\""},
      {{"-nosuchflag", "overview"}, "flag provided but not defined: -nosuchflag"},
  };
  for (const auto& c : cases) {
    auto r = RunProgram(Ctl(), c.args, env);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(c.args) << r.err;
    EXPECT_THAT(r.err, testing::HasSubstr(c.err)) << testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "");
  }
}

TEST(OrvikctlCommandLine, Help) {
  const std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"}, {"HOME", testing::TempDir()}};
  auto top = RunProgram(Ctl(), {"--help"}, env);
  EXPECT_EQ(top.status, 0);
  EXPECT_THAT(top.out, testing::HasSubstr("portgroup create"));
  EXPECT_THAT(top.out, testing::HasSubstr("-kubeconfig"));
  struct Case {
    std::vector<std::string> args;
    std::string usage;
  } cases[] = {
      {{"overview", "--help"}, "Usage: orvikctl overview [--legacy]"},
      {{"inventory", "-h"}, "Usage: orvikctl inventory [--json] [--watch N]"},
      {{"portgroup", "create", "--help"}, "Usage: orvikctl portgroup create SWITCH NAME"},
      {{"-kubeconfig", "/nonexistent", "overview", "--help"}, "Usage: orvikctl overview"},
  };
  for (const auto& c : cases) {
    auto r = RunProgram(Ctl(), c.args, env);
    EXPECT_EQ(r.status, 0) << testing::PrintToString(c.args);
    EXPECT_THAT(r.out, testing::StartsWith(c.usage));
    EXPECT_THAT(r.out, testing::HasSubstr("hostname"));
    // Help is answered before start-up looks for a cluster, so nothing is logged.
    EXPECT_EQ(r.err, "") << testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace e2e
