// The SDK's inventory calls against the manager simulator: collection with
// truncation, waits that wake on change or end at a deadline, search, views, tasks,
// and replies that are broken on purpose.
#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "sdk/dravon/client.h"
#include "sdk/dravon/types.h"
#include "support/manager_sim.h"

namespace sdk::dravon {
namespace {

using nlohmann::json;
using std::chrono::steady_clock;
using testsupport::ManagerSim;

const base::Context kCtx = base::Context::Background();
const ManagedObjectReference kRoot{"Folder", "group-d1"};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::unique_ptr<httplib::SSLClient> Hooks(const ManagerSim& sim) {
  auto cli = std::make_unique<httplib::SSLClient>(sim.host(), sim.port());
  cli->set_ca_cert_path(sim.ca_file().c_str());
  cli->enable_server_certificate_verification(true);
  cli->set_read_timeout(30);
  cli->set_bearer_token_auth(sim.hook_token());
  return cli;
}

bool Change(const ManagerSim& sim, const json& ops) {
  auto r = Hooks(sim)->Post("/_sim/inventory", ops.dump(), "application/json");
  return r && r->status == 200;
}

std::unique_ptr<Client> Connect(const ManagerSim& sim) {
  auto url = utils::ParseURI("https://" + sim.host_port() + "/sdk");
  EXPECT_TRUE(url);
  url->User = utils::Userinfo{"admin", "pw"};
  // Trusted through the certificate given to the client, not the system roots.
  auto c = Client::NewClient(kCtx, *url, false, ReadFile(sim.ca_file()));
  EXPECT_TRUE(c) << c.error().message();
  return c ? std::move(*c) : nullptr;
}

// A filter over everything below the root folder, as an inventory collects.
ManagedObjectReference WatchAll(Client& c, const ManagedObjectReference& collector) {
  auto view = c.CreateContainerView(kCtx, kRoot, {}, true);
  EXPECT_TRUE(view) << view.error().message();
  PropertyFilterSpec spec;
  spec.PropSet = {{.Type = "ManagedEntity", .All = false, .PathSet = {"name", "parent"}},
                  {.Type = "VirtualMachine", .All = false, .PathSet = {"summary", "config.uuid"}}};
  spec.ObjectSet = {{.Obj = *view, .Skip = true,
                     .SelectSet = {SelectionSpec::Of({.Name = "", .Type = "ContainerView", .Path = "view"})}}};
  auto filter = c.CreateFilter(kCtx, collector, spec, true);
  EXPECT_TRUE(filter) << filter.error().message();
  return filter ? *filter : ManagedObjectReference{};
}

class InventoryTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    sim_ = new ManagerSim({.users = {{"admin", "pw"}},
                           .extra_args = {"--inventory-scale", "300", "--task-seconds", "0.5"}});
  }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(sim_->ok()) << sim_->error();
    client_ = Connect(*sim_);
    ASSERT_NE(client_, nullptr);
  }
  void TearDown() override {
    if (client_) client_->Logout(kCtx).Ignore();
  }
  static ManagerSim* sim_;
  std::unique_ptr<Client> client_;
};
ManagerSim* InventoryTest::sim_ = nullptr;

