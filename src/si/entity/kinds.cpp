// The kinds: the table that makes an entity of each managed object type, and the
// conversions from a reference to an entity of one kind.
#include "si/entity/entity.h"

#include <cmath>
#include <set>

#include "base/format.h"
#include "si/entity/kinds.h"
#include "si/entity/summary.h"
#include "utils/strings.h"

namespace si::entity {

// ---- Conversions -----------------------------------------------------------

base::Result<EntityPtr> NewObject(const RefPtr& x) {
  // A Summary gives back its stub's entity when there is one, an Object is returned as is, and
  // anything else becomes a new bare Object; nothing here registers the result in an inventory.
  if (!x) return base::Errorf("%s is nil", "entity.Referrer");
  if (auto* s = dynamic_cast<const Summary*>(x.get())) {
    if (s->stub && s->stub->ent) return s->stub->ent;
    return EntityPtr(std::make_shared<Object>(s->Reference()));
  }
  if (auto e = std::dynamic_pointer_cast<Object>(x)) return e;
  return EntityPtr(std::make_shared<Object>(x->Reference()));
}

base::Result<EntityPtr> NewObject(std::string_view text) {
  auto ref = ParseMoRef(text);
  if (!ref) return ref.error();
  // The parsed reference always becomes a bare Object, whatever its type, never one of the kind
  // classes.
  return EntityPtr(std::make_shared<Object>(*ref));
}

base::Result<EntityPtr> ToEntity(const RefPtr& x) {
  // Same path as NewObject, except that a referrer that is neither a Summary nor an Object fails;
  // a null x also fails, reported as "<nil>".
  if (auto* s = dynamic_cast<const Summary*>(x.get())) {
    if (s->stub && s->stub->ent) return s->stub->ent;
    return EntityPtr(std::make_shared<Object>(s->Reference()));
  }
  if (auto e = std::dynamic_pointer_cast<Object>(x)) return e;
  return base::Errorf("failed to perform type assertion from %s to %s", x ? x->TypeName() : "<nil>",
                      "entity.Entity");
}

namespace {
// Checks the reference Type string first, then the dynamic class. For example, a stubless Summary
// of type "VirtualMachine" yields a bare Object: the type check passes, but the cast to VM fails
// with the second error.
template <class K>
base::Result<std::shared_ptr<K>> ToKind(const RefPtr& x, std::string_view type) {
  auto e = ToEntity(x);
  if (!e) return e.error();
  const MoRef ref = (*e)->Reference();
  if (ref.Type != type) return base::Errorf("cannot use type %s as type %s", ref.Type, type);
  auto k = std::dynamic_pointer_cast<K>(*e);
  if (!k) return base::Errorf("failed to perform type assertion from %s to %s", (*e)->TypeName(), K::kTypeName);
  return k;
}
}  // namespace

// Each wrapper pairs a kind class with its type name, e.g. Host with "HostSystem".
base::Result<std::shared_ptr<Datastore>> ToDatastore(const RefPtr& x) { return ToKind<Datastore>(x, "Datastore"); }
base::Result<std::shared_ptr<Folder>> ToFolder(const RefPtr& x) { return ToKind<Folder>(x, "Folder"); }
base::Result<std::shared_ptr<Host>> ToHost(const RefPtr& x) { return ToKind<Host>(x, "HostSystem"); }
base::Result<std::shared_ptr<Portgroup>> ToPortgroup(const RefPtr& x) {
  return ToKind<Portgroup>(x, "DistributedVirtualPortgroup");
}
base::Result<std::shared_ptr<ResourcePool>> ToResourcePool(const RefPtr& x) {
  return ToKind<ResourcePool>(x, "ResourcePool");
}
base::Result<std::shared_ptr<VApp>> ToVApp(const RefPtr& x) { return ToKind<VApp>(x, "VirtualApp"); }
base::Result<std::shared_ptr<VM>> ToVM(const RefPtr& x) { return ToKind<VM>(x, "VirtualMachine"); }

// ---- The kind table --------------------------------------------------------

EntityPtr NewKindObject(const MoRef& ref) {
  // Uses the same type names as Inventory::SetFor and should be kept in step with it; others, such
  // as "StoragePod" or "Task", become bare Objects.
  const std::string& t = ref.Type;
  if (t == "Folder") return std::make_shared<Folder>(ref);
  if (t == "Network") return std::make_shared<Network>(ref);
  if (t == "Datastore") return std::make_shared<Datastore>(ref);
  if (t == "Datacenter") return std::make_shared<Datacenter>(ref);
  if (t == "HostSystem") return std::make_shared<Host>(ref);
  if (t == "VirtualApp") return std::make_shared<VApp>(ref);
  if (t == "ResourcePool") return std::make_shared<ResourcePool>(ref);
  if (t == "OpaqueNetwork") return std::make_shared<OpaqueNetwork>(ref);
  if (t == "VirtualMachine") return std::make_shared<VM>(ref);
  if (t == "ServiceInstance") return std::make_shared<ServiceInstance>(ref);
  if (t == "ClusterComputeResource") return std::make_shared<Cluster>(ref);
  if (t == "DistributedVirtualPortgroup") return std::make_shared<Portgroup>(ref);
  if (t == "KorvaneDistributedVirtualSwitch") return std::make_shared<DVS>(ref);
  return std::make_shared<Object>(ref);
}

}  // namespace si::entity
