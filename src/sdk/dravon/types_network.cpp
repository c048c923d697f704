// The records of networks, port groups and switches in the registry of wire types.
#include "sdk/dravon/registry.h"
#include "sdk/dravon/types_network.h"

namespace sdk::dravon::registry {

void AddNetworkTypes(Registry& r) {
  Records<NetworkSummary,
          OpaqueNetworkSummary,
          NumericRange,
          VlanIdSetting,
          TrunkVlanSetting,
          PvlanSetting,
          KorvaneDVSPortSetting,
          DVPortgroupConfigInfo,
          DistributedVirtualSwitchProductSpec,
          DVSSummary,
          DVPortgroupConfigSpec>(r);
}

}  // namespace sdk::dravon::registry