TEST_F(InventoryTest, CollectsEverythingThenOnlyWhatChanged) {
  auto collector = client_->CreatePropertyCollector(kCtx);
  ASSERT_TRUE(collector) << collector.error().message();
  WatchAll(*client_, *collector);

  // The first collection, truncated into rounds of 40 objects.
  std::map<std::string, std::map<std::string, AnyValue>> seen;
  std::string version;
  int rounds = 0;
  for (bool more = true; more; ++rounds) {
    auto set = client_->WaitForUpdatesEx(kCtx, *collector, version, WaitOptions{.MaxWaitSeconds = 0, .MaxObjectUpdates = 40});
    ASSERT_TRUE(set) << set.error().message();
    ASSERT_TRUE(*set);
    EXPECT_NE((*set)->Version, version);
    version = (*set)->Version;
    more = (*set)->Truncated;
    for (const auto& fu : (*set)->FilterSet) {
      for (const auto& ou : fu.ObjectSet) {
        EXPECT_EQ(ou.Kind, kEnter);
        EXPECT_FALSE(seen.count(ou.Obj.Value)) << ou.Obj.Value << " entered twice";
        for (const auto& ch : ou.ChangeSet) {
          EXPECT_EQ(ch.Op, kOpAssign);
          seen[ou.Obj.Value][ch.Name] = ch.Val;
        }
      }
    }
  }
  auto counts = Hooks(*sim_)->Get("/_sim/inventory");
  ASSERT_TRUE(counts);
  json types = json::parse(counts->body)["types"];
  std::size_t entities = 0;
  for (const auto& [type, n] : types.items()) entities += type == "Task" ? 0 : n.get<std::size_t>();
  entities -= 1;  // the root folder holds the view; it is not in it
  EXPECT_EQ(seen.size(), entities);
  EXPECT_EQ(rounds, static_cast<int>((entities + 39) / 40));

  // Typed values: a VM's summary, its parent reference, its name; the root is not there.
  ASSERT_TRUE(seen.count("vm-1"));
  const auto* summary = seen["vm-1"]["summary"].As<VirtualMachineSummary>();
  ASSERT_NE(summary, nullptr);
  EXPECT_EQ(summary->Config.Uuid, "42000000-0000-0000-0000-000000000001");
  EXPECT_EQ(*seen["vm-1"]["config.uuid"].As<std::string>(), summary->Config.Uuid);
  // vm-1 sits in a vApp (no parent folder); vm-10 in a folder.
  EXPECT_FALSE(seen["vm-1"].count("parent"));
  ASSERT_NE(seen["vm-10"]["parent"].As<ManagedObjectReference>(), nullptr);
  EXPECT_EQ(seen["vm-10"]["parent"].As<ManagedObjectReference>()->Type, "Folder");
  EXPECT_NE(seen["datacenter-1"]["name"].As<std::string>(), nullptr);
  EXPECT_FALSE(seen.count("group-d1"));

  // Nothing changed: an immediate answer without updates, same version.
  auto idle = client_->WaitForUpdatesEx(kCtx, *collector, version, WaitOptions{.MaxWaitSeconds = 0});
  ASSERT_TRUE(idle);
  EXPECT_FALSE(*idle);

  // A blocked wait wakes on a change and sees only it.
  std::thread changer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Change(*sim_, {{"op", "change"}, {"id", "vm-2"}, {"props", {{"name", "renamed"}}}});
  });
  auto start = steady_clock::now();
  auto set = client_->WaitForUpdatesEx(kCtx, *collector, version);
  changer.join();
  ASSERT_TRUE(set) << set.error().message();
  ASSERT_TRUE(*set);
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_EQ((*set)->FilterSet.size(), 1u);
  ASSERT_EQ((*set)->FilterSet[0].ObjectSet.size(), 1u);
  const ObjectUpdate& ou = (*set)->FilterSet[0].ObjectSet[0];
  EXPECT_EQ(ou.Kind, kModify);
  EXPECT_EQ(ou.Obj, (ManagedObjectReference{"VirtualMachine", "vm-2"}));
  ASSERT_EQ(ou.ChangeSet.size(), 1u);
  EXPECT_EQ(*ou.ChangeSet[0].Val.As<std::string>(), "renamed");
  version = (*set)->Version;

  // A new object enters, a deleted one leaves; an unset path is an assign without a value.
  ASSERT_TRUE(Change(*sim_, json::array({{{"op", "add"}, {"type", "VirtualMachine"}, {"id", "vm-900001"},
                                          {"props", {{"name", "new"}, {"parent", {{"_ref", "Folder:group-v6"}}}}}},
                                         {{"op", "delete"}, {"id", "vm-3"}},
                                         {{"op", "change"}, {"id", "vm-4"}, {"props", {{"summary", nullptr}}}}})));
  set = client_->WaitForUpdatesEx(kCtx, *collector, version, WaitOptions{.MaxWaitSeconds = 5});
  ASSERT_TRUE(set && *set);
  std::map<std::string, const ObjectUpdate*> by_id;
  for (const auto& u : (*set)->FilterSet.at(0).ObjectSet) by_id[u.Obj.Value] = &u;
  ASSERT_TRUE(by_id.count("vm-900001") && by_id.count("vm-3") && by_id.count("vm-4"));
  EXPECT_EQ(by_id["vm-900001"]->Kind, kEnter);
  EXPECT_EQ(by_id["vm-3"]->Kind, kLeave);
  EXPECT_TRUE(by_id["vm-3"]->ChangeSet.empty());
  EXPECT_EQ(by_id["vm-4"]->Kind, kModify);
  ASSERT_EQ(by_id["vm-4"]->ChangeSet.size(), 1u);
  EXPECT_EQ(by_id["vm-4"]->ChangeSet[0].Name, "summary");
  EXPECT_FALSE(by_id["vm-4"]->ChangeSet[0].Val.IsSet());

  // A version the collector never gave is the manager's InvalidArgument.
  auto bad = client_->WaitForUpdatesEx(kCtx, *collector, "no-such-version", WaitOptions{.MaxWaitSeconds = 0});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(base::IsKind(bad.error(), kSoapFault));
  EXPECT_EQ(bad.error().cause().kind(), "InvalidArgument");
  EXPECT_TRUE(client_->DestroyPropertyCollector(kCtx, *collector).ok());
}

