// The session, the collector and discovery against the manager simulator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "fixture.h"
#include "pki/certificates.h"
#include "si/discovery.h"
#include "si/si.h"
#include "sim_topology.h"

namespace sitest {
namespace {

// Makes a unique directory under the test temp dir: mkdtemp replaces the trailing X's of the
// template in place. If mkdtemp fails, the shared temp directory itself is returned, so callers
// always get a path to write into.
std::string FreshDir() {
  std::string tmpl = testing::TempDir() + "si-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) return testing::TempDir();
  return tmpl;
}

// Reads the simulator's CA file whole and parses it as PEM. When parsing yields nothing, a null
// certificate is returned and handed to NewSession as is.
utils::Certificate CA(const testsupport::ManagerSim& sim) {
  std::ifstream in(sim.ca_file());
  std::stringstream ss;
  ss << in.rdbuf();
  auto c = pki::PEMToCertificate(ss.str());
  return c ? *c : nullptr;
}

// Logs in with the fixed user and, by default, the simulator's password. A failed login is a
// non-fatal expectation carrying the error text and returns nullptr, so each caller follows with
// ASSERT_NE to stop the test.
std::unique_ptr<si::Session> Open(const testsupport::ManagerSim& sim, const std::string& password = kSimPassword) {
  auto s = si::NewSession(sim.host_port(), kSimUser, password, CA(sim), {false});
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message());
  return s ? std::move(*s) : nullptr;
}

// Flattens a summary list to its reference values in list order, so ElementsAre checks both which
// objects discovery kept and the order it sorted them in.
std::vector<std::string> Values(const entity::SummaryList& l) {
  std::vector<std::string> out;
  for (const auto& s : l) out.push_back(s->Reference().Value);
  return out;
}

// Reads the simulator's per-method SOAP call counter from its stats JSON. A missing stats object,
// a missing "soap_methods" key or no entry for the method all count as zero calls.
int MethodCount(const testsupport::ManagerSim& sim, const char* method) {
  auto stats = sim.Stats();
  if (!stats.is_object() || !stats.contains("soap_methods") || !stats["soap_methods"].contains(method)) return 0;
  return stats["soap_methods"][method].value("count", 0);
}

// Each test calls Start itself so it can pass about-overrides or extra simulator arguments. dir_
// holds the generated config, and sim_ owns the running simulator.
class Sim : public testing::Test {
 protected:
  void Start(nlohmann::json about = nlohmann::json::object(), std::vector<std::string> extra = {}) {
    dir_ = FreshDir();
    sim_ = std::make_unique<testsupport::ManagerSim>(TopologySim(dir_, std::move(about), std::move(extra)));
    // Shows the simulator's own error text when it did not come up.
    ASSERT_TRUE(sim_->ok()) << sim_->error();
  }
  std::string dir_;
  std::unique_ptr<testsupport::ManagerSim> sim_;
};

TEST_F(Sim, DiscoveryAroundTheManagementVM) {
  Start();
  LogCapture logs;
  auto s = Open(*sim_);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->IsDravon());
  // kMgmtUUID is the config.uuid the topology gives vm-20, so discovery anchors on that VM inside
  // the vApp "orvik".
  s->SetVMUUIDForTest(kMgmtUUID);
  // Discover returns the overview, the located management VM and an error together.
  auto [ov, vm, err] = s->Discover();
  ASSERT_TRUE(ov.has_value());
  EXPECT_TRUE(err.ok()) << err.message();
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(vm->Reference().Value, "vm-20");
  EXPECT_EQ(vm->SortPriority(), -1);

  EXPECT_THAT(Values(ov->VMs), testing::ElementsAre("vm-20"));  // the VM folder is not traversed
  // vm-21 and vm-22 are powered off inside the vApp while the topology sets config.template false
  // for them; the expected log line shows discovery still files them as templates.
  EXPECT_THAT(Values(ov->Templates), testing::UnorderedElementsAre("vm-21", "vm-22"));
  EXPECT_THAT(Values(ov->VApps), testing::ElementsAre("resgroup-v16"));
  auto prio = [&](const char* v) { return (*s->Inventory->FindByMoRef(v))->SortPriority(); };
  EXPECT_EQ(prio("vm-21"), -2);  // "template-" names first
  EXPECT_EQ(prio("vm-22"), -1);
  EXPECT_TRUE(logs.Contains("2 powered off VMs in VirtualApp 'orvik' (moref: 'resgroup-v16') were marked as a template"));
  // Ordering: the VM's datastore first, then by shared read-write mounts.
  EXPECT_THAT(Values(ov->Datastores), testing::ElementsAre("datastore-30", "datastore-31", "datastore-32"));
  // The vApp's pool first, then by configured CPU (the root pool is left out).
  EXPECT_THAT(Values(ov->ResourcePools), testing::ElementsAre("resgroup-14", "resgroup-15"));
  // dvportgroup-41 is vm-20's only network in the topology; only the head of the list is pinned,
  // and the order of the rest is left open.
  EXPECT_EQ(Values(ov->Networks).front(), "dvportgroup-41");
  EXPECT_THAT(Values(ov->Folders), testing::ElementsAre("group-v3"));
  ASSERT_TRUE(ov->Certificate.has_value());

