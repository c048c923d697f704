// The records of resource pools and vApps in the registry of wire types.
#include "sdk/dravon/registry.h"
#include "sdk/dravon/types_pool.h"

namespace sdk::dravon::registry {

void AddPoolTypes(Registry& r) {
  Records<SharesInfo,
          ResourceAllocationInfo,
          ResourceConfigSpec,
          ResourcePoolQuickStats,
          ResourcePoolSummary,
          VirtualAppSummary>(r);
}

}  // namespace sdk::dravon::registry