// Update sets read ahead: the same sets, in the same order, from the same calls as
// WaitForUpdatesEx in a loop, and nothing asked for past the last truncated one.
TEST_F(InventoryTest, ReadAheadCollectionMatchesOneCallAtATime) {
  auto wait_calls = [] { return sim_->Stats()["soap_methods"]["WaitForUpdatesEx"].value("count", 0); };
  const WaitOptions batch{.MaxWaitSeconds = 0, .MaxObjectUpdates = 35};
  std::vector<std::vector<std::string>> expected;
  {
    auto collector = client_->CreatePropertyCollector(kCtx);
    ASSERT_TRUE(collector);
    WatchAll(*client_, *collector);
    std::string version;
    for (bool more = true; more;) {
      auto set = client_->WaitForUpdatesEx(kCtx, *collector, version, batch);
      ASSERT_TRUE(set && *set);
      version = (*set)->Version;
      more = (*set)->Truncated;
      auto& ids = expected.emplace_back();
      for (const auto& ou : (*set)->FilterSet.at(0).ObjectSet) ids.push_back(ou.Obj.Value);
    }
    ASSERT_GT(expected.size(), 3u);
  }

  auto collector = client_->CreatePropertyCollector(kCtx);
  ASSERT_TRUE(collector);
  WatchAll(*client_, *collector);
  const int calls_before = wait_calls();
  std::vector<std::vector<std::string>> got;
  std::string version;
  bool last_truncated = true;
  base::Error err = client_->WaitForUpdateSets(kCtx, *collector, "", batch, [&](UpdateSet& set) {
    EXPECT_NE(set.Version, version);
    EXPECT_TRUE(last_truncated) << "a set after one that was not truncated";
    version = set.Version;
    last_truncated = set.Truncated;
    auto& ids = got.emplace_back();
    for (const auto& ou : set.FilterSet.at(0).ObjectSet) ids.push_back(ou.Obj.Value);
  });
  ASSERT_FALSE(err) << err.message();
  EXPECT_FALSE(last_truncated);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(wait_calls() - calls_before, static_cast<int>(expected.size()));

  // Everything was read: the next call from the last version is an idle one, and
  // a read-ahead run from there hands over nothing.
  auto idle = client_->WaitForUpdatesEx(kCtx, *collector, version, WaitOptions{.MaxWaitSeconds = 0});
  ASSERT_TRUE(idle);
  EXPECT_FALSE(*idle);
  int handed = 0;
  EXPECT_FALSE(client_->WaitForUpdateSets(kCtx, *collector, version, WaitOptions{.MaxWaitSeconds = 0},
                                          [&](UpdateSet&) { ++handed; }));
  EXPECT_EQ(handed, 0);
  EXPECT_TRUE(client_->DestroyPropertyCollector(kCtx, *collector).ok());
}

