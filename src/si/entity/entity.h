// The entity model: one entity per managed object of the manager, kept in the
// session's Inventory. An entity holds the properties received from the manager in
// a key-value map and offers typed reads of them (the kinds, kinds.h).
//
// Ownership: the Inventory owns its entities (shared pointers); entities point back
// to it weakly. Entities refer to each other through their data (a VM's "parent"
// is its folder entity); the Inventory breaks those links when it goes away, so
// entities handed out (in stubs and summaries) outlive it with their data cleared.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "si/entity/references.h"
#include "si/entity/value.h"

namespace si::entity {

class Inventory;
class ServiceInstance;
struct Relation;
class SummaryStats;
using StatsPtr = std::shared_ptr<SummaryStats>;
using LogSource = std::function<base::log::Entry()>;

// The base of every entity; kind records (kinds.h) derive from it and add reads.
class Object : public Referrer, public std::enable_shared_from_this<Object> {
 public:
  static constexpr std::string_view kTypeName = "*entity.Object";
  explicit Object(MoRef ref) : ref_(std::move(ref)) {}
  ~Object() override = default;

  MoRef Reference() const override { return ref_; }
  std::string TypeName() const override { return std::string(kTypeName); }

  Object* BaseObject() { return this; }
  // The most specific form: the kind record, or the bare object.
  EntityPtr Entity() { return shared_from_this(); }

  std::map<std::string, Value>& Data() { return data_; }
  const std::map<std::string, Value>& Data() const { return data_; }
  // The value under key and whether it was there.
  std::pair<Value, bool> Get(std::string_view key) const;
  void Set(const std::string& key, Value v) { data_[key] = std::move(v); }

  // data["name"] when it is a text.
  std::string Name() const;
  // data["parent"] when it is an entity other than the root folder.
  EntityPtr Parent() const;
  // The nearest Datacenter ancestor (none for a datacenter itself).
  EntityPtr Datacenter() const;
  std::shared_ptr<Inventory> GetInventory() const { return inv_.lock(); }
  // None for the service instance itself.
  std::shared_ptr<entity::ServiceInstance> GetServiceInstance() const;
  base::log::Entry Log() const;
  // "Type 'name' (moref: 'value')".
  std::string LogName() const;

  int SortPriority() const { return sortPriority_.value_or(kDefaultSortPriority) + sortModifier_; }
  void SetSortPriority(int n) { sortPriority_ = n; }
  void ResetSortPriority() { sortPriority_.reset(); }
  int SortModifier() const { return sortModifier_; }
  void SetSortModifier(int n) { sortModifier_ = n; }
  void ResetSortModifier() { sortModifier_ = 0; }

  // Applies property changes: "assign" and "add" only (removals and the update
  // kind are ignored); references become registered entities.
  void HandleUpdates(const std::vector<PropertyChange>& changes, std::string_view kind);

  // The related objects; kinds add theirs to the base rule.
  virtual Relation Relationships();
  // The statistics record; none for kinds without one.
  virtual StatsPtr Summarize() { return nullptr; }

  // The JSON object of data, with "serviceInstance" added when the object has one;
  // related entities are written as references, the data is not changed.
  Json ToJSON() const;

  // Registration wiring (used by Inventory).
  void Attach(const std::shared_ptr<Inventory>& inv, const std::shared_ptr<entity::ServiceInstance>& si);

 protected:
  // Registers a reference met inside a record; logs and gives null on failure.
  EntityPtr Associate(const MoRef& ref) const;
  // Entities of a reference list stored under key.
  std::vector<EntityPtr> ListOf(std::string_view key) const;
  EntityPtr EntityAt(std::string_view key) const;
  // The record stored under key when it is a T.
  template <class T>
  const T* Rec(std::string_view key) const {
    auto it = data_.find(std::string(key));
    return it == data_.end() ? nullptr : it->second.As<T>();
  }

 private:
  friend class Inventory;
  std::map<std::string, Value> data_;
  std::weak_ptr<Inventory> inv_;
  std::weak_ptr<entity::ServiceInstance> serviceInstance_;
  MoRef ref_;
  std::optional<int> sortPriority_;
  int sortModifier_ = 0;
};

// The related objects of one entity.
struct Relation {
  EntityPtr ServiceInstance;
  EntityPtr Parent;
  ReferenceSet Cluster, Datacenter, Datastore, DVS, Folder, Host, Network, OpaqueNetwork, Portgroup,
      ResourcePool, VApp, VM;
  EntityPtr ent;

  // Adds ref to the set of its type; a vApp, pool or VM keeps only its nearest
  // enclosing vApp and pool.
  void Associate(const RefPtr& ref);
};
// Twelve empty sets, Parent and ServiceInstance of e, the parent associated.
Relation NewRelationEmpty(const EntityPtr& e);

// A light named reference, the unit of summaries and of their JSON form.
class Stub : public Referrer {
 public:
  static constexpr std::string_view kTypeName = "*entity.Stub";
  std::string Name;
  std::string MoRef;
  std::shared_ptr<Stub> Parent;
  std::shared_ptr<Stub> ServiceInstance;

