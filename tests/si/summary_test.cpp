// Summaries, the overview and their JSON forms.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.h"

namespace sitest {
namespace {

// A small topology: a datacenter with a cluster of two hosts, a root pool and a
// child pool, a vApp with two VMs, a datastore and a port group on a switch.
struct Topology : Inv {
  // Objects are added under their references with property assignments; parent links form the tree
  // the summaries walk. datacenter-1's parent group-d1 is not added by this constructor.
  Topology() {
    Add("datacenter-1", {Assign("parent", Ref("group-d1")), Assign("name", Str("DC1"))});
    Add("group-h2", {Assign("parent", Ref("datacenter-1"))});
    Add("group-v3", {Assign("parent", Ref("datacenter-1"))});
    Add("group-n4", {Assign("parent", Ref("datacenter-1"))});
    // The cluster names both hosts and the port group; EntityJSON checks the host list as written.
    Add("domain-c5", {Assign("parent", Ref("group-h2")), Assign("host", Refs({"host-6", "host-7"})),
                      Assign("network", Refs({"dvportgroup-12"}))});
    Add("host-6", {Assign("parent", Ref("domain-c5"))});
    Add("host-7", {Assign("parent", Ref("domain-c5"))});
    // The root pool's parent is the cluster itself; the overview test expects it to be left out of
    // ResourcePools.
    Add("resgroup-8", {Assign("parent", Ref("domain-c5")), Assign("owner", Ref("domain-c5"))});
    Add("resgroup-9", {Assign("parent", Ref("resgroup-8")), Assign("owner", Ref("domain-c5"))});
    // The vApp is a pool whose parent is the child pool and which lists both VMs.
    Add("resgroup-v10", {Assign("parent", Ref("resgroup-9")), Assign("vm", Refs({"vm-20", "vm-21"}))});
    // vm-20 has parentVApp and no parent, which is why its summary has no datacenter.
    Add("vm-20", {Assign("parentVApp", Ref("resgroup-v10")), Assign("network", Refs({"dvportgroup-12"}))});
    Add("vm-21", {Assign("parentVApp", Ref("resgroup-v10"))});
    // The port group's config names its switch by type and reference, and the VM summary test
    // expects dvs-11 as vm-20's switch.
    dv::DVPortgroupConfigInfo c;
    c.DistributedVirtualSwitch = {"KorvaneDistributedVirtualSwitch", "dvs-11"};
    Add("dvportgroup-12", {Assign("parent", Ref("group-n4")), Assign("config", Rec(c)),
                           Assign("host", Refs({"host-6"}))});
    Add("dvs-11", {Assign("parent", Ref("group-n4")), Assign("portgroup", Refs({"dvportgroup-12"}))});
    // The datastore is added before its folder group-s14, so adding objects does not require
    // parents to come first.
    Add("datastore-13", {Assign("parent", Ref("group-s14"))});
    Add("group-s14", {Assign("parent", Ref("datacenter-1"))});
  }
};

// Values are kept in list order, so ElementsAre checks order as well as membership.
std::vector<std::string> Values(const entity::SummaryList& l) {
  std::vector<std::string> out;
  for (const auto& s : l) out.push_back(s->Reference().Value);
  return out;
}

TEST(Overview, Recipe) {
  Topology t;
  // Marking vm-21 as a template moves it from VMs to Templates in the overview built afterwards.
  std::dynamic_pointer_cast<entity::VM>(*t.inv->FindByMoRef("vm-21"))->SetPseudoTemplate();
  auto ov = entity::NewOverview(t.inv);
  ASSERT_TRUE(ov.has_value()) << ov.error().message();
  EXPECT_THAT(Values(ov->VMs), testing::ElementsAre("vm-20"));
  EXPECT_THAT(Values(ov->Templates), testing::ElementsAre("vm-21"));
  EXPECT_THAT(Values(ov->ResourcePools), testing::ElementsAre("resgroup-9"));  // the root pool is left out
  // Of the four folders group-h2, group-n4, group-s14 and group-v3, only group-v3 appears.
  EXPECT_THAT(Values(ov->Folders), testing::ElementsAre("group-v3"));          // VM folders only
  EXPECT_THAT(Values(ov->Networks), testing::ElementsAre("dvportgroup-12"));
  // The service instance summary's reference value is kSIUUID rather than an inventory moref.
  EXPECT_THAT(Values(ov->ServiceInstances), testing::ElementsAre(kSIUUID));
  EXPECT_THAT(Values(ov->Hosts), testing::ElementsAre("host-6", "host-7"));
}

TEST(Summary, RelatedObjects) {
  Topology t;
  auto s = entity::NewSummary(*t.inv->FindByMoRef("vm-20"));
  ASSERT_TRUE(s.has_value());
  auto& sum = **s;
  ASSERT_EQ(sum.Network.size(), 1u);
  EXPECT_EQ(sum.Network[0]->MoRef, "dvportgroup-12");
  ASSERT_EQ(sum.Switch.size(), 1u);
  EXPECT_EQ(sum.Switch[0]->MoRef, "dvs-11");
  ASSERT_EQ(sum.VApp.size(), 1u);
  EXPECT_EQ(sum.Datacenter, nullptr);  // a VM in a vApp has no parent folder
  auto host = entity::NewSummary(*t.inv->FindByMoRef("host-6"));
  ASSERT_TRUE(host.has_value() && (*host)->Datacenter != nullptr);
  EXPECT_EQ((*host)->Datacenter->Name, "DC1");
  std::vector<std::string> chain;
  // The chain goes cluster, host folder, datacenter and ends there; group-d1 is not in the
  // fixture.
  for (auto p = (*host)->stub->Parent; p; p = p->Parent) chain.push_back(p->MoRef);
  EXPECT_THAT(chain, testing::ElementsAre("domain-c5", "group-h2", "datacenter-1"));
  // A qualified reference joins the service instance UUID and the moref with a colon, e.g. kSIUUID
  // + ":vm-20".
  EXPECT_EQ(sum.QualifiedReference(), std::string(kSIUUID) + ":vm-20");
  // Matching accepts a type-prefixed form and ignores case, so "VIRTUALMACHINE:VM-20" matches
  // vm-20.
  EXPECT_TRUE(sum.MatchMoRef("VIRTUALMACHINE:VM-20"));
}

// Entities that refer to each other (a cluster and its hosts) are written as
// references, and writing does not change the entity's data.
TEST(EntityJSON, RelatedEntitiesAsReferences) {
  Topology t;
  auto cluster = *t.inv->FindByMoRef("domain-c5");
  const auto before = cluster->Data().size();
  const entity::Json j = cluster->ToJSON();
  EXPECT_EQ(cluster->Data().size(), before);
  // A reference is written as an object with type and value keys; host-6 gets type HostSystem.
  EXPECT_EQ(j["host"][0], entity::Json({{"type", "HostSystem"}, {"value", "host-6"}}));
  EXPECT_EQ(j["parent"]["value"], "group-h2");
  // The fixture never assigns serviceInstance, so ToJSON adds it when writing.
  EXPECT_EQ(j["serviceInstance"]["value"], kSIUUID);
  const entity::Json all = t.inv->ToJSON();
  // The inventory's JSON has one entry per object, keyed by moref.
  EXPECT_EQ(all.size(), t.inv->Len());
  EXPECT_EQ(all["host-6"]["parent"]["value"], "domain-c5");
}

TEST(SummaryJSON, RoundTripKeepsEverything) {
  Topology t;
  auto ov = entity::NewOverview(t.inv);
  ASSERT_TRUE(ov.has_value());
  // Encode, decode and encode again; equal bytes show that decoding loses nothing the encoder
  // writes.
  const std::string text = entity::OverviewJSON(*ov).dump();
  auto back = entity::OverviewFromJSON(text);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(entity::OverviewJSON(*back).dump(), text);
  // The network list of a summary survives decoding.
  auto vm = entity::FilterMoRef(back->VMs, "vm-20");
  ASSERT_TRUE(vm.has_value());
  ASSERT_EQ((*vm)->Network.size(), 1u);
  EXPECT_EQ((*vm)->Network[0]->MoRef, "dvportgroup-12");
  // A non-null result shows the decoded stats are again of type VMStats.
  EXPECT_NE(entity::StatsAs<entity::VMStats>((*vm)->Stats), nullptr);
}

TEST(SummaryJSON, KeyOrder) {
  Topology t;
  auto s = entity::NewSummary(*t.inv->FindByMoRef("vm-20"));
  ASSERT_TRUE(s.has_value());
  std::vector<std::string> keys;
  const entity::Json j = (*s)->ToJSON();
  // The expected keys are not in alphabetical order, so entity::Json keeps keys in the order they
  // were written.
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_THAT(keys, testing::ElementsAre("name", "moref", "serviceInstance", "network", "switch", "vapp", "stats"));
}

TEST(LegacyJSON, RoundTripFollowsOrder) {
  Topology t;
  auto ov = entity::NewOverview(t.inv);
  ASSERT_TRUE(ov.has_value());
  entity::SummaryList hosts = ov->Hosts;
  // The list is reversed to show that "_order" follows list order, not moref order.
  std::reverse(hosts.begin(), hosts.end());
  const entity::Json j = entity::LegacySummaryListJSON(hosts);
  // "_order" holds qualified references, here host-7 first because of the reversal.
  EXPECT_EQ(j["_order"], entity::Json({std::string(kSIUUID) + ":host-7", std::string(kSIUUID) + ":host-6"}));
  // Going through dump and parse makes the read work on text, as it would from storage.
  auto back = entity::LegacySummaryListFromJSON(nlohmann::json::parse(j.dump()));
  ASSERT_TRUE(back.has_value());
  EXPECT_THAT(Values(*back), testing::ElementsAre("host-7", "host-6"));

  // Overview to legacy form, to text, back to legacy and back to an overview must encode to the
  // same bytes as the original.
  auto legacy = entity::LegacyOverviewFromJSON(entity::LegacyOverviewJSON(entity::LegacyFormat(*ov)).dump());
  ASSERT_TRUE(legacy.has_value()) << legacy.error().message();
  EXPECT_EQ(entity::OverviewJSON(legacy->ToOverview()).dump(), entity::OverviewJSON(*ov).dump());
}

// Inputs the legacy overview fuzz target found: what is read and written once
// reads back as itself and writes the same bytes again.
TEST(LegacyJSON, WrittenFormReadsBackAsItself) {
  const char* cases[] = {
      R"json({"hosts":{"_order":["5c1a7e2d-0b7e-4a7e-9c39-2f0e1d3b4a51:host-6","host-7"],"5c1a7e2d-0b7e-4a7e-9c39-2f0e1d3b4a51:host-6":{"name":"esx1","moref":"host-6","parent":{"n":"mgr","moref":"-9c39-2f0e1d3b4a51:;host-6","hostsUplink":false,"numAccessibleVLANs":2}}}})json",
      R"json({"hosts":{"_order":["5c1a7e2d-0b7e-4a7e-9c39-2f0e1d3b4a51:host-6","host-7"],"5c1a7e2d--9c39-2f0e1d3b4a50:st-6":{"nt":{"name":"c1","moref":"domain-c5","xarent":{"name":"DC2","moref":"datacenter-1"}},"serviceInstance":{"name":"mgr","mor&f":"5c1a7e2d7be4-0-a7e-9c39-2f10de3b4a51"},"cluster":[{"name":"c1","moref":"domain-c5"}],"stats":{"cpuCores":16,"versionMajorMinor":7}},"host-7":{"name":"hst2","moref":"pod-7"}},"networks":{"_order":["dvportgroup-12"],"dvportgroup-12":{"name":"pg","moref":"dvportmo.rp-15c1a7e2d-0b7e-4a7e-9c3~9-2f0u1d3b4a51:host-2","stats":{"vlans":[{"stprimaryVend":2}],"isTrunk":true,"isUplinbleVLANs":2}}}})json",
  };
  // The first read need not reproduce its input; the two writes must match byte for byte.
  for (const char* text : cases) {
    // SCOPED_TRACE prints the input alongside any failure in this iteration.
    SCOPED_TRACE(text);
    auto ov = entity::LegacyOverviewFromJSON(text);
    ASSERT_TRUE(ov.has_value()) << ov.error().message();
    const std::string once = entity::LegacyOverviewJSON(*ov).dump();
    auto again = entity::LegacyOverviewFromJSON(once);
    ASSERT_TRUE(again.has_value()) << again.error().message();
    EXPECT_EQ(entity::LegacyOverviewJSON(*again).dump(), once);
  }
}

TEST(LegacyJSON, BadInput) {
  auto missing = entity::LegacySummaryListFromJSON(nlohmann::json::parse(R"({"a":{}})"));
  ASSERT_FALSE(missing.has_value());
  // The error message starts with the type name, the missing key and a "RAW:" section.
  EXPECT_THAT(missing.error().message(),
              testing::StartsWith("failed to unmarshal JSON blob to entity.LegacySummaryList: missing key '_order'\n\nRAW:\n\n"));
  // Each input breaks one rule: a non-string in "_order", a numeric name, an entry that is an
  // array, a vm field that is an object.
  for (const char* text : {R"({"_order":[1]})", R"({"_order":["a"],"a":{"name":5}})", R"({"_order":["a"],"a":[]})",
                           R"({"_order":["a"],"a":{"vm":{}}})"}) {
    EXPECT_FALSE(entity::LegacySummaryListFromJSON(nlohmann::json::parse(text)).has_value()) << text;
  }
  // An entry named in "_order" but absent is skipped.
  auto skipped = entity::LegacySummaryListFromJSON(nlohmann::json::parse(R"({"_order":["x"]})"));
  ASSERT_TRUE(skipped.has_value());
  EXPECT_TRUE(skipped->empty());
}

TEST(StubJSON, UnknownPrefixKeepsText) {
  // The unknown prefix in pod-7 does not make reading fail.
  auto s = entity::stubFromMap(nlohmann::json::parse(R"({"name":"x","moref":"pod-7","parent":{"moref":"vm-1"}})"));
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_EQ((*s)->MoRef, "pod-7");
  // The reference text is kept, but the typed reference falls back to InvalidObject with value
  // invalid-object-id.
  EXPECT_EQ((*s)->Reference().Type, "InvalidObject");
  EXPECT_EQ((*s)->Reference().Value, "invalid-object-id");
  // The parent vm-1 has a known prefix and resolves to VirtualMachine.
  EXPECT_EQ((*s)->Parent->Reference().Type, "VirtualMachine");
  // Writing gives the parent an empty name and keeps pod-7 exactly as read.
  EXPECT_EQ((*s)->ToJSON().dump(), R"({"name":"x","moref":"pod-7","parent":{"name":"","moref":"vm-1"}})");
}

// A stub written and read again is the same stub, whatever its reference text.
TEST(StubJSON, ReferenceTextReadsBackTheSame) {
  struct Case {
    const char* moref;
    const char* kept;  // the stub's reference text after the first read
  };
  // A type prefix is stripped to the value, surrounding spaces are trimmed, and any other form is
  // kept as given.
  for (const Case& c : {Case{"vm-1", "vm-1"}, Case{"VirtualMachine:vm-1", "vm-1"}, Case{" host-6 ", "host-6"},
                        Case{"X:;host-6", "X:;host-6"}, Case{"a:b:c", "a:b:c"}, Case{"pod-7", "pod-7"}}) {
    auto first = entity::stubFromMap(nlohmann::json{{"name", "n"}, {"moref", c.moref}});
    ASSERT_TRUE(first.has_value()) << c.moref << ": " << first.error().message();
    EXPECT_EQ((*first)->MoRef, c.kept) << c.moref;
    // The second read takes the first stub's written form, so its JSON and reference value must
    // equal the first.
    auto second = entity::stubFromMap((*first)->ToJSON());
    ASSERT_TRUE(second.has_value()) << c.moref;
    EXPECT_EQ((*second)->ToJSON().dump(), (*first)->ToJSON().dump()) << c.moref;
    EXPECT_EQ((*second)->Reference().Value, (*first)->Reference().Value) << c.moref;
  }
}

TEST(StubJSON, DeepNestingIsRefused) {
  std::string text;
  // Each step opens a stub whose parent is the next, 1000 levels deep, ending in {} and 1000
  // closing braces.
  for (int i = 0; i < 1000; ++i) text += R"({"moref":"vm-1","parent":)";
  text += "{}";
  for (int i = 0; i < 1000; ++i) text += "}";
  // The text is valid JSON, so the refusal comes from stubFromMap's depth handling, not from
  // parsing.
  EXPECT_FALSE(entity::stubFromMap(nlohmann::json::parse(text)).has_value());
}

TEST(SummaryList, SortByPriorityAndFilters) {
  Topology t;
  auto ov = entity::NewOverview(t.inv);
  ASSERT_TRUE(ov.has_value());
  (*t.inv->FindByMoRef("host-7"))->SetSortPriority(-1);
  entity::SortSummaries(ov->Hosts);
  // host-7's priority -1 puts it before host-6, so a lower priority sorts earlier.
  EXPECT_THAT(Values(ov->Hosts), testing::ElementsAre("host-7", "host-6"));
  // Name-or-moref filtering ignores case, so "HOST-6" finds host-6.
  EXPECT_EQ((*entity::FilterNameOrMoRef(ov->Hosts, "HOST-6"))->Reference().Value, "host-6");
  auto none = entity::FilterName(ov->Hosts, "nope");
  ASSERT_FALSE(none.has_value());
  // A filter needs exactly one match; zero gives this message with the count.
  EXPECT_EQ(none.error().message(), "unable to locate object with name 'nope': expected exactly 1 result, but got 0 result(s)");
}

// Names come from the manager as they are: the text form never throws and escapes
// as Go's encoder does.
TEST(SummaryJSON, NamesWithMarkupAndBadBytes) {
  Inv t;
  // The name holds markup characters and the byte 0xff, which is not valid UTF-8.
  t.Add("vm-1", {Assign("name", Str("a&b<c>\xff"))});
  auto ov = entity::NewOverview(t.inv);
  ASSERT_TRUE(ov.has_value());
  const std::string text = entity::DumpJSON(entity::OverviewJSON(*ov));
  EXPECT_THAT(text, testing::HasSubstr(std::string(R"("name":"a\u0026b\u003cc\u003e)") + "\xef\xbf\xbd\""));
  EXPECT_TRUE(nlohmann::json::accept(text));
}

TEST(StatsJSON, OmitEmptyAndAlways) {
  entity::DatastoreStats d;
  // Datastore stats write these four fields even at zero values.
  EXPECT_EQ(entity::MakeStats(d)->ToJSON().dump(), R"({"freeGB":0,"multipleHostAccess":false,"isSSD":false,"isLocal":false})");
  entity::HostStats h;
  h.VersionMajorMinor = 7;
  // Host stats write only fields that are set, and a whole-number version 7 is written as 7, not
  // 7.0.
  EXPECT_EQ(entity::MakeStats(h)->ToJSON().dump(), R"({"versionMajorMinor":7})");
  h.VersionMajorMinor = 6.7;
  EXPECT_EQ(entity::MakeStats(h)->ToJSON().dump(), R"({"versionMajorMinor":6.7})");
}

}  // namespace
}  // namespace sitest