// A call that fails part way: the sets read before it are handed over in order,
// then the error comes back and nothing more is asked for.
TEST_F(InventoryTest, ReadAheadCollectionStopsAtTheFirstError) {
  auto collector = client_->CreatePropertyCollector(kCtx);
  ASSERT_TRUE(collector);
  WatchAll(*client_, *collector);
  int handed = 0;
  bool broken = false;
  base::Error err = client_->WaitForUpdateSets(
      kCtx, *collector, "", WaitOptions{.MaxWaitSeconds = 0, .MaxObjectUpdates = 20}, [&](UpdateSet& set) {
        ++handed;
        EXPECT_TRUE(set.Truncated);
        // From the second set on the manager fails. The call for the next set may
        // already be answered, so one more set can arrive before the error.
        if (handed == 2 && !broken) {
          broken = sim_->SetFault({{"method", "POST"}, {"path_regex", "^/sdk"}, {"status", 500},
                                   {"body", "broken on purpose"}, {"content_type", "text/plain"}});
          ASSERT_TRUE(broken);
        }
      });
  ASSERT_TRUE(sim_->ClearFaults());
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("500"), std::string::npos) << err.message();
  EXPECT_GE(handed, 2);
  EXPECT_LE(handed, 3);
  client_->DestroyPropertyCollector(kCtx, *collector).Ignore();
}

TEST_F(InventoryTest, DeadlineEndsABlockedWait) {
  auto collector = client_->CreatePropertyCollector(kCtx);
  ASSERT_TRUE(collector);
  WatchAll(*client_, *collector);
  std::string version;
  for (bool more = true; more;) {
    auto set = client_->WaitForUpdatesEx(kCtx, *collector, version, WaitOptions{.MaxObjectUpdates = 1000});
    ASSERT_TRUE(set && *set);
    version = (*set)->Version;
    more = (*set)->Truncated;
  }
  auto ctx = base::Context::WithDeadline(steady_clock::now() + std::chrono::milliseconds(1200));
  auto start = steady_clock::now();
  auto set = client_->WaitForUpdatesEx(ctx, *collector, version);  // no limit of its own
  auto took = steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(1000));
  EXPECT_LT(took, std::chrono::milliseconds(2800));
  if (set) {
    EXPECT_FALSE(*set);
  } else {
    EXPECT_EQ(set.error().kind(), "context.DeadlineExceeded") << set.error().message();
  }
  // A context that has ended sends nothing.
  auto again = client_->WaitForUpdatesEx(ctx, *collector, version);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), "context.DeadlineExceeded");
}

// Calls bounded by a deadline go over the session's connection like any other:
// no new connection, no new TLS handshake per call.
TEST_F(InventoryTest, CallsWithDeadlinesShareOneConnection) {
  ASSERT_TRUE(client_->CurrentTime(kCtx));  // the session's connection is open
  const auto before = sim_->Stats();
  ASSERT_TRUE(before.is_object()) << before.dump();
  for (int i = 0; i < 5; ++i) {
    auto ctx = base::Context::WithDeadline(steady_clock::now() + std::chrono::seconds(20));
    auto now = client_->CurrentTime(ctx);
    ASSERT_TRUE(now) << now.error().message();
    auto found = client_->FindByUuid(ctx, {}, "42000000-0000-0000-0000-000000000005", true);
    ASSERT_TRUE(found) << found.error().message();
  }
  const auto after = sim_->Stats();
  EXPECT_EQ(after["tls_connections"], before["tls_connections"]) << before.dump() << " " << after.dump();
  EXPECT_GE(after["requests"].get<long>() - before["requests"].get<long>(), 10);
}

