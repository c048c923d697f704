// The kinds of entity: one record per managed object type the library works with.
// Each adds typed reads of the received properties (full records first, then
// single property paths, so the same read works whatever the collector fetched),
// its related objects and its statistics. Reads never fail: a missing or
// wrong-typed value reads as none (null, "", 0, false, an empty list).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/context.h"
#include "sdk/dravon/types.h"
#include "si/entity/entity.h"
#include "si/entity/stats.h"

namespace sdk::dravon {
class Client;  // sdk/dravon/client.h
}  // namespace sdk::dravon

namespace si::entity {

namespace dv = sdk::dravon;

class Cluster;
class DVS;

// Makes the entity of the kind table for ref (a bare Object for other types).
EntityPtr NewKindObject(const MoRef& ref);

// The clusters of hosts (entries that are Host entities), each once.
ReferenceList ClustersOf(const ReferenceList& hosts);
// The switches of the port groups among networks, each once.
ReferenceList SwitchesOf(const std::vector<EntityPtr>& networks);

// Share counts of the share levels: high 2000, normal 1000, low 500 (else 0).
std::int32_t SharesOf(const dv::SharesInfo& s);

class VM : public Object {
 public:
  static constexpr std::string_view kTypeName = "*entity.VM";
  using Object::Object;
  std::string TypeName() const override { return std::string(kTypeName); }
  Relation Relationships() override;
  StatsPtr Summarize() override;

  ReferenceList Datastore() const;
  std::shared_ptr<entity::Host> Host() const;
  EntityPtr ResourcePool() const;
  std::shared_ptr<entity::Cluster> Cluster() const;
  ReferenceList Network() const;
  EntityPtr Folder() const { return Parent(); }
  std::shared_ptr<entity::VApp> VApp() const;
  const dv::VirtualMachineRuntimeInfo* Runtime() const;
  const dv::VirtualMachineSummary* Summary() const { return Rec<dv::VirtualMachineSummary>("summary"); }
  const dv::VirtualMachineQuickStats* QuickStats() const;
  Value Config() const { return Get("config").first; }
  Value Guest() const { return Get("guest").first; }
  Value Hardware() const { return Get("config.hardware").first; }
  std::string PowerState() const;
  // Address text -> {"hwaddr","network","connected","device","routable",
  // "prefixLength","version","order"}; none when "guest.net" is absent.
  std::optional<nlohmann::json> GuestIPInfo() const;
  std::vector<entity::GuestIP> GuestIPInfoEx() const;
  std::string PrimaryIP() const;
  const dv::ResourceConfigSpec* ResourceConfig() const { return Rec<dv::ResourceConfigSpec>("resourceConfig"); }
  const dv::ResourceAllocationInfo* CPUAllocation() const;
  const dv::ResourceAllocationInfo* MemoryAllocation() const;
  bool IsTemplate() const;
  bool IsPseudoTemplate() const;
  void SetPseudoTemplate() { Set("pseudoTemplate", true); }
  void ClearPseudoTemplate() { Set("pseudoTemplate", false); }
  std::string UUID() const;
  std::string InstanceUUID() const;
};

class Host : public Object {
 public:
  static constexpr std::string_view kTypeName = "*entity.Host";
  using Object::Object;
  std::string TypeName() const override { return std::string(kTypeName); }
  Relation Relationships() override;
  StatsPtr Summarize() override;

