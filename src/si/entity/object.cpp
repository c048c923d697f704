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
template <class F>
void WalkAncestors(const Object& e, F&& visit) {
  std::set<std::string> seen{e.Reference().Value};
  for (EntityPtr p = e.Parent(); p; p = p->Parent()) {
    if (!seen.insert(p->Reference().Value).second) break;
    if (!visit(p)) break;
  }
}

}  // namespace

// ---- Object ----------------------------------------------------------------

std::pair<Value, bool> Object::Get(std::string_view key) const {
  auto it = data_.find(std::string(key));
  if (it == data_.end()) return {Value(), false};
  return {it->second, true};
}

std::string Object::Name() const {
  auto it = data_.find("name");
  if (it == data_.end()) return "";
  const std::string* s = it->second.As<std::string>();
  return s ? *s : "";
}

EntityPtr Object::Parent() const {
  auto it = data_.find("parent");
  if (it == data_.end()) return nullptr;
  EntityPtr p = it->second.Entity();
  if (!p || p->Reference().Value == kRootFolderValue) return nullptr;
  return p;
}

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

std::shared_ptr<ServiceInstance> Object::GetServiceInstance() const {
  if (ref_.Type == "ServiceInstance") return nullptr;
  return serviceInstance_.lock();
}

base::log::Entry Object::Log() const {
  auto inv = inv_.lock();
  base::log::Entry e = inv ? inv->Log() : base::log::Entry();
  return e.WithField("origin", ref_.Value);
}

std::string Object::LogName() const {
  return base::Sprintf("%s '%s' (moref: '%s')", ref_.Type, Name(), ref_.Value);
}

void Object::Attach(const std::shared_ptr<Inventory>& inv, const std::shared_ptr<ServiceInstance>& si) {
  inv_ = inv;
  serviceInstance_ = si;
}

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
    auto it = data_.find(c.Name);
    if (it != data_.end() && it->second.IsSet()) {
      Log().Warnf("missed property change '%s'", c.Name);
      continue;
    }
    data_[c.Name] = v;
  }
}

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
  if (auto si = GetServiceInstance()) out["serviceInstance"] = RefJSON(si->Reference());
  Json o = Json::object();
  for (auto& [k, v] : out) o[k] = std::move(v);
  return o;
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
  if (nested && (type == "VirtualApp" || type == "ResourcePool") && set->Len() != 0) return;
  set->AddIfMissing(ref).Ignore();
}

// ---- Stub ------------------------------------------------------------------

MoRef Stub::Reference() const {
  if (ent) return ent->Reference();
  if (ref) return *ref;
  if (MoRef.empty()) {
    ref = InvalidReference();
  } else {
    auto parsed = ParseMoRef(MoRef);
    ref = parsed ? *parsed : InvalidReference();
  }
  return *ref;
}

Json Stub::ToJSON() const {
  Json o = Json::object();
  o["name"] = Name;
  o["moref"] = MoRef;
  if (Parent) o["parent"] = Parent->ToJSON();
  if (ServiceInstance) o["serviceInstance"] = ServiceInstance->ToJSON();
  return o;
}

StubPtr NewStub(const EntityPtr& e, std::initializer_list<bool> with_ancestors) {
  auto s = std::make_shared<Stub>();
  if (!e) return s;
  s->Name = e->Name();
  s->MoRef = e->Reference().Value;
  s->ent = e;
  bool ancestors = with_ancestors.size() != 0 && *(with_ancestors.end() - 1);
  if (!ancestors) return s;
  if (auto si = e->GetServiceInstance()) s->ServiceInstance = si->GetStub();
  if (auto inv = e->GetInventory()) {
    StubPtr* tail = &s->Parent;
    for (const auto& r : inv->ParentsOf(*e)) {
      auto p = std::dynamic_pointer_cast<Object>(r);
      if (!p) break;
      auto ps = std::make_shared<Stub>();
      ps->Name = p->Name();
      ps->MoRef = p->Reference().Value;
      ps->ent = p;
      *tail = ps;
      tail = &ps->Parent;
    }
  }
  return s;
}