TEST_F(InventoryTest, SearchViewsAndRetrieval) {
  auto found = client_->FindByUuid(kCtx, {}, "42000000-0000-0000-0000-000000000005", true);
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_TRUE(*found);
  EXPECT_EQ(**found, (ManagedObjectReference{"VirtualMachine", "vm-5"}));
  auto upper = client_->FindByUuid(kCtx, {}, "42000000-0000-0000-0000-00000000000A", true);
  ASSERT_TRUE(upper && *upper);
  EXPECT_EQ((*upper)->Value, "vm-10");
  auto none = client_->FindByUuid(kCtx, {}, "00000000-0000-0000-0000-000000000000", true);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  auto list = client_->CreateListView(kCtx, {{"VirtualMachine", "vm-5"}});
  ASSERT_TRUE(list);
  auto unresolved = client_->ModifyListView(kCtx, *list, {{"VirtualMachine", "vm-6"}, {"VirtualMachine", "vm-404040"}},
                                            {{"VirtualMachine", "vm-5"}});
  ASSERT_TRUE(unresolved) << unresolved.error().message();
  EXPECT_EQ(*unresolved, (std::vector<ManagedObjectReference>{{"VirtualMachine", "vm-404040"}}));

  PropertyFilterSpec spec;
  spec.PropSet = {{.Type = "VirtualMachine", .All = false, .PathSet = {"name", "runtime.powerState", "nosuch"}}};
  spec.ObjectSet = {{.Obj = *list, .Skip = true,
                     .SelectSet = {SelectionSpec::Of({.Name = "", .Type = "ListView", .Path = "view"})}}};
  auto content = client_->RetrieveProperties(kCtx, {}, {spec});
  ASSERT_TRUE(content) << content.error().message();
  ASSERT_EQ(content->size(), 1u);
  EXPECT_EQ((*content)[0].Obj.Value, "vm-6");
  ASSERT_EQ((*content)[0].PropSet.size(), 2u);
  EXPECT_EQ((*content)[0].PropSet[1].Name, "runtime.powerState");
  EXPECT_EQ(*(*content)[0].PropSet[1].Val.As<std::string>(), "poweredOn");
  EXPECT_TRUE(client_->DestroyView(kCtx, *list).ok());

  // Calls on objects that do not exist are the manager's faults.
  auto gone = client_->DestroyView(kCtx, *list);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone.cause().kind(), "ManagedObjectNotFound");
  EXPECT_EQ(gone.message(), "ServerFaultCode: The object has already been deleted or has not been completely created");
}

TEST_F(InventoryTest, PortgroupTaskRunsThenEnds) {
  DVPortgroupConfigSpec spec;
  spec.Name = "pg-created";
  spec.Type = "ephemeral";
  spec.VmVnicNetworkResourcePoolKey = "-1";
  spec.DefaultPortConfig = KorvaneDVSPortSetting{.Vlan = AnyValue::Of("VlanIdSetting", VlanIdSetting{.VlanId = 42})};
  const ManagedObjectReference dvs{"KorvaneDistributedVirtualSwitch", "dvs-1"};
  auto start = steady_clock::now();
  auto task = client_->CreateDVPortgroupTask(kCtx, dvs, {spec});
  ASSERT_TRUE(task) << task.error().message();
  EXPECT_EQ(task->Type, "Task");
  auto info = client_->WaitForTask(kCtx, *task);
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_GE(steady_clock::now() - start, std::chrono::milliseconds(450));
  EXPECT_EQ(info->State, kTaskSuccess);
  const auto* pg = info->Result.As<ManagedObjectReference>();
  ASSERT_NE(pg, nullptr);
  EXPECT_EQ(pg->Type, "DistributedVirtualPortgroup");

  // The new port group carries the VLAN it was asked for.
  PropertyFilterSpec read;
  read.PropSet = {{.Type = "DistributedVirtualPortgroup", .All = false, .PathSet = {"config"}}};
  read.ObjectSet = {{.Obj = *pg, .Skip = false, .SelectSet = {}}};
  auto content = client_->RetrieveProperties(kCtx, {}, {read});
  ASSERT_TRUE(content && content->size() == 1u);
  const auto* cfg = (*content)[0].PropSet.at(0).Val.As<DVPortgroupConfigInfo>();
  ASSERT_NE(cfg, nullptr);
  EXPECT_EQ(cfg->Name, "pg-created");
  EXPECT_EQ(cfg->DistributedVirtualSwitch, dvs);
  EXPECT_EQ(cfg->DefaultPortConfig.As<KorvaneDVSPortSetting>()->Vlan.As<VlanIdSetting>()->VlanId, 42);

  // The same name again: the task ends in error with the manager's fault.
  auto again = client_->CreateDVPortgroupTask(kCtx, dvs, {spec});
  ASSERT_TRUE(again);
  auto failed = client_->WaitForTask(kCtx, *again);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(base::IsKind(failed.error(), kTaskFault));
  EXPECT_EQ(failed.error().cause().kind(), "DuplicateName");
  EXPECT_EQ(failed.error().message(), "The name 'pg-created' already exists.");

  // Each wait cleaned up its filter and collector.
  json methods = sim_->Stats()["soap_methods"];
  EXPECT_GE(methods["DestroyPropertyFilter"]["count"].get<int>(), 2);
  EXPECT_GE(methods["DestroyPropertyCollector"]["count"].get<int>(), 2);
  EXPECT_GE(methods["WaitForUpdatesEx"]["count"].get<int>(), 2);
}

