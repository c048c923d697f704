// References, sets and lists, registration, parent walks and relations.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.h"

namespace sitest {
namespace {

using entity::MakeRef;
using entity::MoRef;

// Types are guessed from the value's prefix, where a "v" after "resgroup-" means a vApp and an "o"
// after "network-" an opaque network; an explicit "Type:value" is taken as given; surrounding
// spaces, punctuation and quotation marks are trimmed; a UUID-shaped text is a service instance.
TEST(ParseMoRef, TypesAndValues) {
  struct Case {
    std::string text, type, value;
  } cases[] = {
      {"vm-17", "VirtualMachine", "vm-17"},
      {"resgroup-v5", "VirtualApp", "resgroup-v5"},
      {"resgroup-5", "ResourcePool", "resgroup-5"},
      {"network-o3", "OpaqueNetwork", "network-o3"},
      {"network-3", "Network", "network-3"},
      {"group-p9", "StoragePod", "group-p9"},
      {"group-d1", "Folder", "group-d1"},
      {"HostSystem:host-9", "HostSystem", "host-9"},
      {" vm-17.", "VirtualMachine", "vm-17"},
      {"\u00abvm-17\u00bb", "VirtualMachine", "vm-17"},
      {"5C1A7E2D-0B7E-4A7E-9C39-2F0E1D3B4A51", "ServiceInstance", "5C1A7E2D-0B7E-4A7E-9C39-2F0E1D3B4A51"},
      {"dvs-7:", "KorvaneDistributedVirtualSwitch", "dvs-7"},  // trailing colon trimmed, then guessed
      {"host-٣", "HostSystem", "host-٣"},                        // any decimal digit ends the prefix
  };
  for (const auto& c : cases) {
    auto r = entity::ParseMoRef(c.text);
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().message();
    EXPECT_EQ(r->Type, c.type) << c.text;
    EXPECT_EQ(r->Value, c.value) << c.text;
  }
}

TEST(ParseMoRef, Invalid) {
  // All invalid inputs report the same message, among them a UUID one character short and a bare
  // type name.
  for (std::string text : {"", " .,", "pod-17", "vm", "5c1a7e2d-0b7e-4a7e-9c39-2f0e1d3b4a5", "ServiceInstance"}) {
    auto r = entity::ParseMoRef(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().message(), "cannot parse reference: unknown or invalid value: 'InvalidObject:invalid-object-id'");
  }
}

TEST(ParseMoRef, ColonFallsBackToGuessingWholeText) {
  // Nothing after the colon: the whole (trimmed) text is guessed.
  EXPECT_EQ(entity::guessTypeName("vm-3:").Type, "VirtualMachine");
  // The guessed value keeps the trailing colon, unlike ParseMoRef, which trims it.
  EXPECT_EQ(entity::guessTypeName("vm-3:").Value, "vm-3:");
}

// Membership is by value only, whatever the type, and iteration is in natural order, so vm-9 comes
// before vm-10.
TEST(ReferenceSet, KeyedByValueInNaturalOrder) {
  entity::ReferenceSet s;
  ASSERT_TRUE(s.Add(MakeRef({"VirtualMachine", "vm-10"})).ok());
  ASSERT_TRUE(s.Add(MakeRef({"VirtualMachine", "vm-9"})).ok());
  ASSERT_TRUE(s.AddIfMissing(MakeRef({"Folder", "vm-9"})).ok());  // same value: kept as it was
  EXPECT_EQ(s.Len(), 2u);
  EXPECT_EQ(s.Get("vm-9")->Reference().Type, "VirtualMachine");
  ASSERT_TRUE(s.Add(MakeRef({"Folder", "vm-9"})).ok());  // Add replaces
  EXPECT_EQ(s.Get("vm-9")->Reference().Type, "Folder");
  std::vector<std::string> order;
  for (const auto& m : s.Members()) order.push_back(m->Reference().Value);
  EXPECT_THAT(order, testing::ElementsAre("vm-9", "vm-10"));
  // A null reference is refused.
  EXPECT_FALSE(s.Add(nullptr).ok());
}

// Pop takes at most one reference and matches it by value only; with no argument it removes any
// member, and on an empty set it fails.
TEST(ReferenceSet, PopAndErrors) {
  entity::ReferenceSet s({MakeRef({"VirtualMachine", "vm-1"}), MakeRef({"VirtualMachine", "vm-2"})});
  auto tooMany = s.Pop({MakeRef({"VirtualMachine", "vm-1"}), MakeRef({"VirtualMachine", "vm-2"})});
  ASSERT_FALSE(tooMany.has_value());
  EXPECT_EQ(tooMany.error().message(), "expected a maximum of 1 arg(s), but got 2");
  auto missing = s.Pop({MakeRef({"VirtualMachine", "vm-7"})});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "no such reference was found: 'VirtualMachine:vm-7'");
  auto two = s.Pop({MakeRef({"Folder", "vm-2"})});
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ((*two)->Reference().Type, "VirtualMachine");
  ASSERT_TRUE(s.Pop().has_value());
  auto empty = s.Pop();
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message(), "entity.ReferenceSet is empty");
}

