// The records of virtual machines in the registry of wire types.
#include "sdk/dravon/registry.h"
#include "sdk/dravon/types_vm.h"

namespace sdk::dravon::registry {

void AddVmTypes(Registry& r) {
  Records<VirtualMachineRuntimeInfo,
          VirtualMachineConfigSummary,
          VirtualMachineQuickStats,
          VirtualMachineSummary,
          VirtualMachineConfigInfo,
          NetIpConfigInfoIpAddress,
          NetIpConfigInfo,
          GuestNicInfo>(r);
}

}  // namespace sdk::dravon::registry