TEST(InventoryAboutTest, AboutInformationAsConfigured) {
  ManagerSim sim({.users = {{"admin", "pw"}},
                  .extra_args = {"--about", "instanceUuid=", "--about", "apiType=HostAgent"}});
  ASSERT_TRUE(sim.ok()) << sim.error();
  auto c = Connect(sim);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->ServiceContent().About.InstanceUuid, "");
  EXPECT_EQ(c->ServiceContent().About.ApiType, "HostAgent");
  EXPECT_EQ(c->ServiceContent().About.Name, "Dravon Manager");
  EXPECT_EQ(c->ServiceContent().SearchIndex, (ManagedObjectReference{"SearchIndex", "SearchIndex"}));
  // No inventory: the search finds nothing, the root folder is still there for views.
  auto found = c->FindByUuid(kCtx, {}, "42000000-0000-0000-0000-000000000001", true);
  ASSERT_TRUE(found);
  EXPECT_FALSE(*found);
}

TEST(InventoryBadReplyTest, BrokenRepliesAreErrors) {
  ManagerSim sim({.users = {{"admin", "pw"}}, .extra_args = {"--inventory-scale", "50"}});
  ASSERT_TRUE(sim.ok()) << sim.error();
  auto c = Connect(sim);
  ASSERT_NE(c, nullptr);
  auto collector = c->CreatePropertyCollector(kCtx);
  ASSERT_TRUE(collector);
  const std::string head =
      "<?xml version=\"1.0\"?><soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><soapenv:Body><WaitForUpdatesExResponse "
      "xmlns=\"urn:cirq25\"><returnval><version>9</version><filterSet><filter type=\"PropertyFilter\">f</filter>";
  const std::string tail = "</filterSet></returnval></WaitForUpdatesExResponse></soapenv:Body></soapenv:Envelope>";
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool ok;
  };
  const Case cases[] = {
      {"not XML", 200, "<html>proxy error", false},
      {"truncated", 200, (head + tail).substr(0, 200), false},
      {"server error without fault", 502, "Bad Gateway", false},
      {"unknown types and wrong-typed values are kept, not trusted", 200,
       head + "<objectSet><kind>enter</kind><obj type=\"Gizmo\">g-1</obj>"
              "<changeSet><name>summary</name><op>assign</op><val xsi:type=\"GizmoSummary\"><a>1</a></val></changeSet>"
              "<changeSet><name>numCpu</name><op>assign</op><val xsi:type=\"xsd:int\">many</val></changeSet>"
              "<changeSet><name>summary</name><op>assign</op><val xsi:type=\"VirtualMachineSummary\">"
              "<vm type=\"VirtualMachine\"><x/>vm-1</vm><config><numCpu>1e99</numCpu></config></val></changeSet>"
              "</objectSet>" + tail,
       true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_TRUE(sim.SetFault({{"method", "POST"}, {"path_regex", "^/sdk"}, {"status", k.status}, {"body", k.body},
                              {"content_type", "text/xml"}, {"times", 1}}));
    auto set = c->WaitForUpdatesEx(kCtx, *collector, "", WaitOptions{.MaxWaitSeconds = 0});
    EXPECT_EQ(static_cast<bool>(set), k.ok) << (set ? "" : set.error().message());
    if (!set) {
      EXPECT_FALSE(base::IsKind(set.error(), kSoapFault));
      continue;
    }
    ASSERT_TRUE(*set);
    const auto& changes = (*set)->FilterSet.at(0).ObjectSet.at(0).ChangeSet;
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0].Val.TypeName(), "GizmoSummary");
    EXPECT_FALSE(changes[0].Val.Valid());
    EXPECT_FALSE(changes[1].Val.Valid());
    ASSERT_NE(changes[2].Val.As<VirtualMachineSummary>(), nullptr);
    EXPECT_EQ(changes[2].Val.As<VirtualMachineSummary>()->Config.NumCpu, 0);
  }
}

}  // namespace
}  // namespace sdk::dravon