// Reference values in member order, for comparing with ElementsAre.
std::vector<std::string> Values(const std::vector<entity::RefPtr>& v) {
  std::vector<std::string> out;
  for (const auto& r : v) out.push_back(r->Reference().Value);
  return out;
}

TEST(ReferenceSet, SetAlgebra) {
  auto r = [](const char* v) { return MakeRef(entity::guessTypeName(v)); };
  entity::ReferenceSet a({r("vm-1"), r("vm-2"), r("vm-3")});
  entity::ReferenceList b({r("vm-3"), r("vm-4"), r("vm-2")});
  // A list can be the other operand; every result is a set in natural order.
  EXPECT_THAT(Values(a.Union(b).Members()), testing::ElementsAre("vm-1", "vm-2", "vm-3", "vm-4"));
  EXPECT_THAT(Values(a.Intersect(b).Members()), testing::ElementsAre("vm-2", "vm-3"));
  EXPECT_THAT(Values(a.Difference(b).Members()), testing::ElementsAre("vm-1"));
}

TEST(ReferenceList, OrderAndDuplicates) {
  auto r = [](const char* v) { return MakeRef(entity::guessTypeName(v)); };
  // The constructor drops the repeated vm-3, while Add below appends a duplicate.
  entity::ReferenceList l({r("vm-3"), r("vm-1"), r("vm-3")});
  EXPECT_THAT(Values(l.Members()), testing::ElementsAre("vm-3", "vm-1"));
  ASSERT_TRUE(l.Add(r("vm-3")).ok());
  // FindAll returns every index holding that value; Find returns -1 when none does.
  EXPECT_THAT(l.FindAll(*r("vm-3")), testing::ElementsAre(0u, 2u));
  EXPECT_EQ(l.Find(*MakeRef({"VirtualMachine", ""})), -1);
  ASSERT_TRUE(l.AddIfMissing(r("vm-1")).ok());
  EXPECT_EQ(l.Len(), 3u);
  // Delete removes only the first occurrence, at index 0, and returns it.
  EXPECT_EQ(l.Delete(*r("vm-3"))->Reference().Value, "vm-3");
  EXPECT_THAT(Values(l.Members()), testing::ElementsAre("vm-1", "vm-3"));
  // Union keeps this list's order and appends only the values it lacks.
  EXPECT_THAT(Values(l.Union(entity::ReferenceList({r("vm-9"), r("vm-1")})).Members()),
              testing::ElementsAre("vm-1", "vm-3", "vm-9"));
  // Pop removes from the end of the list.
  EXPECT_EQ((*l.Pop())->Reference().Value, "vm-3");
  ASSERT_TRUE(l.Pop().has_value());
  auto empty = l.Pop();
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message(), "*entity.ReferenceList is empty");
}

TEST(Inventory, RegisterIsIdempotentByValue) {
  Inv t;
  auto a = t.inv->Register(MoRef{"VirtualMachine", "vm-5"});
  // Same value with another type: the entity registered first is returned and stays a VM, so
  // Host() stays empty.
  auto b = t.inv->Register(MoRef{"HostSystem", "vm-5"});
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->get(), b->get());
  EXPECT_NE(std::dynamic_pointer_cast<entity::VM>(*a), nullptr);
  EXPECT_EQ(t.inv->VM().Len(), 1u);
  EXPECT_EQ(t.inv->Host().Len(), 0u);
  auto task = t.inv->Register(MoRef{"Task", "task-1"});
  ASSERT_TRUE(task);
  // A type with no kind of its own is registered as a plain Object.
  EXPECT_EQ((*task)->TypeName(), "*entity.Object");
  // Len counts vm-5 and task-1; the service instance is listed by ServiceInstance().
  EXPECT_EQ(t.inv->Len(), 2u);
  EXPECT_EQ(t.inv->ServiceInstance().Len(), 1u);
  auto missing = t.inv->FindByMoRef("vm-77");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "unable to locate Entity by reference: 'vm-77'");
  EXPECT_EQ(t.inv->FindByMoRef(MoRef{"InvalidObject", "x"}).error().message(),
            "cannot locate an Entity using an invalid reference");
}

TEST(Inventory, AddChangeKeepsPlainValueAndMergesLists) {
  Inv t;
  LogCapture logs;
  auto h = t.Add("host-1", {Assign("vm", Refs({"vm-1"}))});
  // "add" on the plain "name" property leaves the name unchanged and is logged as a missed change.
  h->HandleUpdates({{"name", "add", entity::Value(Str("other"))},
                    {"vm", "add", entity::Value(Refs({"vm-1", "vm-2"}))},
                    {"vm", "remove", entity::Value(Refs({"vm-1"}))}},
                   "modify");
  EXPECT_EQ(h->Name(), "host-1");
  EXPECT_TRUE(logs.Contains("missed property change 'name'"));
  auto host = std::dynamic_pointer_cast<entity::Host>(h);
  // The list ends as vm-1 and vm-2, with vm-1 once.
  EXPECT_THAT(Values(host->VM().Members()), testing::ElementsAre("vm-1", "vm-2"));
}

