#include "si/entity/value.h"

#include "sdk/dravon/types.h"

namespace si::entity::value_detail {

namespace {

namespace dv = sdk::dravon;

template <class... T>
struct TypeList {};

// Every payload a manager value can carry (value.h of the SDK), records and
// their lists.
using Records =
    TypeList<dv::ManagedObjectReference, dv::AboutInfo, dv::LocalizedMethodFault, dv::ClusterUsageSummary,
             dv::ClusterComputeResourceSummary, dv::HostHardwareSummary, dv::HostRuntimeInfo, dv::HostConfigSummary,
             dv::HostListSummaryQuickStats, dv::HostListSummary, dv::HostSystemInfo, dv::HostCpuInfo,
             dv::HostCpuPackage, dv::HostHardwareInfo, dv::DatastoreSummary, dv::HostMountInfo,
             dv::DatastoreHostMount, dv::HostStrafsVolume, dv::StrafsDatastoreInfo, dv::HostNasVolume,
             dv::NasDatastoreInfo, dv::SharesInfo, dv::ResourceAllocationInfo, dv::ResourceConfigSpec,
             dv::ResourcePoolQuickStats, dv::ResourcePoolSummary, dv::VirtualAppSummary,
             dv::VirtualMachineRuntimeInfo, dv::VirtualMachineConfigSummary, dv::VirtualMachineQuickStats,
             dv::VirtualMachineSummary, dv::NetIpConfigInfoIpAddress, dv::NetIpConfigInfo, dv::GuestNicInfo,
             dv::NetworkSummary, dv::OpaqueNetworkSummary, dv::NumericRange, dv::VlanIdSetting, dv::TrunkVlanSetting,
             dv::PvlanSetting, dv::KorvaneDVSPortSetting, dv::DVPortgroupConfigInfo,
             dv::DistributedVirtualSwitchProductSpec, dv::DVSSummary, dv::TaskInfo>;
using Scalars = TypeList<std::string, std::int8_t, std::int16_t, std::int32_t, std::int64_t, bool, double, float,
                         std::vector<std::string>, std::vector<std::int32_t>, std::vector<std::int64_t>>;

template <class... T>
bool TryRecords(const dv::AnyValue& v, Json& out, TypeList<T...>) {
  return ((
              [&] {
                if (const auto* p = v.As<T>()) {
                  out = ToJSON(*p);
                  return true;
                }
                if (const auto* l = v.As<std::vector<T>>()) {
                  out = ToJSON(*l);
                  return true;
                }
                return false;
              }()) ||
          ...);
}

template <class... T>
bool TryScalars(const dv::AnyValue& v, Json& out, TypeList<T...>) {
  return ((
              [&] {
                if (const auto* p = v.As<T>()) {
                  out = ToJSON(*p);
                  return true;
                }
                return false;
              }()) ||
          ...);
}

}  // namespace

Json AnyJSON(const sdk::dravon::AnyValue& v) {
  Json out;
  if (!v.Valid()) return out;
  if (TryScalars(v, out, Scalars{})) return out;
  TryRecords(v, out, Records{});
  return out;
}

}  // namespace si::entity::value_detail
