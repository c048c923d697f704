// The records of clusters and hosts in the registry of wire types.
#include "sdk/dravon/registry.h"
#include "sdk/dravon/types_compute.h"

namespace sdk::dravon::registry {

void AddComputeTypes(Registry& r) {
  Records<ClusterUsageSummary,
          ClusterComputeResourceSummary,
          HostHardwareSummary,
          HostRuntimeInfo,
          HostConfigSummary,
          HostListSummaryQuickStats,
          HostListSummary,
          HostSystemInfo,
          HostCpuInfo,
          HostCpuPackage,
          HostHardwareInfo>(r);
}

}  // namespace sdk::dravon::registry
