// orvikctl run as a process against the manager simulator: its output, errors and
// exit statuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e.h"
#include "orvikctl.h"
#include "pty.h"
#include "si/sim_topology.h"
#include "support/paths.h"

namespace e2e {
namespace {

// End-to-end tests run the orvikctl binary as a child process against the manager simulator held
// by the Orvikctl fixture, and check its standard output, standard error and exit status. Fixture
// tests take connection settings from Env(), whose optional argument replaces the password to
// force a login failure; OrvikctlCommandLine tests pass only PATH and HOME, so nothing can
// connect. Exit status 0 means success, 1 a failure at run time and 2 a bad command line. Keys and
// Morefs turn parsed JSON into string lists for gmock matchers; Keys relies on ordered_json
// keeping keys in the order orvikctl printed them, so ElementsAre checks that order.
std::vector<std::string> Keys(const nlohmann::ordered_json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

// Collects the moref of each element of a JSON array; each element is expected to be an object
// with a string moref, as the simulator's object summaries are.
std::vector<std::string> Morefs(const nlohmann::ordered_json& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s["moref"]);
  return out;
}

// Checks the default piped overview: one compact JSON line with sections in a fixed order and the
// simulator's known objects, then that --verbose changes only standard error and --legacy keys VMs
// by a compound string.
TEST_F(Orvikctl, Overview) {
  auto r = RunProgram(Ctl(), {"overview"}, Env());
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(EndsWith(r.out, "}\n"));
  // The only newline is the last character, so piped output is compact; a terminal gets indented
  // JSON instead, as OnATerminal checks.
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);  // one line
  auto j = nlohmann::ordered_json::parse(r.out);
  EXPECT_THAT(Keys(j), testing::ElementsAre("certificate", "serviceInstances", "clusters", "datacenters", "datastores",
                                            "hosts", "resourcePools", "networks", "switches", "templates", "folders",
                                            "vapps", "vms"));
  // vm-20 is the one ordinary VM; vm-21 and vm-22 are templates whose order is not fixed, hence
  // UnorderedElementsAre.
  EXPECT_THAT(Morefs(j["vms"]), testing::ElementsAre("vm-20"));
  EXPECT_THAT(Morefs(j["templates"]), testing::UnorderedElementsAre("vm-21", "vm-22"));
  EXPECT_THAT(Morefs(j["datastores"]), testing::ElementsAre("datastore-30", "datastore-31", "datastore-32"));
  EXPECT_THAT(Morefs(j["resourcePools"]), testing::ElementsAre("resgroup-14", "resgroup-15"));
  // host is an array of references; the VM's host host-11 has the cluster domain-c10 as its
  // parent.
  EXPECT_EQ(j["vms"][0]["host"][0]["moref"], "host-11");
  EXPECT_EQ(j["hosts"][0]["parent"]["moref"], "domain-c10");
  // Quiet when things go well: the library's info lines come with --verbose only;
  // what is left is the warning about this topology (its vApp holds templates).
  EXPECT_EQ(r.err.find("level=info"), std::string::npos) << r.err;
  // Exactly one newline means standard error holds only the single warning line checked next.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_THAT(r.err, testing::HasSubstr("level=warning msg=\"2 powered off VMs in VirtualApp 'orvik'"));
  auto verbose = RunProgram(Ctl(), {"overview", "--verbose"}, Env());
  ASSERT_EQ(verbose.status, 0) << verbose.err;
  // Verbose mode must not change the document, byte for byte.
  EXPECT_EQ(verbose.out, r.out);
  EXPECT_THAT(verbose.err, testing::HasSubstr("successfully determined VM reference 'vm-20'"));
  EXPECT_THAT(verbose.err, testing::HasSubstr("terminated session"));
  // Verbose logs must never echo the simulator password, nor mention a Kubernetes cluster the
  // command does not use.
  EXPECT_THAT(verbose.err, testing::Not(testing::HasSubstr(sitest::kSimPassword)));
  EXPECT_THAT(verbose.err, testing::Not(testing::HasSubstr("k8s")));

