// The simulator's inventory as an outside client sees it: curl posts SOAP envelopes
// written by hand, and the answers are read as plain XML.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/manager_sim.h"

namespace {

using nlohmann::json;
using testsupport::ManagerSim;

// One reply: the HTTP code taken from curl's output, the body with that code cut off, and the body
// parsed as XML; status stays 0 if curl produced nothing usable.
struct Answer {
  int status = 0;
  std::string body;
  pugi::xml_document doc;
  // The METHODResponse (or Fault) element.
  pugi::xml_node Result() const { return doc.first_child().first_child().first_child(); }
  // The xsi:type of the first element in the fault's detail, which names the fault; empty when
  // there is no such element.
  std::string FaultName() const {
    return Result().child("detail").first_child().attribute("xsi:type").value();
  }
};

// One SOAP call through curl, with its own cookie jar file per session.
class CurlSession {
 public:
  // The jar lives beside the simulator's data directory and is named per session, so sessions with
  // different names keep separate cookies.
  CurlSession(const ManagerSim& sim, std::string name) : sim_(sim), jar_(sim.data_dir() + "/../jar-" + name) {}

  // Builds an envelope whose body element is the method, with _this as the target object and args
  // appended as raw XML, writes it to a file next to the jar and posts it with curl. The jar is
  // read and written on every call, so the cookie set by Login carries the session to later calls.
  std::unique_ptr<Answer> Call(const std::string& method, const std::string& this_type, const std::string& this_value,
                               const std::string& args = "") {
    const std::string body =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<soapenv:Envelope "
        "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><soapenv:Body><" + method +
        " xmlns=\"urn:cirq25\"><_this type=\"" + this_type + "\">" + this_value + "</_this>" + args + "</" + method +
        "></soapenv:Body></soapenv:Envelope>";
    const std::string file = jar_ + ".req";
    std::ofstream(file) << body;
    // -w prints a newline and the HTTP code after the body; both are split off below.
    const std::string cmd = "curl -s --cacert '" + sim_.ca_file() + "' -b '" + jar_ + "' -c '" + jar_ +
                            "' -H 'Content-Type: text/xml; charset=\"utf-8\"' -H 'SOAPAction: urn:cirq25/6.7' "
                            "--data-binary @'" + file + "' -w '\\n%{http_code}' '" + sim_.base_url() + "/sdk'";
    auto a = std::make_unique<Answer>();
    FILE* p = popen(cmd.c_str(), "r");
    // If curl cannot be started, the answer stays empty with status 0.
    if (p == nullptr) return a;
    char buf[65536];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) a->body.append(buf, n);
    pclose(p);
    auto nl = a->body.rfind('\n');
    if (nl == std::string::npos) return a;
    a->status = std::atoi(a->body.c_str() + nl + 1);
    a->body.resize(nl);
    // A parse failure leaves the document empty, so Result() yields empty nodes and the checks
    // fail on their values.
    a->doc.load_string(a->body.c_str());
    return a;
  }

  // The credentials match the user configured for every simulator in this file.
  bool Login() {
    return Call("Login", "SessionManager", "SessionManager", "<userName>u</userName><password>p</password>")->status ==
           200;
  }

 private:
  const ManagerSim& sim_;
  std::string jar_;
};

// Runs curl with the given arguments and returns what it wrote to standard output, or an empty
// string if it could not be started.
std::string Curl(const std::string& args) {
  std::string out;
  FILE* p = popen(("curl -s " + args).c_str(), "r");
  char buf[4096];
  std::size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (p) pclose(p);
  return out;
}

class InventorySimTest : public testing::Test {
 protected:
  // One simulator, with an inventory scale of 300, is started for the whole suite and shared by
  // every test in it.
  static void SetUpTestSuite() {
    sim_ = new ManagerSim({.users = {{"u", "p"}}, .extra_args = {"--inventory-scale", "300"}});
  }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }
  // If the simulator failed to start, each test stops at once and shows its error text.
  void SetUp() override { ASSERT_TRUE(sim_->ok()) << sim_->error(); }
  static ManagerSim* sim_;
};
ManagerSim* InventorySimTest::sim_ = nullptr;