  auto pg = entity::FilterName(ov->Networks, "trunk-pg");
  ASSERT_TRUE(pg.has_value());
  auto pgStats = entity::StatsAs<entity::PortgroupStats>((*pg)->Stats);
  ASSERT_NE(pgStats, nullptr);
  // 101 = the 100 IDs of range 100-199 plus the single ID 300.
  EXPECT_EQ(pgStats->NumAccessibleVLANs, 101);
  EXPECT_TRUE(pgStats->IsTrunk);
  EXPECT_EQ(pgStats->VLANs, (std::vector<entity::VLANRange>{{100, 199}, {300, 300}}));
  auto up = entity::StatsAs<entity::PortgroupStats>((*entity::FilterName(ov->Networks, "uplinks"))->Stats);
  EXPECT_TRUE(up->IsUplink);
  // The uplink trunk 0-4094 covers 4095 IDs.
  EXPECT_EQ(up->NumAccessibleVLANs, 4095);
  auto nfs = entity::StatsAs<entity::DatastoreStats>((*entity::FilterMoRef(ov->Datastores, "datastore-31"))->Stats);
  // datastore-31 has a single mount, on host-11.
  EXPECT_EQ(nfs->ConnectedHosts, 1);
  // Discovery does not fetch "info": the version rule goes by the type alone.
  EXPECT_EQ(nfs->Version, "3.0");
  EXPECT_EQ(nfs->VersionMajor, 3);
  auto strafs = entity::StatsAs<entity::DatastoreStats>((*entity::FilterMoRef(ov->Datastores, "datastore-30"))->Stats);
  // The expected name joins the datacenter name "DC1" and the datastore name with a colon.
  EXPECT_EQ(strafs->GlanceName, "DC1:ds-shared");
  auto host = entity::StatsAs<entity::HostStats>((*entity::FilterMoRef(ov->Hosts, "host-11"))->Stats);
  // 32000 = cpuMhz 2000 × numCpuCores 16 from host-11's hardware summary.
  EXPECT_EQ(host->CPUCapacityMHz, 32000);
  // The major version comes from the product version "7.0.3".
  EXPECT_EQ(host->VersionMajor, 7);
  auto mgmt = *entity::FilterMoRef(ov->VMs, "vm-20");
  ASSERT_EQ(mgmt->Host.size(), 1u);
  EXPECT_EQ(mgmt->Host[0]->MoRef, "host-11");  // read from "runtime.host"
  // The topology has one cluster, domain-c10, the parent of host-11.
  ASSERT_EQ(mgmt->Cluster.size(), 1u);

  // Both JSON forms read back.
  ASSERT_TRUE(entity::OverviewFromJSON(entity::OverviewJSON(*ov).dump()).has_value());
  // The legacy form is converted first, then serialised and parsed back.
  ASSERT_TRUE(entity::LegacyOverviewFromJSON(entity::LegacyOverviewJSON(entity::LegacyFormat(*ov)).dump()).has_value());
  s->Logout();
  s->Logout();  // harmless
  // The second Logout sends no request: the simulator counts exactly one call.
  EXPECT_EQ(MethodCount(*sim_, "Logout"), 1);
}

TEST_F(Sim, DiscoveryWithoutManagementVM) {
  Start();
  LogCapture logs;
  auto s = Open(*sim_);
  ASSERT_NE(s, nullptr);
  // This UUID matches no VM in the topology, so no management VM can be found.
  s->SetVMUUIDForTest("4200aaaa-0000-0000-0000-0000000000ff");
  auto [ov, vm, err] = s->Discover();
  ASSERT_TRUE(ov.has_value());
  EXPECT_EQ(vm, nullptr);
  EXPECT_TRUE(ov->VApps.empty());
  EXPECT_TRUE(ov->VMs.empty());
  // Failing to find the VM is only logged; hosts and the cluster are still discovered below, while
  // the vApp and VM lists stay empty.
  EXPECT_TRUE(logs.Contains("failed to locate reference to management VM"));
  EXPECT_THAT(Values(ov->Hosts), testing::ElementsAre("host-11", "host-12"));
  EXPECT_EQ(ov->Clusters.size(), 1u);
}