  const dv::HostListSummary* Summary() const { return Rec<dv::HostListSummary>("summary"); }
  const dv::HostHardwareInfo* Hardware() const { return Rec<dv::HostHardwareInfo>("summary.hardware"); }
  const dv::HostHardwareSummary* HardwareSummary() const;
  const dv::HostRuntimeInfo* Runtime() const;
  Value Config() const { return Get("config").first; }
  const dv::HostConfigSummary* ConfigSummary() const;
  const dv::AboutInfo* ProductInfo() const;
  // "uuid", "systemVendor", "systemModel", "cpuPackages" (int16), "cpuModel".
  nlohmann::json SystemInfo() const;
  const dv::HostListSummaryQuickStats* QuickStats() const;
  double MemorySize() const;
  double MemorySizeMB() const { return MemorySize() / (1 << 20); }
  double MemorySizeGB() const { return MemorySize() / (1 << 30); }
  std::int16_t CPUPackages() const;
  std::int16_t CPUCores() const;
  double CPUSpeed() const;
  double CPUSpeedMHz() const { return CPUSpeed() / 1e6; }
  double CPUSpeedGHz() const { return CPUSpeed() / 1e9; }
  double CPUCapacity() const { return CPUSpeed() * CPUCores(); }
  double CPUCapacityMHz() const { return CPUCapacity() / 1e6; }
  double CPUCapacityGHz() const { return CPUCapacity() / 1e9; }
  std::string UUID() const;
  std::shared_ptr<entity::Cluster> Cluster() const;
  ReferenceList Datastore() const { return ReferenceList(ToRefs(ListOf("datastore"))); }
  ReferenceList Network() const { return ReferenceList(ToRefs(ListOf("network"))); }
  ReferenceList DVS() const;
  ReferenceList VM() const { return ReferenceList(ToRefs(ListOf("vm"))); }

  static std::vector<RefPtr> ToRefs(const std::vector<EntityPtr>& v) { return {v.begin(), v.end()}; }
};

class Cluster : public Object {
 public:
  static constexpr std::string_view kTypeName = "*entity.Cluster";
  using Object::Object;
  std::string TypeName() const override { return std::string(kTypeName); }
  Relation Relationships() override;
  StatsPtr Summarize() override;

  const dv::ClusterComputeResourceSummary* Summary() const {
    return Rec<dv::ClusterComputeResourceSummary>("summary");
  }
  ReferenceList Datastore() const { return ReferenceList(Host::ToRefs(ListOf("datastore"))); }
  ReferenceList Host() const { return ReferenceList(Host::ToRefs(ListOf("host"))); }
  ReferenceList Network() const { return ReferenceList(Host::ToRefs(ListOf("network"))); }
  ReferenceList DVS() const;
  double AverageCPUSpeed() const;
  double AverageCPUSpeedMHz() const { return AverageCPUSpeed() / 1e6; }
  double AverageCPUSpeedGHz() const { return AverageCPUSpeed() / 1e9; }
};

class Datastore : public Object {
 public:
  static constexpr std::string_view kTypeName = "*entity.Datastore";
  using Object::Object;
  std::string TypeName() const override { return std::string(kTypeName); }
  Relation Relationships() override;
  StatsPtr Summarize() override;

  const dv::DatastoreSummary* Summary() const { return Rec<dv::DatastoreSummary>("summary"); }
  const std::vector<dv::DatastoreHostMount>* MountInfo() const {
    return Rec<std::vector<dv::DatastoreHostMount>>("host");
  }
  const dv::StrafsDatastoreInfo* STRAFSInfo() const { return Rec<dv::StrafsDatastoreInfo>("info"); }
  const dv::NasDatastoreInfo* NASInfo() const { return Rec<dv::NasDatastoreInfo>("info"); }
  // Hosts that mount it (read-write only unless the last flag given is false).
  ReferenceList Host(std::initializer_list<bool> rw_only = {}) const;
  ReferenceList Cluster(std::initializer_list<bool> rw_only = {}) const;
  std::string Type() const;
  std::int64_t FreeSpace() const;
  std::int64_t Capacity() const;
  double FreeSpaceMB() const { return static_cast<double>(FreeSpace()) / (1 << 20); }
  double FreeSpaceGB() const { return static_cast<double>(FreeSpace()) / (1 << 30); }
  double CapacityMB() const { return static_cast<double>(Capacity()) / (1 << 20); }
  double CapacityGB() const { return static_cast<double>(Capacity()) / (1 << 30); }
  // "DC1:DS1", with enclosing folders of the datacenter: "F/DC1:DS1".
  std::string GlanceName() const;
};

class ResourcePool : public Object {
 public:
  static constexpr std::string_view kTypeName = "*entity.ResourcePool";
  using Object::Object;
  std::string TypeName() const override { return std::string(kTypeName); }
  Relation Relationships() override;
  StatsPtr Summarize() override;