  // The entity's reference; else the parsed MoRef (cached); else the invalid one.
  entity::MoRef Reference() const override;
  std::string TypeName() const override { return std::string(kTypeName); }
  EntityPtr Entity() const { return ent; }
  Json ToJSON() const;

  EntityPtr ent;
  mutable std::optional<entity::MoRef> ref;
};
using StubPtr = std::shared_ptr<Stub>;

// with_ancestors: the last value counts (none: false).
StubPtr NewStub(const EntityPtr& e, std::initializer_list<bool> with_ancestors = {});
// Rebuild stubs from decoded JSON. A "moref" whose type cannot be guessed keeps its
// text, and the stub's reference is then the invalid reference.
base::Result<StubPtr> stubFromMap(const nlohmann::json& j);
base::Result<std::vector<StubPtr>> stubListFromMap(const nlohmann::json& j);

// Conversions.
base::Result<EntityPtr> NewObject(const RefPtr& x);
base::Result<EntityPtr> NewObject(std::string_view text);
base::Result<EntityPtr> ToEntity(const RefPtr& x);
class VM; class Host; class Datastore; class Folder; class Portgroup; class ResourcePool; class VApp;
base::Result<std::shared_ptr<Datastore>> ToDatastore(const RefPtr& x);
base::Result<std::shared_ptr<Folder>> ToFolder(const RefPtr& x);
base::Result<std::shared_ptr<Host>> ToHost(const RefPtr& x);
base::Result<std::shared_ptr<Portgroup>> ToPortgroup(const RefPtr& x);
base::Result<std::shared_ptr<ResourcePool>> ToResourcePool(const RefPtr& x);
base::Result<std::shared_ptr<VApp>> ToVApp(const RefPtr& x);
base::Result<std::shared_ptr<VM>> ToVM(const RefPtr& x);

// The inventory: every registered entity, and one set per kind.
class Inventory : public std::enable_shared_from_this<Inventory> {
 public:
  static constexpr std::string_view kTypeName = "*entity.Inventory";
  ~Inventory();

  // The service instance's inventory, created and attached on first call.
  static std::shared_ptr<Inventory> NewInventory(const std::shared_ptr<entity::ServiceInstance>& si);

  base::log::Entry Log() const;
  std::size_t Len() const { return entities_.Len(); }
  base::Result<EntityPtr> Get(const RefPtr& ref) const;
  // Each distinct value once, in order of first appearance; failures by reference.
  std::pair<std::vector<EntityPtr>, std::map<std::string, base::Error>> GetMany(const std::vector<RefPtr>& refs) const;
  // The same value always yields the same entity.
  base::Result<EntityPtr> Register(const MoRef& ref);
  base::Result<EntityPtr> Register(const RefPtr& ref);
  ReferenceList FindFunc(const std::function<bool(const EntityPtr&)>& pred) const;
  ReferenceList FindByName(std::string_view name) const;
  base::Result<EntityPtr> FindByMoRef(const MoRef& ref) const;
  base::Result<EntityPtr> FindByMoRef(std::string_view text) const;
  // The parent chain, nearest first; it stops at a reference seen before.
  ReferenceList ParentsOf(const Referrer& ref) const;

  const ReferenceSet& Entities() const { return entities_; }
  const ReferenceSet& Cluster() const { return clusterSet_; }
  const ReferenceSet& Datacenter() const { return datacenterSet_; }
  const ReferenceSet& Datastore() const { return datastoreSet_; }
  const ReferenceSet& DatastoreCluster() const { return datastoreClusterSet_; }
  const ReferenceSet& DVS() const { return dvsSet_; }
  const ReferenceSet& Folder() const { return folderSet_; }
  const ReferenceSet& Host() const { return hostSet_; }
  const ReferenceSet& Network() const { return networkSet_; }
  const ReferenceSet& OpaqueNetwork() const { return opaqueNetworkSet_; }
  const ReferenceSet& Portgroup() const { return portgroupSet_; }
  const ReferenceSet& ResourcePool() const { return resourcePoolSet_; }
  const ReferenceSet& ServiceInstance() const { return serviceInstanceSet_; }
  const ReferenceSet& VApp() const { return vappSet_; }
  const ReferenceSet& VM() const { return vmSet_; }
  std::map<std::string, ReferenceSet> ReferenceMap() const;
  std::shared_ptr<entity::ServiceInstance> GetServiceInstance() const { return serviceInstance_.lock(); }

  // value -> entity JSON.
  Json ToJSON() const;
  // Empties every set and the data of every entity (breaking the links between
  // them and to the service instance); entities handed out stay valid but bare.
  void Clear();

 private:
  Inventory() = default;
  friend class ServiceInstance;
  ReferenceSet* SetFor(std::string_view type);
  ReferenceSet entities_;
  LogSource logger_;
  std::weak_ptr<entity::ServiceInstance> serviceInstance_;
  ReferenceSet clusterSet_, datacenterSet_, datastoreSet_, datastoreClusterSet_, dvsSet_, folderSet_, hostSet_,
      networkSet_, opaqueNetworkSet_, portgroupSet_, resourcePoolSet_, serviceInstanceSet_, vappSet_, vmSet_;
};

}  // namespace si::entity
