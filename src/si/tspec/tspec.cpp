/*
 * Builds the fixed traversal rules once, in a function-local static, and lends them out read-only.
 * Rules are held by name in a map, plus two unnamed rules. A rule that refers to itself does so by
 * name. Other rules embed copies of rules already in the map, so each rule must be emplaced before
 * another copies it. The start-up step only forces this construction early.
 */
#include "si/tspec/tspec.h"

#include <map>

#include "startup/initializers.h"

namespace si::tspec {

namespace {

namespace dv = sdk::dravon;

// Every rule is built with Skip false.
dv::TraversalSpec T(std::string name, std::string type, std::string path, std::vector<dv::SelectionSpec> sel) {
  dv::TraversalSpec t;
  t.Name = std::move(name);
  t.Type = std::move(type);
  t.Path = std::move(path);
  t.Skip = false;
  t.SelectSet = std::move(sel);
  return t;
}

dv::SelectionSpec ByName(std::string_view n) { return dv::SelectionSpec::Named(std::string(n)); }

struct Registry {
  // std::less<> lets Get look names up by string_view without building a string.
  std::map<std::string, dv::TraversalSpec, std::less<>> named;
  dv::TraversalSpec folderPlain;
  dv::TraversalSpec vmRoot;

  Registry() {
    // Each rule built with up continues by name into the parent recursion, so every entity it
    // reaches also brings in its ancestors.
    auto up = [](std::string name, std::string type, std::string path) {
      return T(std::move(name), std::move(type), std::move(path), {ByName(kParentRecursor)});
    };
    // The parent rule selects itself by name, so it follows "parent" up to the root.
    named.emplace(kParentRecursor, up(std::string(kParentRecursor), "ManagedEntity", "parent"));
    named.emplace(kResourcePoolRecursor, T(std::string(kResourcePoolRecursor), "ResourcePool", "resourcePool",
                                           {ByName(kResourcePoolRecursor)}));
    // Embeds a copy of the resource-pool rule, so that rule must already be in the map, or at()
    // throws.
    named.emplace(kClusterResourcePoolRecursor,
                  T(std::string(kClusterResourcePoolRecursor), "ClusterComputeResource", "resourcePool",
                    {dv::SelectionSpec::Of(named.at(std::string(kResourcePoolRecursor)))}));
    for (auto [name, type, path] : {std::tuple{"cluster-from-resource-pool", "ResourcePool", "owner"},
                                    {"datastore-from-host", "HostSystem", "datastore"},
                                    {"datastore-from-vm", "VirtualMachine", "datastore"},
                                    {"dvs-from-portgroup", "DistributedVirtualPortgroup", "config.distributedVirtualSwitch"},
                                    {"folder-from-vapp", "VirtualApp", "parentFolder"},
                                    {"host-from-cluster", "ClusterComputeResource", "host"},
                                    {"host-from-vm", "VirtualMachine", "runtime.host"},
                                    {"network-from-vm", "VirtualMachine", "network"},
                                    {"vapp-from-vm", "VirtualMachine", "parentVApp"},
                                    {"vm-from-vapp", "VirtualApp", "vm"}}) {
      named.emplace(name, up(name, type, path));
    }
    auto dcFolder = [](std::string path) {
      return dv::SelectionSpec::Of(T("", "Datacenter", std::move(path), {ByName(kFolderRecursor)}));
    };
    // The root form embeds copies of the host-from-cluster and cluster-resource-pool rules, so it
    // must come after both. The unnamed datacenter rules return to it by name.
    named.emplace(kFolderRecursor,
                  T(std::string(kFolderRecursor), "Folder", "childEntity",
                    {dv::SelectionSpec::Of(named.at("host-from-cluster")),
                     dv::SelectionSpec::Of(named.at(std::string(kClusterResourcePoolRecursor))),
                     ByName(kFolderRecursor), dcFolder("datastoreFolder"), dcFolder("hostFolder"),
                     dcFolder("networkFolder")}));
    // Uses the same name as the map entry but only walks child entities. It is kept out of the
    // map, which holds one rule per name.
    folderPlain = T(std::string(kFolderRecursor), "Folder", "childEntity", {ByName(kFolderRecursor)});
    vmRoot = T("", "VirtualMachine", "parentVApp",
               {ByName(kParentRecursor), dv::SelectionSpec::Of(named.at("folder-from-vapp")),
                dv::SelectionSpec::Of(named.at("vm-from-vapp"))});
  }
};

const Registry& Reg() {
  // A local static is built once, and its construction is thread-safe since C++11.
  static const Registry r;
  return r;
}

// Built at start-up with the other modules' tables; a program without start-up
// builds it on first use.
ORVIK_INITIALIZER(si_tspec, startup::kOrderTopology, [] {
  // Only forces construction; this step never fails.
  Reg();
  return base::Error();
});

}  // namespace

const sdk::dravon::TraversalSpec* Get(std::string_view name) {
  auto it = Reg().named.find(name);
  // Null for an unknown name. The pointer stays valid because the registry lives until exit.
  return it == Reg().named.end() ? nullptr : &it->second;
}

const sdk::dravon::TraversalSpec& FolderRecursorPlain() { return Reg().folderPlain; }
const sdk::dravon::TraversalSpec& VMRoot() { return Reg().vmRoot; }

std::vector<std::string> Names() {
  std::vector<std::string> out;
  // Sorted, since std::map keeps its keys in order.
  for (const auto& [k, v] : Reg().named) out.push_back(k);
  return out;
}

}  // namespace si::tspec