  EntityPtr Owner() const { return EntityAt("owner"); }
  std::shared_ptr<entity::Cluster> Cluster() const;
  bool IsRoot() const;
  const dv::ResourceConfigSpec* Config() const { return Rec<dv::ResourceConfigSpec>("config"); }
  const dv::ResourceConfigSpec* ResourceConfig() const { return Config(); }
  const dv::ResourceAllocationInfo* CPUAllocation() const;
  const dv::ResourceAllocationInfo* MemoryAllocation() const;
  bool CPUExpandable() const;
  std::int32_t CPUShares() const;
  std::int64_t CPUReservation() const;
  std::int64_t CPULimit() const;
  bool MemoryExpandable() const;
  std::int32_t MemoryShares() const;
  std::int64_t MemoryReservation() const;
  std::int64_t MemoryLimit() const;
  const dv::ResourcePoolSummary* Summary() const;
  const dv::ResourcePoolQuickStats* QuickStats() const;
};

class VApp : public Object {
 public:
  static constexpr std::string_view kTypeName = "*entity.VApp";
  using Object::Object;
  std::string TypeName() const override { return std::string(kTypeName); }
  StatsPtr Summarize() override;

  // The enclosing vApp ("parentVApp"); named apart from the constructor.
  std::shared_ptr<entity::VApp> ParentVApp() const;
  EntityPtr ResourcePool() const { return Parent(); }
  ReferenceList VM() const { return ReferenceList(Host::ToRefs(ListOf("vm"))); }
  EntityPtr Folder() const { return EntityAt("parentFolder"); }
  const dv::ResourceConfigSpec* Config() const { return Rec<dv::ResourceConfigSpec>("config"); }
  const dv::ResourceConfigSpec* ResourceConfig() const { return Config(); }
  const dv::ResourceAllocationInfo* CPUAllocation() const { return Config() ? &Config()->CpuAllocation : nullptr; }
  const dv::ResourceAllocationInfo* MemoryAllocation() const {
    return Config() ? &Config()->MemoryAllocation : nullptr;
  }
};

class Folder : public Object {
 public:
  static constexpr std::string_view kTypeName = "*entity.Folder";
  using Object::Object;
  std::string TypeName() const override { return std::string(kTypeName); }
};

class Datacenter : public Object {
 public:
  static constexpr std::string_view kTypeName = "*entity.Datacenter";
  using Object::Object;
  std::string TypeName() const override { return std::string(kTypeName); }
};

class Network : public Object {
 public:
  static constexpr std::string_view kTypeName = "*entity.Network";
  using Object::Object;
  std::string TypeName() const override { return std::string(kTypeName); }
  Relation Relationships() override;
  StatsPtr Summarize() override;
  ReferenceList Host() const { return ReferenceList(Host::ToRefs(ListOf("host"))); }
  ReferenceList Cluster() const;
};

class OpaqueNetwork : public Network {
 public:
  static constexpr std::string_view kTypeName = "*entity.OpaqueNetwork";
  using Network::Network;
  std::string TypeName() const override { return std::string(kTypeName); }
  StatsPtr Summarize() override;
  const dv::OpaqueNetworkSummary* Summary() const { return Rec<dv::OpaqueNetworkSummary>("summary"); }
};

class Portgroup : public Object {
 public:
  static constexpr std::string_view kTypeName = "*entity.Portgroup";
  using Object::Object;
  std::string TypeName() const override { return std::string(kTypeName); }
  Relation Relationships() override;
  StatsPtr Summarize() override;