namespace {

constexpr int kMaxStubDepth = 256;

std::string KindOf(const nlohmann::json& j) { return j.type_name(); }

base::Result<StubPtr> StubFromMapDepth(const nlohmann::json& j, int depth) {
  if (depth > kMaxStubDepth) return base::Errorf("cannot decode %s: nested deeper than %d", "*entity.Stub", kMaxStubDepth);
  if (!j.is_object()) return base::Errorf("cannot decode %s from JSON %s", "*entity.Stub", KindOf(j));
  auto s = std::make_shared<Stub>();
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& key = it.key();
    const nlohmann::json& v = it.value();
    if (key == "name") {
      if (!v.is_string()) return base::Errorf("cannot decode %s: key '%s' holds %s", "*entity.Stub", key, KindOf(v));
      s->Name = v.get<std::string>();
    } else if (key == "moref") {
      if (!v.is_string()) return base::Errorf("cannot decode %s: key '%s' holds %s", "*entity.Stub", key, KindOf(v));
      // A value whose type cannot be told keeps its text; its reference is then
      // the invalid reference, so lists of other managers stay readable.
      s->MoRef = v.get<std::string>();
      auto parsed = ParseMoRef(s->MoRef);
      if (parsed) {
        s->ref = *parsed;
        // The value replaces the text only when it reads back as itself; an odd
        // text ("a:b:c", "X:;vm-1") keeps its form, so that writing the stub and
        // reading it again gives the same stub.
        auto again = ParseMoRef(parsed->Value);
        if (again && again->Value == parsed->Value) s->MoRef = parsed->Value;
      } else {
        s->ref = InvalidReference();
      }
    } else if (key == "parent" || key == "serviceInstance") {
      if (!v.is_object()) return base::Errorf("cannot decode %s: key '%s' holds %s", "*entity.Stub", key, KindOf(v));
      auto sub = StubFromMapDepth(v, depth + 1);
      if (!sub) return sub.error();
      (key == "parent" ? s->Parent : s->ServiceInstance) = *sub;
    }
  }
  return s;
}

}  // namespace

base::Result<StubPtr> stubFromMap(const nlohmann::json& j) { return StubFromMapDepth(j, 0); }

base::Result<std::vector<StubPtr>> stubListFromMap(const nlohmann::json& j) {
  if (!j.is_array()) return base::Errorf("cannot decode %s from JSON %s", "[]*entity.Stub", KindOf(j));
  std::vector<StubPtr> out;
  for (const auto& x : j) {
    if (!x.is_object()) return base::Errorf("cannot decode %s from JSON %s", "*entity.Stub", KindOf(x));
    auto s = stubFromMap(x);
    if (!s) return s.error();
    out.push_back(*s);
  }
  return out;
}

// ---- Conversions -----------------------------------------------------------

base::Result<EntityPtr> NewObject(const RefPtr& x) {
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
  return EntityPtr(std::make_shared<Object>(*ref));
}

base::Result<EntityPtr> ToEntity(const RefPtr& x) {
  if (auto* s = dynamic_cast<const Summary*>(x.get())) {
    if (s->stub && s->stub->ent) return s->stub->ent;
    return EntityPtr(std::make_shared<Object>(s->Reference()));
  }
  if (auto e = std::dynamic_pointer_cast<Object>(x)) return e;
  return base::Errorf("failed to perform type assertion from %s to %s", x ? x->TypeName() : "<nil>",
                      "entity.Entity");
}

