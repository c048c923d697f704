// The entity object: its properties, parents and relations.
#include "si/entity/entity.h"

#include <cmath>
#include <set>

#include "base/format.h"
#include "si/entity/kinds.h"
#include "si/entity/summary.h"
#include "utils/strings.h"

namespace si::entity {

namespace {

// Walks the Parent chain of e upwards (not including e), stopping at a reference
// value seen before (e's own included), so a cycle in the manager's data ends.
// Objects and the inventory (ParentsOf, below) walk up the same way.
template <class F>
void WalkAncestors(const Object& e, F&& visit) {
  // Seeding with e's own value makes a chain that loops back to e stop before visiting e again;
  // any repeated ancestor value also ends the walk.
  std::set<std::string> seen{e.Reference().Value};
  for (EntityPtr p = e.Parent(); p; p = p->Parent()) {
    if (!seen.insert(p->Reference().Value).second) break;
    if (!visit(p)) break;
  }
}

}  // namespace

// ---- Object ----------------------------------------------------------------

std::pair<Value, bool> Object::Get(std::string_view key) const {
  // A missing key returns a default Value paired with false, so callers can tell a missing
  // property from a stored empty one.
  auto it = data_.find(std::string(key));
  if (it == data_.end()) return {Value(), false};
  return {it->second, true};
}

// Empty when there is no name property or it holds something other than a string.
std::string Object::Name() const {
  auto it = data_.find("name");
  if (it == data_.end()) return "";
  const std::string* s = it->second.As<std::string>();
  return s ? *s : "";
}

// A parent that does not resolve to an entity, or is the root folder, reads as none, so ancestor
// walks end below the root folder.
EntityPtr Object::Parent() const {
  auto it = data_.find("parent");
  if (it == data_.end()) return nullptr;
  EntityPtr p = it->second.Entity();
  if (!p || p->Reference().Value == kRootFolderValue) return nullptr;
  return p;
}

// A datacenter reports none for itself; otherwise this is the nearest Datacenter ancestor, and the
// walk stops at the first one found.
EntityPtr Object::Datacenter() const {
  if (ref_.Type == "Datacenter") return nullptr;
  EntityPtr found;
  WalkAncestors(*this, [&](const EntityPtr& p) {
    if (p->Reference().Type == "Datacenter") {
      found = p;
      return false;
    }
    return true;
  });
  return found;
}

// Null for the service instance itself and once the weakly held instance is gone.
std::shared_ptr<ServiceInstance> Object::GetServiceInstance() const {
  if (ref_.Type == "ServiceInstance") return nullptr;
  return serviceInstance_.lock();
}

// Without a live inventory the entry starts blank; either way it carries this object's reference
// value as origin.
base::log::Entry Object::Log() const {
  auto inv = inv_.lock();
  base::log::Entry e = inv ? inv->Log() : base::log::Entry();
  return e.WithField("origin", ref_.Value);
}

std::string Object::LogName() const {
  return base::Sprintf("%s '%s' (moref: '%s')", ref_.Type, Name(), ref_.Value);
}

// Both are held weakly; until this runs, Associate and HandleUpdates register nothing and Log has
// no inventory fields.
void Object::Attach(const std::shared_ptr<Inventory>& inv, const std::shared_ptr<ServiceInstance>& si) {
  inv_ = inv;
  serviceInstance_ = si;
}

// Registers ref in the inventory and returns its entity; a gone inventory gives null silently, and
// a failed registration is logged and gives null.
EntityPtr Object::Associate(const MoRef& ref) const {
  auto inv = inv_.lock();
  if (!inv) return nullptr;
  auto e = inv->Register(ref);
  if (!e) {
    Log().Errorf("failed to associate object reference: %s", e.error());
    return nullptr;
  }
  return *e;
}

// Members that are not Objects are dropped, so a list of plain references yields an empty vector.
std::vector<EntityPtr> Object::ListOf(std::string_view key) const {
  std::vector<EntityPtr> out;
  auto it = data_.find(std::string(key));
  if (it == data_.end()) return out;
  if (auto l = it->second.List()) {
    for (const auto& r : *l) {
      if (auto e = std::dynamic_pointer_cast<Object>(r)) out.push_back(e);
    }
  }
  return out;
}

EntityPtr Object::EntityAt(std::string_view key) const {
  auto it = data_.find(std::string(key));
  return it == data_.end() ? nullptr : it->second.Entity();
}

// Only assign and add changes are applied. A MoRef is stored as its registered entity, or the
// property is left unchanged if registration fails. A MoRef vector becomes a reference list. A
// host mount vector is stored raw after each mount key is registered. Any other value is stored as
// given.
void Object::HandleUpdates(const std::vector<PropertyChange>& changes, std::string_view /*kind*/) {
  auto inv = inv_.lock();
  auto registerOne = [&](const MoRef& r) -> EntityPtr {
    if (!inv) return nullptr;
    auto e = inv->Register(r);
    if (!e) {
      Log().Errorf("failed to associate object reference: %s", e.error());
      return nullptr;
    }
    return *e;
  };
  auto registerList = [&](const std::vector<MoRef>& refs, ReferenceList& into, bool ifMissing) {
    for (const auto& r : refs) {
      EntityPtr e = registerOne(r);
      if (!e) continue;
      if (ifMissing) into.AddIfMissing(e).Ignore();
      else into.Add(e).Ignore();
    }
  };
  for (const auto& c : changes) {
    const bool assign = c.Op == "assign";
    const bool add = c.Op == "add";
    if (!assign && !add) continue;
    const Value& v = c.Val;
    if (const MoRef* r = v.As<MoRef>()) {
      if (EntityPtr e = registerOne(*r)) data_[c.Name] = Value(e);
      continue;
    }
    if (const auto* mounts = v.As<std::vector<sdk::dravon::DatastoreHostMount>>()) {
      for (const auto& m : *mounts) registerOne(m.Key);
      data_[c.Name] = v;
      continue;
    }
    if (const auto* refs = v.As<std::vector<MoRef>>()) {
      // Assign replaces the list outright and keeps duplicates; add merges into an existing list
      // without repeating values, or starts a new one.
      if (assign) {
        auto list = std::make_shared<ReferenceList>();
        registerList(*refs, *list, false);
        data_[c.Name] = Value(list);
      } else {
        auto it = data_.find(c.Name);
        std::shared_ptr<ReferenceList> list = it == data_.end() ? nullptr : it->second.List();
        if (list) {
          registerList(*refs, *list, true);
        } else {
          list = std::make_shared<ReferenceList>();
          registerList(*refs, *list, false);
          data_[c.Name] = Value(list);
        }
      }
      continue;
    }
    if (assign) {
      data_[c.Name] = v;
      continue;
    }
    // An add for a plain value only fills a missing or unset property; one already set is left
    // alone with a warning.
    auto it = data_.find(c.Name);
    if (it != data_.end() && it->second.IsSet()) {
      Log().Warnf("missed property change '%s'", c.Name);
      continue;
    }
    data_[c.Name] = v;
  }
}

// NewRelationEmpty already files the parent; the walk then files every further ancestor by type.
Relation Object::Relationships() {
  Relation rel = NewRelationEmpty(shared_from_this());
  WalkAncestors(*this, [&](const EntityPtr& p) {
    rel.Associate(p);
    return true;
  });
  return rel;
}

Json Object::ToJSON() const {
  // Keys in byte order, as a map of property paths is written.
  std::map<std::string, Json> out;
  for (const auto& [k, v] : data_) out[k] = v.ToJSON();
  // Written after the data properties, so it overrides any data property with the same key.
  if (auto si = GetServiceInstance()) out["serviceInstance"] = RefJSON(si->Reference());
  Json o = Json::object();
  for (auto& [k, v] : out) o[k] = std::move(v);
  return o;
}

// Uses the inventory's own object for ref's value. If none is registered, it falls back to ref
// itself when that is an Object, and otherwise returns an empty list. Ancestors come nearest
// first.
ReferenceList Inventory::ParentsOf(const Referrer& ref) const {
  ReferenceList out;
  RefPtr e = entities_.Get(ref.Reference().Value);
  auto obj = std::dynamic_pointer_cast<Object>(e);
  if (!obj) {
    if (auto* o = dynamic_cast<const Object*>(&ref)) {
      WalkAncestors(*o, [&](const EntityPtr& p) { return out.Add(p).ok(); });
    }
    return out;
  }
  WalkAncestors(*obj, [&](const EntityPtr& p) { return out.Add(p).ok(); });
  return out;
}

// ---- Relation --------------------------------------------------------------

Relation NewRelationEmpty(const EntityPtr& e) {
  Relation r;
  r.ent = e;
  if (!e) return r;
  r.ServiceInstance = e->GetServiceInstance();
  r.Parent = e->Parent();
  if (r.Parent) r.Associate(r.Parent);
  return r;
}

void Relation::Associate(const RefPtr& ref) {
  if (!ref) return;
  const std::string type = ref->Reference().Type;
  ReferenceSet* set = nullptr;
  if (type == "Folder") set = &Folder;
  else if (type == "Network") set = &Network;
  else if (type == "Datastore") set = &Datastore;
  else if (type == "Datacenter") set = &Datacenter;
  else if (type == "HostSystem") set = &Host;
  else if (type == "VirtualApp") set = &VApp;
  else if (type == "ResourcePool") set = &ResourcePool;
  else if (type == "OpaqueNetwork") set = &OpaqueNetwork;
  else if (type == "VirtualMachine") set = &VM;
  else if (type == "ClusterComputeResource") set = &Cluster;
  else if (type == "DistributedVirtualPortgroup") set = &Portgroup;
  else if (type == "KorvaneDistributedVirtualSwitch") set = &DVS;
  if (set == nullptr) return;
  const std::string self = ent ? ent->Reference().Type : "";
  const bool nested = self == "VirtualApp" || self == "ResourcePool" || self == "VirtualMachine";
  // For a vApp, pool or VM, only the first vApp or pool in each slot is kept. The parent is filed
  // first and ancestors follow nearest first, so for a VM in pool A inside pool B only A is
  // recorded.
  if (nested && (type == "VirtualApp" || type == "ResourcePool") && set->Len() != 0) return;
  set->AddIfMissing(ref).Ignore();
}

}  // namespace si::entity