  const dv::DVPortgroupConfigInfo* Config() const { return Rec<dv::DVPortgroupConfigInfo>("config"); }
  const dv::KorvaneDVSPortSetting* DefaultPortConfig() const;
  std::string Type() const;
  bool IsUplink() const;
  // None without a port setting; an empty list for a setting without VLAN ranges.
  std::optional<std::vector<VLANRange>> VLANs() const;
  // Sum of the range sizes; -1 without a port setting.
  std::int32_t NumAccessibleVLANs() const;
  bool IsTrunk() const { return NumAccessibleVLANs() > 1; }
  ReferenceList Host() const { return ReferenceList(Host::ToRefs(ListOf("host"))); }
  ReferenceList Cluster() const;
  std::shared_ptr<entity::DVS> DVS() const;
};

// The VLAN argument of CreatePortgroup: none, one id, one range, ids or ranges.
using VLANSpec = std::variant<std::monostate, std::int32_t, std::int64_t, dv::NumericRange,
                              std::vector<std::int32_t>, std::vector<std::int64_t>, std::vector<dv::NumericRange>>;
// Receives the port group and whether it was created now.
using PortgroupCallback = std::function<void(const std::shared_ptr<Portgroup>&, bool created)>;

class DVS : public Object {
 public:
  static constexpr std::string_view kTypeName = "*entity.DVS";
  using Object::Object;
  std::string TypeName() const override { return std::string(kTypeName); }
  Relation Relationships() override;
  StatsPtr Summarize() override;

  const dv::DVSSummary* Summary() const { return Rec<dv::DVSSummary>("summary"); }
  const dv::DistributedVirtualSwitchProductSpec* ProductInfo() const;
  std::string UUID() const;
  ReferenceList Portgroup() const { return ReferenceList(Host::ToRefs(ListOf("portgroup"))); }
  ReferenceList Host() const;
  ReferenceList Cluster() const;
  // Finds the port group by name or reference value (any letter case) or creates
  // it through a task; the callbacks run after either.
  base::Result<std::shared_ptr<entity::Portgroup>> CreatePortgroup(const base::Context& ctx,
                                                                  std::string_view name,
                                                                  std::string_view description,
                                                                  const VLANSpec& vlan,
                                                                  const std::vector<PortgroupCallback>& callbacks = {});
};
// The default port setting for a VLAN argument.
base::Result<dv::KorvaneDVSPortSetting> createDVSPortSetting(const VLANSpec& vlan);

class Task : public Object {
 public:
  static constexpr std::string_view kTypeName = "*entity.Task";
  using Object::Object;
  std::string TypeName() const override { return std::string(kTypeName); }
  const MoRef& TaskRef() const { return task_; }
  // The stored information, retrieved when absent.
  const std::optional<dv::TaskInfo>& Info(const base::Context& ctx);
  // Waits for the first change of "info" and stores it; none when there was none.
  const std::optional<dv::TaskInfo>& GetTaskInfo(const base::Context& ctx);

 private:
  friend class ServiceInstance;
  MoRef task_;
  std::optional<dv::TaskInfo> info_;
};

class ServiceInstance : public Object {
 public:
  static constexpr std::string_view kTypeName = "*entity.ServiceInstance";
  using Object::Object;
  std::string TypeName() const override { return std::string(kTypeName); }
  StatsPtr Summarize() override;

  // Fails with "instanceUUID cannot be an empty string".
  static base::Result<std::shared_ptr<ServiceInstance>> NewServiceInstance(std::string_view name,
                                                                           std::string_view instance_uuid,
                                                                           LogSource log,
                                                                           std::shared_ptr<dv::Client> client);
  const std::shared_ptr<dv::Client>& Client() const { return client_; }
  void DropClient() { client_.reset(); }
  MoRef DefaultCollector() const { return defaultCollector_; }
  const dv::AboutInfo* ProductInfo() const { return Rec<dv::AboutInfo>("about"); }
  // Its stub, made once.
  StubPtr GetStub();
  base::Result<std::shared_ptr<entity::Task>> GetTask(const base::Context& ctx, const MoRef& task);
  const LogSource& LogFunc() const { return logFunc_; }
  // The inventory it owns. The inventory holds the service instance too: Clear it
  // (Session does on destruction) to release both.
  const std::shared_ptr<Inventory>& OwnedInventory() const { return inventory_; }

 private:
  friend class Inventory;
  StubPtr stub_;
  MoRef defaultCollector_;
  std::shared_ptr<dv::Client> client_;
  LogSource logFunc_;
  std::shared_ptr<Inventory> inventory_;
};

// Orderings for ReferenceList::Sort and the summary lists.
bool DatastoreLessAvailable(const RefPtr& a, const RefPtr& b);
bool LessFuncResourcePoolByConfiguredCPU(const EntityPtr& a, const EntityPtr& b);

}  // namespace si::entity