namespace {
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

// ---- Inventory -------------------------------------------------------------

Inventory::~Inventory() { Clear(); }

void Inventory::Clear() {
  for (const auto& [k, r] : entities_) {
    if (auto e = std::dynamic_pointer_cast<Object>(r)) e->data_.clear();
  }
  for (const auto& [k, r] : serviceInstanceSet_) {
    if (auto e = std::dynamic_pointer_cast<Object>(r)) e->data_.clear();
    // The stub a service instance keeps points back at it.
    if (auto si = std::dynamic_pointer_cast<entity::ServiceInstance>(r)) si->stub_.reset();
  }
  for (ReferenceSet* s : {&entities_, &clusterSet_, &datacenterSet_, &datastoreSet_, &datastoreClusterSet_, &dvsSet_,
                          &folderSet_, &hostSet_, &networkSet_, &opaqueNetworkSet_, &portgroupSet_, &resourcePoolSet_,
                          &serviceInstanceSet_, &vappSet_, &vmSet_}) {
    *s = ReferenceSet();
  }
  logger_ = nullptr;
}

base::log::Entry Inventory::Log() const { return logger_ ? logger_() : base::log::Entry(); }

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

base::Result<EntityPtr> Inventory::Get(const RefPtr& ref) const {
  if (!ref) return base::Errorf("%s is nil", "entity.Referrer");
  RefPtr e = entities_.Get(ref->Reference().Value);
  if (!e) return base::Errorf("no such reference was found: '%s'", RefString(ref->Reference()));
  return std::dynamic_pointer_cast<Object>(e);
}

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
  if (RefPtr e = entities_.Get(ref.Value)) return std::dynamic_pointer_cast<Object>(e);
  if (ref.Type.empty() || ref.Value.empty()) {
    return base::Errorf("cannot register an incomplete reference '%s'", RefString(ref));
  }
  EntityPtr e = NewKindObject(ref);
  e->Attach(shared_from_this(), serviceInstance_.lock());
  if (ReferenceSet* set = SetFor(ref.Type); set != nullptr && ref.Type != "ServiceInstance") set->Add(e).Ignore();
  entities_.Add(e).Ignore();
  return e;
}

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
  return FindFunc([&](const EntityPtr& e) { return utils::unicode::ToLower(e->Name()) == want; });
}

base::Result<EntityPtr> Inventory::FindByMoRef(const MoRef& ref) const {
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
  std::shared_ptr<Inventory> inv(new Inventory());
  inv->logger_ = si->LogFunc();
  inv->serviceInstance_ = si;
  si->Attach(inv, nullptr);
  si->inventory_ = inv;
  inv->serviceInstanceSet_.Add(si).Ignore();
  return inv;
}

// ---- Value -----------------------------------------------------------------

EntityPtr Value::Entity() const {
  const EntityPtr* e = As<EntityPtr>();
  return e ? *e : nullptr;
}

std::shared_ptr<ReferenceList> Value::List() const {
  const auto* l = As<std::shared_ptr<ReferenceList>>();
  return l ? *l : nullptr;
}

Json Value::ToJSON() const {
  if (ops_) return ops_->json(p_.get());
  return any_.IsSet() ? value_detail::AnyJSON(any_) : Json();
}

Json RefJSON(const MoRef& ref) {
  Json o = Json::object();
  o["type"] = ref.Type;
  o["value"] = ref.Value;
  return o;
}

std::string DumpJSON(const Json& j) {
  const std::string raw = j.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    // These bytes occur only inside strings, never in the JSON structure.
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else if (c == '\xe2' && i + 2 < raw.size() && raw[i + 1] == '\x80' && (raw[i + 2] == '\xa8' || raw[i + 2] == '\xa9')) {
      out += raw[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

Json FloatJSON(double v) {
  if (std::isfinite(v) && v == static_cast<double>(static_cast<std::int64_t>(v)) && std::abs(v) < 1e15) {
    return Json(static_cast<std::int64_t>(v));
  }
  return Json(v);
}

namespace value_detail {

Json EntityJSON(const EntityPtr& e) { return e ? RefJSON(e->Reference()) : Json(); }

Json ListJSON(const ReferenceList& l) {
  Json a = Json::array();
  for (const auto& r : l) a.push_back(RefJSON(r->Reference()));
  return a;
}

bool EmptyJSON(const Json& j) {
  if (j.is_null()) return true;
  if (j.is_boolean()) return !j.get<bool>();
  if (j.is_number_integer()) return j.get<std::int64_t>() == 0;
  if (j.is_number_float()) return j.get<double>() == 0;
  if (j.is_string()) return j.get_ref<const std::string&>().empty();
  if (j.is_array()) return j.empty();
  return false;
}

}  // namespace value_detail

}  // namespace si::entity