// A session that discovered its topology leaves nothing behind: the service
// instance, its inventory and its stub go with it.
TEST_F(Sim, NothingOutlivesTheSession) {
  Start();
  auto s = Open(*sim_);
  ASSERT_NE(s, nullptr);
  s->SetVMUUIDForTest("4200aaaa-0000-0000-0000-0000000000ff");
  // Weak pointers do not extend lifetime, so their expiring after s.reset() shows the session held
  // the last owners.
  std::weak_ptr<entity::ServiceInstance> si = s->ServiceInstance();
  std::weak_ptr<entity::Inventory> inventory = s->Inventory;
  {
    // The discovery results live only in this block, so the overview and VM pointer cannot keep
    // inventory objects alive past s.reset().
    auto [ov, vm, err] = s->Discover();
    ASSERT_TRUE(ov.has_value());
    ASSERT_NE(si.lock()->GetStub(), nullptr);
  }
  s.reset();
  EXPECT_TRUE(si.expired());
  EXPECT_TRUE(inventory.expired());
}

TEST_F(Sim, EmptyInstanceUUIDFailsAfterLoggingOut) {
  // The about override empties the instance UUID the manager reports.
  Start({{"instanceUuid", ""}});
  auto s = si::NewSession(sim_->host_port(), kSimUser, kSimPassword, CA(*sim_), {false});
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message(), "instanceUUID cannot be an empty string");
  // NewSession logged out of the manager before returning the error.
  EXPECT_EQ(MethodCount(*sim_, "Logout"), 1);
}

TEST_F(Sim, PasswordNeverShows) {
  Start();
  LogCapture logs;
  // A wrong password must fail without echoing it in the error, in the marshalled session or in
  // any captured log line.
  auto bad = si::NewSession(sim_->host_port(), kSimUser, "wrong-secret-123", CA(*sim_), {false});
  ASSERT_FALSE(bad.has_value());
  EXPECT_THAT(bad.error().message(), testing::Not(testing::HasSubstr("wrong-secret-123")));
  auto s = Open(*sim_);
  ASSERT_NE(s, nullptr);
  EXPECT_THAT(s->MarshalJSON().dump(), testing::Not(testing::HasSubstr(kSimPassword)));
  for (const auto& l : logs.lines) {
    EXPECT_THAT(l, testing::Not(testing::HasSubstr(kSimPassword)));
    EXPECT_THAT(l, testing::Not(testing::HasSubstr("wrong-secret-123")));
  }
}

TEST_F(Sim, TruncatedUpdatesAndASecondWait) {
  Start();
  auto s = Open(*sim_);
  ASSERT_NE(s, nullptr);
  auto c = s->NewCollector();
  ASSERT_TRUE(c.has_value()) << c.error().message();
  (*c)->SetWaitOptions(1, 5);
  // Counting from here leaves out calls made during login and collector creation. With answers
  // truncated at five objects, one Wait needs several WaitForUpdatesEx calls.
  const int before = MethodCount(*sim_, "WaitForUpdatesEx");
  auto inv = (*c)->Wait();
  ASSERT_TRUE(inv.has_value()) << inv.error().message();
  EXPECT_GE(MethodCount(*sim_, "WaitForUpdatesEx") - before, 5);  // 24 objects, 5 per answer
  // Four VMs include vm-23, which lives in the VM folder outside the vApp.
  EXPECT_EQ((*inv)->VM().Len(), 4u);  // the default spec watches everything
  EXPECT_EQ((*inv)->Datastore().Len(), 3u);
  EXPECT_EQ((*(*inv)->FindByMoRef("vm-23"))->Name(), "other");
  // The default spec fetches "info": the NFS and STRAFS version rules apply.
  auto ov = entity::NewOverview(*inv);
  ASSERT_TRUE(ov.has_value());
  auto nfs = entity::StatsAs<entity::DatastoreStats>((*entity::FilterMoRef(ov->Datastores, "datastore-31"))->Stats);
  EXPECT_EQ(nfs->Version, "4.1");  // two remote host names
  EXPECT_EQ(nfs->VersionMajor, 4);
  EXPECT_EQ(nfs->RemoteHost, "filer-a");
  auto strafs = entity::StatsAs<entity::DatastoreStats>((*entity::FilterMoRef(ov->Datastores, "datastore-30"))->Stats);
  // Major version, version 6.82 and the SSD flag come from the STRAFS info; the two readWrite
  // mounts give two connected hosts.
  EXPECT_EQ(strafs->VersionMajor, 6);
  EXPECT_DOUBLE_EQ(strafs->VersionMajorMinor, 6.82);
  EXPECT_TRUE(strafs->IsSSD);
  EXPECT_EQ(strafs->ConnectedHosts, 2);

  // The change comes from an outside client while the collector already holds a completed update
  // set.
  ASSERT_TRUE(PostHook(*sim_, "/_sim/inventory", {{"op", "change"}, {"id", "vm-23"}, {"props", {{"name", "renamed"}}}}));
  std::string seen;
  (*c)->SetObserver([&](const dv::ObjectUpdate& u) { seen += u.Kind + " " + u.Obj.Value + ";"; });
  // The second Wait carries only the rename. The same inventory object from the first Wait is
  // updated in place, and the observer sees one modify for vm-23.
  ASSERT_TRUE((*c)->Wait().has_value());
  EXPECT_EQ((*(*inv)->FindByMoRef("vm-23"))->Name(), "renamed");
  EXPECT_EQ(seen, "modify vm-23;");
}