// folder-1 and folder-2 are each other's parent: every walk must end.
TEST(Inventory, ParentWalksStopAtACycle) {
  Inv t;
  t.Add("group-h2", {Assign("parent", Ref("group-h3"))});
  t.Add("group-h3", {Assign("parent", Ref("datacenter-4"))});
  t.Add("datacenter-4", {Assign("parent", Ref("group-h2"))});
  auto ds = t.As<entity::Datastore>("datastore-5", {Assign("parent", Ref("group-h2"))});
  // The walk collects each ancestor once and stops when it comes back to group-h2.
  auto parents = t.inv->ParentsOf(*ds);
  EXPECT_THAT(Values(parents.Members()), testing::ElementsAre("group-h2", "group-h3", "datacenter-4"));
  ASSERT_NE(ds->Datacenter(), nullptr);
  EXPECT_EQ(ds->Datacenter()->Reference().Value, "datacenter-4");
  // The datacenter found on the walk ends the name, after the folder names.
  EXPECT_EQ(ds->GlanceName(), "group-h3/group-h2/datacenter-4:datastore-5");
  EXPECT_EQ(ds->Relationships().Folder.Len(), 2u);
  auto stub = entity::NewStub(ds, {true});
  int depth = 0;
  // The stub's parent chain has one level per distinct ancestor, so the cycle does not make it
  // endless.
  for (auto p = stub->Parent; p; p = p->Parent) ++depth;
  EXPECT_EQ(depth, 3);
  ASSERT_TRUE(entity::NewSummary(ds).has_value());
}

TEST(Inventory, RootFolderIsNobodysParent) {
  Inv t;
  auto f = t.Add("group-v3", {Assign("parent", Ref("group-d1"))});
  // group-d1 is never registered, so the folder has no parent entity.
  EXPECT_EQ(f->Parent(), nullptr);
  auto dc = t.Add("datacenter-2", {Assign("parent", Ref("group-d1")), Assign("name", Str("DC1"))});
  auto ds = t.As<entity::Datastore>("datastore-9", {Assign("parent", Ref("group-s4")), Assign("name", Str("DS1"))});
  // group-s4 is registered after the datastore, yet the name below is built from it at read time.
  t.Add("group-s4", {Assign("parent", Ref("datacenter-2"))});
  // Folder names are left out: only the datacenter's and the datastore's names appear.
  EXPECT_EQ(ds->GlanceName(), "DC1:DS1");
}

TEST(Relation, KeepsNearestVAppAndPool) {
  Inv t;
  t.Add("resgroup-1", {Assign("parent", Ref("domain-c1"))});
  t.Add("resgroup-2", {Assign("parent", Ref("resgroup-1"))});
  t.Add("resgroup-v3", {Assign("parent", Ref("resgroup-2"))});
  t.Add("resgroup-v4", {Assign("parent", Ref("resgroup-v3"))});
  auto vm = t.As<entity::VM>("vm-5", {Assign("parentVApp", Ref("resgroup-v4")), Assign("resourcePool", Ref("resgroup-v4"))});
  // Add on an existing value returns the same VM and gives it a parent in the pool chain.
  t.Add("vm-5", {Assign("parent", Ref("resgroup-v4"))});
  auto rel = vm->Relationships();
  // Only the nearest vApp, resgroup-v4, is kept, not resgroup-v3 above it.
  EXPECT_THAT(Values(rel.VApp.Members()), testing::ElementsAre("resgroup-v4"));
  // The nearest pool that is not a vApp is resgroup-2.
  EXPECT_THAT(Values(rel.ResourcePool.Members()), testing::ElementsAre("resgroup-2"));
  EXPECT_THAT(Values(rel.Cluster.Members()), testing::ElementsAre("domain-c1"));
}

TEST(Conversions, Errors) {
  Inv t;
  auto ds = t.Add("datastore-1");
  // Converting an entity of another kind names both kinds.
  EXPECT_EQ(entity::ToVM(ds).error().message(), "cannot use type Datastore as type VirtualMachine");
  EXPECT_EQ(entity::ToEntity(MakeRef({"VirtualMachine", "vm-1"})).error().message(),
            "failed to perform type assertion from types.ManagedObjectReference to entity.Entity");
  // A bare Object with a VirtualMachine reference is still not a VM.
  auto bare = std::make_shared<entity::Object>(MoRef{"VirtualMachine", "vm-9"});
  EXPECT_EQ(entity::ToVM(bare).error().message(), "failed to perform type assertion from *entity.Object to *entity.VM");
  EXPECT_TRUE(entity::ToDatastore(ds).has_value());
}

}  // namespace
}  // namespace sitest
