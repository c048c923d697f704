// The inventory: every entity of a manager by reference, and the lookups over it.
#include "si/entity/entity.h"

#include <cmath>
#include <set>

#include "base/format.h"
#include "si/entity/kinds.h"
#include "si/entity/summary.h"
#include "utils/strings.h"

namespace si::entity {

// ---- Inventory -------------------------------------------------------------

Inventory::~Inventory() { Clear(); }

// Empties each entity's data_ before resetting the sets, which drops the entity pointers the
// received properties may hold so that entities that refer to one another can be released; service
// instances live only in serviceInstanceSet_, so they get their own pass.
void Inventory::Clear() {
  for (const auto& [k, r] : entities_) {
    if (auto e = std::dynamic_pointer_cast<Object>(r)) e->data_.clear();
  }
  for (const auto& [k, r] : serviceInstanceSet_) {
    if (auto e = std::dynamic_pointer_cast<Object>(r)) e->data_.clear();
    // The stub a service instance keeps points back at it.
    if (auto si = std::dynamic_pointer_cast<entity::ServiceInstance>(r)) si->stub_.reset();
  }
  // Every set, datastoreClusterSet_ included, is replaced with a fresh empty one rather than
  // edited in place.
  for (ReferenceSet* s : {&entities_, &clusterSet_, &datacenterSet_, &datastoreSet_, &datastoreClusterSet_, &dvsSet_,
                          &folderSet_, &hostSet_, &networkSet_, &opaqueNetworkSet_, &portgroupSet_, &resourcePoolSet_,
                          &serviceInstanceSet_, &vappSet_, &vmSet_}) {
    *s = ReferenceSet();
  }
  // With no logger, Log hands out a default entry, so logging still works after Clear.
  logger_ = nullptr;
}

// Calls the logger taken from the service instance when one is set, otherwise returns an empty
// entry.
base::log::Entry Inventory::Log() const { return logger_ ? logger_() : base::log::Entry(); }

// Maps a type name to its per-kind set; unlisted types, "StoragePod" among them, give nullptr, so
// Register never fills datastoreClusterSet_.
ReferenceSet* Inventory::SetFor(std::string_view type) {
  if (type == "Folder") return &folderSet_;
  if (type == "Network") return &networkSet_;
  if (type == "Datastore") return &datastoreSet_;
  if (type == "Datacenter") return &datacenterSet_;
  if (type == "HostSystem") return &hostSet_;
  if (type == "VirtualApp") return &vappSet_;
  if (type == "ResourcePool") return &resourcePoolSet_;
  if (type == "OpaqueNetwork") return &opaqueNetworkSet_;
  if (type == "VirtualMachine") return &vmSet_;
  if (type == "ServiceInstance") return &serviceInstanceSet_;
  if (type == "ClusterComputeResource") return &clusterSet_;
  if (type == "DistributedVirtualPortgroup") return &portgroupSet_;
  if (type == "KorvaneDistributedVirtualSwitch") return &dvsSet_;
  return nullptr;
}

// The lookup goes by the reference Value alone, so a ref whose Type differs but whose Value
// matches still finds the stored entity.
base::Result<EntityPtr> Inventory::Get(const RefPtr& ref) const {
  if (!ref) return base::Errorf("%s is nil", "entity.Referrer");
  RefPtr e = entities_.Get(ref->Reference().Value);
  if (!e) return base::Errorf("no such reference was found: '%s'", RefString(ref->Reference()));
  return std::dynamic_pointer_cast<Object>(e);
}

// Null refs are skipped silently and repeated Values are looked up once: for [a, a, b] with b
// unknown, found is [a] and errs holds one entry keyed by b's reference text.
std::pair<std::vector<EntityPtr>, std::map<std::string, base::Error>> Inventory::GetMany(
    const std::vector<RefPtr>& refs) const {
  std::vector<EntityPtr> found;
  std::map<std::string, base::Error> errs;
  std::set<std::string> seen;
  for (const auto& r : refs) {
    if (!r || !seen.insert(r->Reference().Value).second) continue;
    auto e = Get(r);
    if (e) found.push_back(*e);
    else errs[RefString(r->Reference())] = e.error();
  }
  return {found, errs};
}

base::Result<EntityPtr> Inventory::Register(const MoRef& ref) {
  // An already known Value wins before the completeness check, so even a ref with an empty Type
  // returns the stored entity.
  if (RefPtr e = entities_.Get(ref.Value)) return std::dynamic_pointer_cast<Object>(e);
  if (ref.Type.empty() || ref.Value.empty()) {
    return base::Errorf("cannot register an incomplete reference '%s'", RefString(ref));
  }
  EntityPtr e = NewKindObject(ref);
  e->Attach(shared_from_this(), serviceInstance_.lock());
  // ServiceInstance is left out here because the owning instance is already placed in
  // serviceInstanceSet_ by NewInventory.
  if (ReferenceSet* set = SetFor(ref.Type); set != nullptr && ref.Type != "ServiceInstance") set->Add(e).Ignore();
  entities_.Add(e).Ignore();
  return e;
}

// A passed Object that is already known returns the stored one; otherwise only its MoRef is used,
// so a new kind object is made and stored, not the passed object.
base::Result<EntityPtr> Inventory::Register(const RefPtr& ref) {
  if (!ref) return base::Errorf("%s is nil", "entity.Referrer");
  if (auto e = std::dynamic_pointer_cast<Object>(ref)) {
    if (RefPtr known = entities_.Get(e->Reference().Value)) return std::dynamic_pointer_cast<Object>(known);
  }
  return Register(ref->Reference());
}

ReferenceList Inventory::FindFunc(const std::function<bool(const EntityPtr&)>& pred) const {
  ReferenceList out;
  for (const auto& [k, r] : entities_) {
    auto e = std::dynamic_pointer_cast<Object>(r);
    if (e && pred(e)) out.Add(e).Ignore();
  }
  return out;
}

ReferenceList Inventory::FindByName(std::string_view name) const {
  const std::string want = utils::unicode::ToLower(name);
  // Both sides are lowered, so names match in any letter case, and every match is returned.
  return FindFunc([&](const EntityPtr& e) { return utils::unicode::ToLower(e->Name()) == want; });
}

base::Result<EntityPtr> Inventory::FindByMoRef(const MoRef& ref) const {
  // Only the Type is checked for validity; the lookup itself then goes by Value.
  if (ref.Type.empty() || ref.Type == kInvalidType) {
    return base::Errorf("cannot locate an Entity using an invalid reference");
  }
  RefPtr e = entities_.Get(ref.Value);
  if (!e) return base::Errorf("unable to locate Entity by reference: '%s'", ref.Value);
  return std::dynamic_pointer_cast<Object>(e);
}

base::Result<EntityPtr> Inventory::FindByMoRef(std::string_view text) const {
  auto ref = ParseMoRef(text);
  if (!ref) return ref.error();
  return FindByMoRef(*ref);
}

std::map<std::string, ReferenceSet> Inventory::ReferenceMap() const {
  return {{"ClusterComputeResource", clusterSet_},
          {"Datacenter", datacenterSet_},
          {"Datastore", datastoreSet_},
          {"StoragePod", datastoreClusterSet_},
          {"KorvaneDistributedVirtualSwitch", dvsSet_},
          {"Folder", folderSet_},
          {"HostSystem", hostSet_},
          {"Network", networkSet_},
          {"OpaqueNetwork", opaqueNetworkSet_},
          {"DistributedVirtualPortgroup", portgroupSet_},
          {"ResourcePool", resourcePoolSet_},
          {"VirtualApp", vappSet_},
          {"VirtualMachine", vmSet_},
          {"ServiceInstance", serviceInstanceSet_}};
}

Json Inventory::ToJSON() const {
  // Gathers into a std::map first so the JSON object is filled in sorted key order.
  std::map<std::string, Json> out;
  for (const auto& [k, r] : entities_) {
    if (auto e = std::dynamic_pointer_cast<Object>(r)) out[k] = e->ToJSON();
  }
  Json o = Json::object();
  for (auto& [k, v] : out) o[k] = std::move(v);
  return o;
}

std::shared_ptr<Inventory> Inventory::NewInventory(const std::shared_ptr<entity::ServiceInstance>& si) {
  if (!si) return nullptr;
  if (auto inv = si->GetInventory()) return inv;
  // The inventory and the instance hold each other: si->inventory_ is a strong pointer and
  // serviceInstanceSet_ holds si, while serviceInstance_ is read through lock().
  std::shared_ptr<Inventory> inv(new Inventory());
  inv->logger_ = si->LogFunc();
  inv->serviceInstance_ = si;
  si->Attach(inv, nullptr);
  si->inventory_ = inv;
  // The owning instance goes only into serviceInstanceSet_, not entities_, so Get and FindByMoRef
  // do not reach it.
  inv->serviceInstanceSet_.Add(si).Ignore();
  return inv;
}

}  // namespace si::entity
