// The records of datastores in the registry of wire types.
#include "sdk/dravon/registry.h"
#include "sdk/dravon/types_storage.h"

namespace sdk::dravon::registry {

void AddStorageTypes(Registry& r) {
  Records<DatastoreSummary,
          HostMountInfo,
          DatastoreHostMount,
          HostStrafsVolume,
          StrafsDatastoreInfo,
          HostNasVolume,
          NasDatastoreInfo>(r);
}

}  // namespace sdk::dravon::registry