TEST_F(InventorySimTest, FaultsOfTheWireFormat) {
  CurlSession s(*sim_, "faults");
  // Before Login the jar holds no session cookie, so the call is refused with a NotAuthenticated
  // fault.
  auto anon = s.Call("CreatePropertyCollector", "PropertyCollector", "propertyCollector");
  EXPECT_EQ(anon->status, 500);
  EXPECT_EQ(anon->FaultName(), "NotAuthenticated");
  ASSERT_TRUE(s.Login());

  struct Case {
    const char* name;
    std::string method, type, value, args, fault, text;
  };
  // A property set that is valid on its own, so each case fails only for the reason it names.
  const std::string prop = "<propSet><type>VirtualMachine</type><pathSet>name</pathSet></propSet>";
  const Case cases[] = {
      {"unknown _this", "DestroyView", "ContainerView", "session[x]9", "", "ManagedObjectNotFound",
       "The object has already been deleted or has not been completely created"},
      {"filter on an unknown collector", "CreateFilter", "PropertyCollector", "nope",
       "<spec>" + prop + "</spec>", "ManagedObjectNotFound", ""},
      {"selection by an unknown name", "CreateFilter", "PropertyCollector", "propertyCollector",
       "<spec>" + prop + "<objectSet><obj type=\"Folder\">group-d1</obj><selectSet xsi:type=\"SelectionSpec\">"
       "<name>nowhere</name></selectSet></objectSet></spec>",
       "InvalidArgument", "A specified parameter was not correct: spec.objectSet.selectSet.name"},
      {"traversal without a path", "CreateFilter", "PropertyCollector", "propertyCollector",
       "<spec>" + prop + "<objectSet><obj type=\"Folder\">group-d1</obj><selectSet xsi:type=\"TraversalSpec\">"
       "<type>Folder</type></selectSet></objectSet></spec>",
       "InvalidArgument", "A specified parameter was not correct: spec.objectSet.selectSet.path"},
      {"no object set", "CreateFilter", "PropertyCollector", "propertyCollector", "<spec>" + prop + "</spec>",
       "InvalidArgument", "A specified parameter was not correct: spec.objectSet"},
      {"unknown version", "WaitForUpdatesEx", "PropertyCollector", "propertyCollector", "<version>77</version>",
       "InvalidArgument", "A specified parameter was not correct: version"},
      {"unknown method", "ReconfigVM_Task", "VirtualMachine", "vm-1", "", "MethodNotFound", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = s.Call(c.method, c.type, c.value, c.args);
    EXPECT_EQ(a->status, 500) << a->body;
    EXPECT_EQ(a->FaultName(), c.fault) << a->body;
    // The fault text is compared only where the case gives one.
    if (!c.text.empty()) EXPECT_EQ(std::string(a->Result().child_value("faultstring")), c.text);
  }
}

// Selection by traversal rules from the root folder, with a named
// recursion through folders, and properties by supertype.
TEST_F(InventorySimTest, TraversalSelectsAlongPathsAndTypes) {
  CurlSession s(*sim_, "traverse");
  ASSERT_TRUE(s.Login());
  auto pc = s.Call("CreatePropertyCollector", "PropertyCollector", "propertyCollector");
  ASSERT_EQ(pc->status, 200) << pc->body;
  // The new collector's id, used as _this for the filter and the waits.
  const std::string collector = pc->Result().child("returnval").child_value();
  // The root folder is skipped. The "folders" traversal follows childEntity and, through
  // references by name, recurses into itself and into "dcToVm". "dcToVm" goes from a datacenter to
  // its vmFolder and back into "folders".
  const std::string spec =
      "<spec><propSet><type>VirtualMachine</type><pathSet>runtime.host</pathSet></propSet>"
      "<propSet><type>ManagedEntity</type><pathSet>name</pathSet></propSet>"
      "<objectSet><obj type=\"Folder\">group-d1</obj><skip>true</skip>"
      "<selectSet xsi:type=\"TraversalSpec\"><name>folders</name><type>Folder</type><path>childEntity</path>"
      "<skip>false</skip><selectSet xsi:type=\"SelectionSpec\"><name>folders</name></selectSet>"
      "<selectSet xsi:type=\"SelectionSpec\"><name>dcToVm</name></selectSet></selectSet>"
      "<selectSet xsi:type=\"TraversalSpec\"><name>dcToVm</name><type>Datacenter</type><path>vmFolder</path>"
      "<skip>false</skip><selectSet xsi:type=\"SelectionSpec\"><name>folders</name></selectSet></selectSet>"
      "</objectSet></spec><partialUpdates>true</partialUpdates>";
  auto f = s.Call("CreateFilter", "PropertyCollector", collector, spec);
  ASSERT_EQ(f->status, 200) << f->body;

  std::map<std::string, std::map<std::string, std::string>> seen;  // obj -> name -> val text
  std::map<std::string, std::string> types;
  std::string version;
  // Each wait passes the version of the previous answer and returns at once with up to 100
  // objects; the loop ends when an answer is not truncated, with 100 rounds as a bound.
  for (int round = 0; round < 100; ++round) {
    auto w = s.Call("WaitForUpdatesEx", "PropertyCollector", collector,
                    (version.empty() ? "" : "<version>" + version + "</version>") +
                        "<options><maxWaitSeconds>0</maxWaitSeconds><maxObjectUpdates>100</maxObjectUpdates></options>");
    ASSERT_EQ(w->status, 200) << w->body;
    pugi::xml_node rv = w->Result().child("returnval");
    ASSERT_TRUE(rv);
    version = rv.child_value("version");
    for (auto os : rv.child("filterSet").children("objectSet")) {
      EXPECT_STREQ(os.child_value("kind"), "enter");
      std::string id = os.child_value("obj");
      types[id] = os.child("obj").attribute("type").value();
      // Only the xsi:type of each value is kept, which is enough to tell references from strings.
      for (auto ch : os.children("changeSet")) seen[id][ch.child_value("name")] = ch.child("val").attribute("xsi:type").value();
    }
    if (std::string(rv.child_value("truncated")) != "true") break;
  }
  // The datacenter is traversed but, under the skipped root, it is reported only
  // because "ManagedEntity" covers it; the VMs of vApps are not below any folder.
  std::set<std::string> kinds;
  for (const auto& [id, t] : types) kinds.insert(t);
  EXPECT_EQ(kinds, (std::set<std::string>{"Datacenter", "Folder", "VirtualMachine"}));
  // The skipped root contributes no properties, so it is never reported.
  EXPECT_FALSE(seen.count("group-d1"));
  EXPECT_EQ(seen["vm-10"]["runtime.host"], "ManagedObjectReference");
  EXPECT_EQ(seen["vm-10"]["name"], "xsd:string");
  // runtime.host is requested only for VirtualMachine, so a folder carries just its name.
  EXPECT_EQ(seen["group-v3"].count("runtime.host"), 0u);
  EXPECT_FALSE(seen.count("vm-1"));  // the first VMs sit in the vApp
  // The simulator's own count of objects by type, read from the hook endpoint with its bearer
  // token.
  auto counts = json::parse(Curl("--cacert '" + sim_->ca_file() + "' " + "-H 'Authorization: Bearer " + sim_->hook_token() + "' " + sim_->base_url() + "/_sim/inventory"));
  int vms = counts["types"]["VirtualMachine"];
  int in_folders = 0;
  for (const auto& [id, t] : types) in_folders += t == "VirtualMachine";
  // Every VM except four is reached through folders; the four are the ones the comment above
  // places outside any folder.
  EXPECT_EQ(in_folders, vms - 4);
}

TEST_F(InventorySimTest, DefaultCollectorsBelongToTheirSession) {
  // Two logins with separate cookie jars, so the shared name "propertyCollector" refers to each
  // session's own default collector.
  CurlSession a(*sim_, "a"), b(*sim_, "b");
  ASSERT_TRUE(a.Login());
  ASSERT_TRUE(b.Login());
  const std::string spec =
      "<spec><propSet><type>VirtualMachine</type><pathSet>name</pathSet></propSet>"
      "<objectSet><obj type=\"VirtualMachine\">vm-7</obj></objectSet></spec><partialUpdates>true</partialUpdates>";
  // The filter is created through session a only.
  ASSERT_EQ(a.Call("CreateFilter", "PropertyCollector", "propertyCollector", spec)->status, 200);
  // maxWaitSeconds 0 makes each wait answer at once instead of blocking for changes.
  const std::string now = "<options><maxWaitSeconds>0</maxWaitSeconds></options>";
  auto wa = a.Call("WaitForUpdatesEx", "PropertyCollector", "propertyCollector", now);
  auto wb = b.Call("WaitForUpdatesEx", "PropertyCollector", "propertyCollector", now);
  ASSERT_EQ(wa->status, 200);
  ASSERT_EQ(wb->status, 200);
  EXPECT_STREQ(wa->Result().child("returnval").child("filterSet").child("objectSet").child_value("obj"), "vm-7");
  // Session b's first wait answers at once, with a version and none of a's objects.
  EXPECT_FALSE(wb->Result().child("returnval").child("filterSet"));

  // A change made through the hook reaches session a only, as a modify.
  const std::string version = wa->Result().child("returnval").child_value("version");
  // Renames vm-7 through the simulator's hook; the reply lists the changes it applied.
  std::string hook = Curl("--cacert '" + sim_->ca_file() + "' -H 'Content-Type: application/json' -d '" +
                          json{{"op", "change"}, {"id", "vm-7"}, {"props", {{"name", "seven"}}}}.dump() + "' " +
                          "-H 'Authorization: Bearer " + sim_->hook_token() + "' " + sim_->base_url() + "/_sim/inventory");
  ASSERT_NE(hook.find("\"changes\""), std::string::npos) << hook;
  // Waiting from a's last version, for up to 5 seconds, returns only what changed since then.
  auto next = a.Call("WaitForUpdatesEx", "PropertyCollector", "propertyCollector",
                     "<version>" + version + "</version><options><maxWaitSeconds>5</maxWaitSeconds></options>");
  pugi::xml_node os = next->Result().child("returnval").child("filterSet").child("objectSet");
  EXPECT_STREQ(os.child_value("kind"), "modify");
  EXPECT_STREQ(os.child("changeSet").child_value("val"), "seven");

  // Logging out ends the session's collectors.
  ASSERT_EQ(a.Call("Logout", "SessionManager", "SessionManager")->status, 200);
  // The counts are lower bounds, not exact values, because the suite's other tests use the same
  // simulator.
  auto stats = json::parse(Curl("--cacert '" + sim_->ca_file() + "' " + "-H 'Authorization: Bearer " + sim_->hook_token() + "' " + sim_->base_url() + "/_sim/stats"));
  EXPECT_GE(stats["soap_methods"]["WaitForUpdatesEx"]["count"].get<int>(), 3);
  EXPECT_GE(stats["soap_methods"]["Login"]["count"].get<int>(), 2);
}

// A truncated collection queues every object at once and writes them batch by
// batch: an object that changes, goes away, or goes away and comes back as a new
// object of the same id before its batch is written is reported as it is then.
TEST_F(InventorySimTest, BatchesReportObjectsAsTheyAreWhenWritten) {
  CurlSession s(*sim_, "batches");
  ASSERT_TRUE(s.Login());
  // A recursive view of everything under the root folder; its id is read from returnval.
  auto view = s.Call("CreateContainerView", "ViewManager", "ViewManager",
                     "<container type=\"Folder\">group-d1</container><recursive>true</recursive>");
  ASSERT_EQ(view->status, 200) << view->body;
  const std::string spec =
      "<spec><propSet><type>ManagedEntity</type><pathSet>name</pathSet></propSet>"
      "<objectSet><obj type=\"ContainerView\">" + std::string(view->Result().child("returnval").child_value()) +
      "</obj><skip>false</skip><selectSet xsi:type=\"TraversalSpec\"><type>ContainerView</type><path>view</path>"
      "<skip>false</skip></selectSet></objectSet></spec><partialUpdates>true</partialUpdates>";
  ASSERT_EQ(s.Call("CreateFilter", "PropertyCollector", "propertyCollector", spec)->status, 200);

  // kind and name of every update of each object, in order
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> seen;
  std::string version;
  bool truncated = true;
  // One wait of at most 10 objects: it updates version and truncated, and appends the kind and
  // first changed value of each reported object. ASSERT inside the lambda returns only from the
  // lambda, hence the HasFatalFailure check in the loop below.
  auto wait = [&] {
    std::string args = version.empty() ? "" : "<version>" + version + "</version>";
    auto a = s.Call("WaitForUpdatesEx", "PropertyCollector", "propertyCollector",
                    args + "<options><maxWaitSeconds>0</maxWaitSeconds><maxObjectUpdates>10</maxObjectUpdates></options>");
    ASSERT_EQ(a->status, 200) << a->body;
    pugi::xml_node rv = a->Result().child("returnval");
    version = rv.child_value("version");
    truncated = std::string(rv.child_value("truncated")) == "true";
    for (pugi::xml_node os : rv.child("filterSet").children("objectSet")) {
      seen[os.child_value("obj")].emplace_back(os.child_value("kind"), os.child("changeSet").child_value("val"));
    }
  };
  // With batches of 10 objects, the first answer must be truncated.
  wait();
  ASSERT_TRUE(truncated);
  std::vector<std::string> later;  // VMs still queued
  // Picks the first three VMs, counting from 100 upwards, that the first batch did not report, so
  // they are still queued when the changes below are made.
  for (int n = 100; later.size() < 3; ++n) {
    if (!seen.count("vm-" + std::to_string(n))) later.push_back("vm-" + std::to_string(n));
  }
  const std::string gone = later[0], back = later[1], renamed = later[2];
  // One hook call: renamed gets a new name, gone is deleted, and back is deleted and then added
  // again with the same id, a new name and a parent folder.
  const json ops = json::array({{{"op", "change"}, {"id", renamed}, {"props", {{"name", "renamed"}}}},
                                {{"op", "delete"}, {"id", gone}},
                                {{"op", "delete"}, {"id", back}},
                                {{"op", "add"}, {"type", "VirtualMachine"}, {"id", back},
                                 {"props", {{"name", "back again"}, {"parent", {{"_ref", "Folder:group-v2"}}}}}}});
  std::string hook = Curl("--cacert '" + sim_->ca_file() + "' -H 'Content-Type: application/json' -d '" + ops.dump() +
                          "' -H 'Authorization: Bearer " + sim_->hook_token() + "' " + sim_->base_url() + "/_sim/inventory");
  ASSERT_NE(hook.find("\"changes\""), std::string::npos) << hook;
  // Drains the remaining batches, at most 100; a fatal failure inside wait ends the test here.
  for (int i = 0; truncated && i < 100; ++i) {
    wait();
    if (testing::Test::HasFatalFailure()) return;
  }
  ASSERT_FALSE(truncated);
  wait();  // the next wait compares the selection: one object has left it
  using Updates = std::vector<std::pair<std::string, std::string>>;
  // gone was deleted before its batch was written, so it is never entered and is reported only
  // once, as a leave.
  EXPECT_EQ(seen[gone], (Updates{{"leave", ""}}));
  // back is reported once, as it is now: an enter carrying its new name.
  EXPECT_EQ(seen[back], (Updates{{"enter", "back again"}}));
  // (the change is also journaled, so a modify with the same value may follow)
  ASSERT_FALSE(seen[renamed].empty());
  EXPECT_EQ(seen[renamed].front(), (std::pair<std::string, std::string>{"enter", "renamed"}));
}

TEST_F(InventorySimTest, HookRejectsBadChanges) {
  struct Case {
    const char* name;
    json op;
  };
  // Each op breaks one rule: an unknown op, an add without a type, an add of an id in use, a
  // change of a missing id, a field the record type lacks, and 1<<40 (1099511627776), beyond the
  // range of a 32-bit int.
  const Case cases[] = {
      {"unknown op", {{"op", "rename"}, {"id", "vm-1"}}},
      {"add without type", {{"op", "add"}, {"id", "vm-77777"}}},
      {"add of an existing id", {{"op", "add"}, {"type", "VirtualMachine"}, {"id", "vm-2"}}},
      {"change of a missing object", {{"op", "change"}, {"id", "vm-77777"}, {"props", {{"name", "x"}}}}},
      {"record field that does not exist", {{"op", "change"}, {"id", "vm-2"},
                                             {"props", {{"summary", {{"_type", "VirtualMachineSummary"}, {"cpu", 1}}}}}}},
      {"int out of range", {{"op", "change"}, {"id", "vm-2"},
                            {"props", {{"summary", {{"_type", "VirtualMachineSummary"},
                                                    {"config", {{"numCpu", 1LL << 40}}}}}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = Curl("--cacert '" + sim_->ca_file() + "' -w '%{http_code}' -H 'Content-Type: application/json' -d '" +
                           c.op.dump() + "' " + "-H 'Authorization: Bearer " + sim_->hook_token() + "' " + sim_->base_url() + "/_sim/inventory");
    // -w appends the HTTP code to the body, so the reply must end in 400.
    EXPECT_TRUE(out.ends_with("400")) << out;
  }
}

}  // namespace

// A simulator started without any inventory still has the root folder that its
// service content names, so a view of the whole inventory can be made; the first
// wait answers at once with a version and no objects (rather than waiting for a change).
TEST(InventorySimEmptyTest, RootFolderExistsWithoutInventory) {
  // A simulator of its own, started without inventory arguments, separate from the suite's shared
  // one.
  ManagerSim sim({.users = {{"u", "p"}}});
  ASSERT_TRUE(sim.ok()) << sim.error();
  CurlSession s(sim, "empty");
  ASSERT_TRUE(s.Login());
  auto view = s.Call("CreateContainerView", "ViewManager", "ViewManager",
                     "<container type=\"Folder\">group-d1</container><recursive>true</recursive>");
  ASSERT_EQ(view->status, 200) << view->body;
  const std::string view_id = view->Result().child("returnval").child_value();
  const std::string spec =
      "<spec><propSet><type>ManagedEntity</type><pathSet>name</pathSet></propSet>"
      "<objectSet><obj type=\"ContainerView\">" + view_id + "</obj><skip>false</skip>"
      "<selectSet xsi:type=\"TraversalSpec\"><type>ContainerView</type><path>view</path><skip>false</skip></selectSet>"
      "</objectSet></spec><partialUpdates>true</partialUpdates>";
  ASSERT_EQ(s.Call("CreateFilter", "PropertyCollector", "propertyCollector", spec)->status, 200);
  // The first wait, with neither version nor options, answers at once.
  auto w = s.Call("WaitForUpdatesEx", "PropertyCollector", "propertyCollector");
  ASSERT_EQ(w->status, 200) << w->body;
  pugi::xml_node rv = w->Result().child("returnval");
  ASSERT_TRUE(rv) << w->body;
  const std::string version = rv.child_value("version");
  EXPECT_FALSE(version.empty()) << w->body;
  EXPECT_FALSE(rv.child("filterSet")) << w->body;
  // Later calls answer only changes: none here.
  auto later = s.Call("WaitForUpdatesEx", "PropertyCollector", "propertyCollector",
                      "<version>" + version + "</version><options><maxWaitSeconds>0</maxWaitSeconds></options>");
  ASSERT_EQ(later->status, 200) << later->body;
  // With no change since that version, the answer has no returnval at all.
  EXPECT_FALSE(later->Result().child("returnval")) << later->body;
}