  auto legacy = RunProgram(Ctl(), {"overview", "--legacy"}, Env());
  ASSERT_EQ(legacy.status, 0) << legacy.err;
  auto l = nlohmann::ordered_json::parse(legacy.out);
  // In --legacy form vms is an object keyed by strings ending in ":vm-<id>", with the key order
  // kept in an _order array.
  ASSERT_TRUE(l["vms"].contains("_order"));
  const std::string key = l["vms"]["_order"][0];
  EXPECT_TRUE(EndsWith(key, ":vm-20")) << key;
  EXPECT_EQ(l["vms"][key]["moref"], "vm-20");
}

// Makes the management VM impossible to find, through both an unparseable UUID in the variable and
// a UUID path to a file that does not exist; the command still exits 0 but leaves out the vapps
// and vms sections.
TEST_F(Orvikctl, OverviewWithoutManagementVM) {
  auto env = Env();
  env["KESTRUM_VM_UUID"] = "not-a-uuid";
  env["KESTRUM_VM_UUID_PATH"] = dir_ + "/missing";
  auto r = RunProgram(Ctl(), {"overview"}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  // The discovery looks for the VM twice; the warning is written once.
  const std::string warning = "no VM BIOS UUID is available";
  EXPECT_THAT(r.err, testing::HasSubstr("level=warning msg=\"" + warning));
  // find equal to rfind means the warning text occurs exactly once in the output.
  EXPECT_EQ(r.err.find(warning), r.err.rfind(warning)) << r.err;
  EXPECT_EQ(r.err.find("level=info"), std::string::npos) << r.err;
  auto j = nlohmann::ordered_json::parse(r.out);
  EXPECT_FALSE(j.contains("vapps"));
  EXPECT_FALSE(j.contains("vms"));
  // Hosts are still listed without the management VM; the simulator has two.
  EXPECT_EQ(j["hosts"].size(), 2u);
}

// Each runtime failure exits 1 with an "error:" line; a rejected password must not appear on
// standard error.
TEST_F(Orvikctl, Failures) {
  auto bad = RunProgram(Ctl(), {"overview"}, Env("wrong-pw-55"));
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_THAT(bad.err, testing::HasSubstr("error: ServerFaultCode: Cannot complete login"));
  EXPECT_THAT(bad.err, testing::Not(testing::HasSubstr("wrong-pw-55")));
  auto env = Env();
  // insecure is parsed as a boolean, so a value like "maybe" fails before any connection.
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

// By default inventory prints a KIND table of object counts with nothing on standard error; kinds
// with no objects, such as StoragePod, still get a row with 0.
TEST_F(Orvikctl, InventoryCountsAndJSON) {
  auto r = RunProgram(Ctl(), {"inventory"}, Env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");  // no word about a Kubernetes cluster it does not use, nor info lines
  EXPECT_THAT(r.out, testing::StartsWith("KIND"));
  EXPECT_THAT(r.out, testing::ContainsRegex("\nVirtualMachine +4\n"));
  EXPECT_THAT(r.out, testing::ContainsRegex("\nHostSystem +2\n"));
  EXPECT_THAT(r.out, testing::ContainsRegex("\nDistributedVirtualPortgroup +3\n"));
  EXPECT_THAT(r.out, testing::ContainsRegex("\nStoragePod +0\n"));
  // --json is -o json; a pipe gets one line.
  for (const auto& args : {std::vector<std::string>{"inventory", "--json"}, {"inventory", "-o", "json"}}) {
    auto j = RunProgram(Ctl(), args, Env());
    ASSERT_EQ(j.status, 0) << j.err;
    EXPECT_EQ(j.out.find('\n'), j.out.size() - 1);
    auto ov = nlohmann::ordered_json::parse(j.out);
    // The table's four VirtualMachine objects are split in JSON between vms and templates, so
    // their sizes add up to 4.
    EXPECT_EQ(ov["vms"].size() + ov["templates"].size(), 4u);
    EXPECT_EQ(ov["datastores"][1]["stats"]["version"], "4.1");
  }
  auto y = RunProgram(Ctl(), {"inventory", "-o", "yaml"}, Env());
  ASSERT_EQ(y.status, 0) << y.err;
  EXPECT_THAT(y.out, testing::HasSubstr("\ndatastores:\n"));
  // The quoted "4.1" shows YAML output keeps the version a string rather than a number.
  EXPECT_THAT(y.out, testing::ContainsRegex("\n +version: \"4.1\"\n"));
}

// On a terminal: JSON indented, log lines in the short form, still nothing but
// warnings, each once.
TEST_F(Orvikctl, OnATerminal) {
  // On a pseudo-terminal standard output and error share one stream, so r.out holds the warning
  // followed by the document, with "\r\n" line ends, and there is no separate err to report.
  auto r = RunInPty(Ctl(), {"overview"}, Env());
  ASSERT_EQ(r.status, 0) << r.out;
  // The topology's one warning, in the short coloured form, then the document.
  const std::size_t doc = r.out.find("\r\n{\r\n  \"certificate\": {\r\n    \"");
  ASSERT_NE(doc, std::string::npos) << r.out;
  // MatchesRegex must match the whole prefix before the document: the yellow WARN tag, a bracketed
  // number, then the topology warning.
  EXPECT_THAT(r.out.substr(0, doc), testing::MatchesRegex("\x1b\\[33mWARN\x1b\\[0m\\[[0-9]+\\] 2 powered off VMs .*"));
  EXPECT_THAT(r.out, testing::HasSubstr("\r\n  \"vms\": [\r\n    {\r\n      \""));
  // Skips the "\r\n" before the brace and strips carriage returns so the indented text parses and
  // can be compared value for value with the piped output.
  std::string json = r.out.substr(doc + 2);
  json.erase(std::remove(json.begin(), json.end(), '\r'), json.end());
  auto piped = RunProgram(Ctl(), {"overview"}, Env());
  EXPECT_EQ(nlohmann::ordered_json::parse(json), nlohmann::ordered_json::parse(piped.out));

  auto env = Env();
  env["KESTRUM_VM_UUID"] = "not-a-uuid";
  env["KESTRUM_VM_UUID_PATH"] = dir_ + "/missing";
  // Without a management VM the BIOS UUID warning appears once, in short form, and there are no
  // INFO lines.
  auto warned = RunInPty(Ctl(), {"overview"}, env);
  ASSERT_EQ(warned.status, 0) << warned.out;
  const std::string warning = "] no VM BIOS UUID is available";
  EXPECT_THAT(warned.out, testing::HasSubstr("WARN\x1b[0m["));
  EXPECT_THAT(warned.out, testing::HasSubstr(warning));
  EXPECT_EQ(warned.out.find(warning), warned.out.rfind(warning));
  EXPECT_THAT(warned.out, testing::Not(testing::HasSubstr("INFO")));
  // --verbose placed before the command also turns on INFO lines.
  auto verbose = RunInPty(Ctl(), {"--verbose", "overview"}, env);
  EXPECT_THAT(verbose.out, testing::HasSubstr("INFO"));
}

// Runs inventory --watch 1 on a thread while the main thread renames vm-23 through the simulator
// hook every 250 ms, up to 40 times (about 10 seconds), so a change arrives whenever the watch
// starts listening.
TEST_F(Orvikctl, InventoryWatch) {
  Outcome r;
  std::atomic<bool> done{false};
  std::thread t([&] {
    // r is written only on the thread and read only after join, which orders the write before the
    // read; done stops the renaming loop once the process has exited.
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
  // The one round must report vm-23's name as modified.
  EXPECT_THAT(r.out, testing::HasSubstr("modify VirtualMachine:vm-23 name\n"));
}

// Creates a portgroup, then runs again with dvs-40 and the name in upper case; the same moref on
// output and an "already exists" log show that the second run found the first one instead of
// creating another.
TEST_F(Orvikctl, PortgroupCreate) {
  // --vlan takes a list of single ids and ranges, here 100-110 and 200.
  auto r = RunProgram(Ctl(), {"portgroup", "create", "dvs1", "storage", "--vlan", "100-110,200"}, Env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, testing::MatchesRegex("dvportgroup-[0-9]+\n"));
  auto again = RunProgram(Ctl(), {"portgroup", "create", "dvs-40", "STORAGE", "--verbose"}, Env());
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, r.out);
  EXPECT_THAT(again.err, testing::HasSubstr("already exists"));
  auto missing = RunProgram(Ctl(), {"portgroup", "create", "nope", "x"}, Env());
  EXPECT_EQ(missing.status, 1);
  // An unknown switch is a runtime failure, status 1, not a usage error.
  EXPECT_THAT(missing.err, testing::HasSubstr("error: distributed switch \"nope\" not found"));
}

// Each bad command line must exit 2 with its error on standard error and nothing on standard
// output; the environment holds no connection settings, so a run that got past parsing would fail
// with status 1 instead.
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
      {{"overview", "--xml"}, "error: unknown option: --xml"},
      {{"overview", "-o", "xml"}, "error: unknown output format \"xml\": use json or yaml"},
      {{"overview", "--dot", "-o", "json"}, "error: --dot prints a graph: it takes no -o/--json"},
      {{"library", "items"}, "error: expected LIBRARY"},
      {{"library", "download", "lib"}, "error: expected LIBRARY ITEM [DIR]"},
      {{"library", "upload", "lib", "dir/"}, "error: FILE must name a file"},
      {{"completion", "zsh"}, "error: the one shell supported is bash"},
      {{"inventory", "--watch", "x"}, "--watch needs a number of rounds"},
      {{"inventory", "--watch"}, "option --watch needs a value"},
      {{"portgroup", "create", "only-one"}, "error: expected SWITCH and NAME"},
      {{"portgroup", "create", "s", "n", "--vlan", "5000"}, "bad VLAN \"5000\""},
      {{"portgroup", "create", "s", "n", "--vlan", "20-10"}, "bad VLAN range \"20-10\""},
      {{"-nosuchflag", "overview"}, "flag provided but not defined: -nosuchflag"},
  };
  for (const auto& c : cases) {
    auto r = RunProgram(Ctl(), c.args, env);
    // Prints the arguments of the failing case, since all cases share one loop.
    EXPECT_EQ(r.status, 2) << testing::PrintToString(c.args) << r.err;
    EXPECT_THAT(r.err, testing::HasSubstr(c.err)) << testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "");
  }
}

// A group's --help lists its commands, aligned, on standard output.
TEST(OrvikctlCommandLine, GroupHelp) {
  const std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"}, {"HOME", testing::TempDir()}};
  auto r = RunProgram(Ctl(), {"library", "--help"}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(r.out, testing::HasSubstr("  library ls         List the manager's content libraries\n"));
  EXPECT_THAT(r.out, testing::HasSubstr("  library download   "));
}

// A cluster command without a cluster says so once, as its error.
TEST(OrvikctlCommandLine, ClusterCommandWithoutACluster) {
  const std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"}, {"HOME", testing::TempDir()}};
  // Each cluster command, given no kubeconfig, fails with status 1 and one error line that names
  // the -kubeconfig flag.
  for (const char* cmd : {"status", "validate", "neutron"}) {
    auto r = RunProgram(Ctl(), {cmd, "osdeployment/x"}, env);
    EXPECT_EQ(r.status, 1) << cmd;
    EXPECT_THAT(r.err, testing::StartsWith("error: no Kubernetes cluster: "));
    EXPECT_THAT(r.err, testing::EndsWith("(name one with -kubeconfig)\n"));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST(OrvikctlCommandLine, Help) {
  const std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"}, {"HOME", testing::TempDir()}};
  // Top-level help lists nested commands such as portgroup create and the global -kubeconfig flag.
  auto top = RunProgram(Ctl(), {"--help"}, env);
  EXPECT_EQ(top.status, 0);
  EXPECT_THAT(top.out, testing::HasSubstr("portgroup create"));
  EXPECT_THAT(top.out, testing::HasSubstr("-kubeconfig"));
  struct Case {
    std::vector<std::string> args;
    std::string usage;
  } cases[] = {
      {{"overview", "--help"}, "Usage: orvikctl overview [--legacy]"},
      {{"inventory", "-h"}, "Usage: orvikctl inventory [-o json|yaml] [--watch N]"},
      {{"library", "download", "--help"}, "Usage: orvikctl library download LIBRARY ITEM [DIR] [--force]"},
      {{"--verbose", "library", "ls", "-h"}, "Usage: orvikctl library ls [-o json|yaml]"},
      {{"portgroup", "create", "--help"}, "Usage: orvikctl portgroup create SWITCH NAME"},
      {{"-kubeconfig", "/nonexistent", "overview", "--help"}, "Usage: orvikctl overview"},
  };
  // Each usage text must start the output and mention the hostname variable; global flags before
  // the command, even -kubeconfig naming a missing file, still give help with status 0.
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