TEST_F(Sim, AFilterThatCannotBeCreatedIsNotRecorded) {
  Start();
  LogCapture logs;
  auto s = Open(*sim_);
  ASSERT_NE(s, nullptr);
  auto c = s->NewCollector();
  ASSERT_TRUE(c.has_value());
  dv::PropertyFilterSpec bad;  // no object to start from: the manager refuses it
  dv::PropertySpec ps;
  ps.Type = "NoSuchType";
  bad.PropSet.push_back(ps);
  // The refused spec leaves the collector without a filter.
  EXPECT_FALSE((*c)->CreateFilter(base::Context::Background(), bad).ok());
  EXPECT_FALSE((*c)->HasFilter());
  // With no filter recorded, Wait falls back to the default spec, as the log line shows, and
  // collects both hosts.
  auto inv = (*c)->Wait();
  ASSERT_TRUE(inv.has_value()) << inv.error().message();
  EXPECT_TRUE(logs.Contains("no collector spec was set, using default"));
  EXPECT_EQ((*inv)->Host().Len(), 2u);
}

TEST_F(Sim, ListViewChangesAreRecordedOnlyWhenAccepted) {
  Start();
  auto s = Open(*sim_);
  ASSERT_NE(s, nullptr);
  auto c = s->NewCollector();
  ASSERT_TRUE(c.has_value());
  // SetListView seeds the view with vm-20.
  ASSERT_TRUE((*c)->SetListView({{"VirtualMachine", "vm-20"}}).has_value());
  auto again = (*c)->AddToView({{"VirtualMachine", "vm-20"}});
  ASSERT_TRUE(again.has_value());
  // vm-20 is already in the view, so zero entities are added.
  EXPECT_EQ(*again, 0);
  // Exactly one following POST to /sdk answers 500.
  ASSERT_TRUE(sim_->SetFault({{"method", "POST"}, {"path_regex", "^/sdk"}, {"status", 500}, {"times", 1}}));
  auto refused = (*c)->AddToView({{"VirtualMachine", "vm-21"}});
  EXPECT_FALSE(refused.has_value());
  auto retry = (*c)->AddToView({{"VirtualMachine", "vm-21"}});
  ASSERT_TRUE(retry.has_value()) << retry.error().message();
  // The refused attempt left no trace, so vm-21 still counts as newly added.
  EXPECT_EQ(*retry, 1);
  auto removed = (*c)->RemoveFromView({{"VirtualMachine", "vm-21"}, {"VirtualMachine", "vm-99"}});
  ASSERT_TRUE(removed.has_value());
  // vm-99 was never in the view, so only vm-21 is removed.
  EXPECT_EQ(*removed, 1);
  // A fresh collector that never had SetListView has no list view to add to.
  auto container = s->NewCollector();
  ASSERT_TRUE(container.has_value());
  EXPECT_EQ((*container)->AddToView({{"VirtualMachine", "vm-1"}}).error().message(),
            "cannot add entities to view; backing view is a <nil>");
}

