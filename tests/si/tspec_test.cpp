// The traversal graph of discovery.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "si/tspec/tspec.h"

namespace {

namespace dv = sdk::dravon;
namespace tspec = si::tspec;

// Walks a traversal tree, collecting the names used by by-name selections and checking that no
// traversal is skipped; depth 10 fails the test as unbounded nesting.
void Walk(const dv::TraversalSpec& t, std::set<std::string>& named, int depth) {
  ASSERT_LT(depth, 10) << "the graph nests without bound";
  EXPECT_FALSE(t.Skip);
  for (const auto& s : t.SelectSet) {
    // A selection is either an inline traversal, which is walked, or a reference to a traversal by
    // name, which is collected.
    if (s.Traversal) Walk(*s.Traversal, named, depth + 1);
    else named.insert(s.Name);
  }
}

TEST(TSpec, Registered) {
  EXPECT_THAT(tspec::Names(),
              testing::UnorderedElementsAre("folder-recursor", "parent-recursor", "resource-pool-recursor",
                                            "cluster-resource-pool-recursor", "cluster-from-resource-pool",
                                            "datastore-from-host", "datastore-from-vm", "dvs-from-portgroup",
                                            "folder-from-vapp", "host-from-cluster", "host-from-vm", "network-from-vm",
                                            "vapp-from-vm", "vm-from-vapp"));
  const auto* root = tspec::Get("folder-recursor");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->Type, "Folder");
  EXPECT_EQ(root->Path, "childEntity");
  // The by-name self-reference at index 2 lets folder-recursor recurse through the manager without
  // nesting copies of itself.
  ASSERT_EQ(root->SelectSet.size(), 6u);
  EXPECT_EQ(root->SelectSet[0].Traversal->Name, "host-from-cluster");
  EXPECT_EQ(root->SelectSet[2].Name, "folder-recursor");
  EXPECT_EQ(root->SelectSet[2].Traversal, nullptr);
  EXPECT_EQ(root->SelectSet[3].Traversal->Path, "datastoreFolder");
  // The inline datastoreFolder traversal has no name, so no selection can refer to it.
  EXPECT_EQ(root->SelectSet[3].Traversal->Name, "");
  EXPECT_EQ(tspec::Get("host-from-vm")->Path, "runtime.host");
  EXPECT_EQ(tspec::Get("nope"), nullptr);
  // The plain variant keeps one selection of the full folder-recursor's six.
  EXPECT_EQ(tspec::FolderRecursorPlain().SelectSet.size(), 1u);
  EXPECT_EQ(tspec::VMRoot().Name, "");
  EXPECT_EQ(tspec::VMRoot().Path, "parentVApp");
}

// Every by-name selection names a traversal that a filter built from the roots
// carries, so the manager can resolve it.
TEST(TSpec, NamedSelectionsResolve) {
  std::set<std::string> named, defined;
  // defined collects every named traversal that appears inline under a root, which is what a
  // filter built from that root carries.
  std::function<void(const dv::TraversalSpec&)> collect = [&](const dv::TraversalSpec& t) {
    if (!t.Name.empty()) defined.insert(t.Name);
    for (const auto& s : t.SelectSet)
      if (s.Traversal) collect(*s.Traversal);
  };
  for (const auto* root : {tspec::Get("parent-recursor"), tspec::Get("folder-recursor"), &tspec::VMRoot()}) {
    Walk(*root, named, 0);
    collect(*root);
  }
  // Each collected name must be defined under one of the three roots, or the manager could not
  // resolve it.
  for (const auto& n : named) EXPECT_TRUE(defined.count(n)) << n;
}

}  // namespace