TEST_F(Sim, BadRepliesAreErrors) {
  Start();
  auto s = Open(*sim_);
  ASSERT_NE(s, nullptr);
  auto c = s->NewCollector();
  ASSERT_TRUE(c.has_value());
  // The first SetSpec succeeds; a second one on the same collector is refused.
  ASSERT_TRUE((*c)->SetSpec(si::DefaultCollectorSpec()).ok());
  EXPECT_EQ((*c)->SetSpec(si::DefaultCollectorSpec()).message(), "property filter has already been set");
  // Each reply has status 200 but is broken: text that is not XML, an envelope cut short, and
  // well-formed XML that is no SOAP envelope.
  for (const char* body : {"not xml at all", "<soapenv:Envelope><soapenv:Body><WaitForUpdatesExResponse><returnval>",
                           "<?xml version=\"1.0\"?><x/>"}) {
    ASSERT_TRUE(sim_->SetFault({{"method", "POST"}, {"path_regex", "^/sdk"}, {"status", 200}, {"body", body},
                                {"content_type", "text/xml"}, {"times", 1}}));
    auto r = (*c)->Wait();
    EXPECT_FALSE(r.has_value()) << body;
    // A failed Wait records no update version.
    EXPECT_TRUE((*c)->Version().empty());
  }
  // Each fault was used up after one reply, so a plain Wait succeeds and collects both hosts.
  auto ok = (*c)->Wait();
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_EQ((*ok)->Host().Len(), 2u);
}

TEST_F(Sim, PortgroupTaskThatTakesTime) {
  // --task-seconds makes the manager's task take about one second.
  Start(nlohmann::json::object(), {"--task-seconds", "1"});
  auto s = Open(*sim_);
  ASSERT_NE(s, nullptr);
  auto c = s->NewCollector();
  ASSERT_TRUE(c.has_value());
  auto inv = (*c)->Wait();
  ASSERT_TRUE(inv.has_value());
  auto dvs = std::dynamic_pointer_cast<entity::DVS>(*(*inv)->FindByMoRef("dvs-40"));
  ASSERT_NE(dvs, nullptr);
  std::vector<bool> created;
  const auto start = std::chrono::steady_clock::now();
  // The callback reports whether the port group was made rather than found.
  auto pg = dvs->CreatePortgroup(base::Context::Background(), "storage", "for storage",
                                 std::vector<dv::NumericRange>{{200, 209}, {400, 400}},
                                 {[&](const auto&, bool made) { created.push_back(made); }});
  ASSERT_TRUE(pg.has_value()) << pg.error().message();
  // The 100 ms under one second leaves slack for timing, while still showing the call waited for
  // the task to finish.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_EQ((*pg)->Reference().Type, "DistributedVirtualPortgroup");
  EXPECT_THAT(created, testing::ElementsAre(true));
  const std::string value = (*pg)->Reference().Value;
  auto described = sim_->State();  // the simulator knows it too
  (void)described;
  // After the next collection the switch lists it, and asking again finds it.
  (*c)->SetWaitOptions(1, 100);
  // The collection picks up the new port group so the switch entity lists it.
  ASSERT_TRUE((*c)->Wait().has_value());
  // The name differs only in case and still finds the existing port group, so no second task runs.
  auto same = dvs->CreatePortgroup(base::Context::Background(), "STORAGE", "", {});
  ASSERT_TRUE(same.has_value()) << same.error().message();
  EXPECT_EQ((*same)->Reference().Value, value);
  auto trunk = std::dynamic_pointer_cast<entity::Portgroup>(*same);
  // 11 = the 10 IDs of 200-209 plus the single ID 400.
  EXPECT_EQ(trunk->NumAccessibleVLANs(), 11);
}

TEST_F(Sim, PortgroupDuplicateNameFailsInTheTask) {
  Start();
  auto s = Open(*sim_);
  ASSERT_NE(s, nullptr);
  // A switch entity that has not collected its port groups yet: the manager's
  // task finds the name taken.
  auto dvs = std::dynamic_pointer_cast<entity::DVS>(*s->Inventory->Register(dv::ManagedObjectReference{"KorvaneDistributedVirtualSwitch", "dvs-40"}));
  ASSERT_NE(dvs, nullptr);
  auto pg = dvs->CreatePortgroup(base::Context::Background(), "mgmt-pg", "", std::int32_t{5});
  ASSERT_FALSE(pg.has_value());
  // The task's failure is wrapped with this prefix.
  EXPECT_THAT(pg.error().message(), testing::StartsWith("failed to create DistributedVirtualPortgroup object: "));
}

}  // namespace
}  // namespace sitest
