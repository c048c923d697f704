// The records of datastores and their volumes (see types.h for what every record
// holds and how it travels).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/record.h"
#include "sdk/dravon/types_core.h"

namespace sdk::dravon {

// Capacity and FreeSpace are independent 64-bit values, and nothing here keeps FreeSpace at or
// below Capacity. Type and MaintenanceMode are free strings that are not checked against any set
// of values.
struct DatastoreSummary {
  static constexpr std::string_view kTypeName = "dravon.DatastoreSummary";
  ManagedObjectReference Datastore;
  std::string Name;
  std::string Url;
  std::int64_t Capacity = 0;
  std::int64_t FreeSpace = 0;
  std::string Type;
  bool Accessible = false;
  bool MultipleHostAccess = false;
  std::string MaintenanceMode;
  // There are nine tuple entries, one per member in declared order. Each JSON tag carries
  // omitempty and each XML tag is the bare name.
  static constexpr auto Fields() {
    return std::tuple{base::Field("Datastore", &DatastoreSummary::Datastore, {.json = "datastore,omitempty", .xml = "datastore"}),
                      base::Field("Name", &DatastoreSummary::Name, {.json = "name,omitempty", .xml = "name"}),
                      base::Field("Url", &DatastoreSummary::Url, {.json = "url,omitempty", .xml = "url"}),
                      base::Field("Capacity", &DatastoreSummary::Capacity, {.json = "capacity,omitempty", .xml = "capacity"}),
                      base::Field("FreeSpace", &DatastoreSummary::FreeSpace, {.json = "freeSpace,omitempty", .xml = "freeSpace"}),
                      base::Field("Type", &DatastoreSummary::Type, {.json = "type,omitempty", .xml = "type"}),
                      base::Field("Accessible", &DatastoreSummary::Accessible, {.json = "accessible,omitempty", .xml = "accessible"}),
                      base::Field("MultipleHostAccess", &DatastoreSummary::MultipleHostAccess, {.json = "multipleHostAccess,omitempty", .xml = "multipleHostAccess"}),
                      base::Field("MaintenanceMode", &DatastoreSummary::MaintenanceMode, {.json = "maintenanceMode,omitempty", .xml = "maintenanceMode"})};
  }
};

// Mounted and Accessible are separate flags, so a mount can report one as true and the other as
// false. AccessMode is a free string.
struct HostMountInfo {
  static constexpr std::string_view kTypeName = "dravon.HostMountInfo";
  std::string Path;
  std::string AccessMode;
  bool Mounted = false;
  bool Accessible = false;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Path", &HostMountInfo::Path, {.json = "path,omitempty", .xml = "path"}),
                      base::Field("AccessMode", &HostMountInfo::AccessMode, {.json = "accessMode,omitempty", .xml = "accessMode"}),
                      base::Field("Mounted", &HostMountInfo::Mounted, {.json = "mounted,omitempty", .xml = "mounted"}),
                      base::Field("Accessible", &HostMountInfo::Accessible, {.json = "accessible,omitempty", .xml = "accessible"})};
  }
};

// DatastoreHostMount pairs the object reference in Key with its mount details. MountInfo is held
// by value, so every entry carries one even when nothing was set.
struct DatastoreHostMount {
  static constexpr std::string_view kTypeName = "dravon.DatastoreHostMount";
  ManagedObjectReference Key;
  HostMountInfo MountInfo;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Key", &DatastoreHostMount::Key, {.json = "key,omitempty", .xml = "key"}),
                      base::Field("MountInfo", &DatastoreHostMount::MountInfo, {.json = "mountInfo,omitempty", .xml = "mountInfo"})};
  }
};

// Version is stored as a string next to the numeric MajorVersion. The code does not derive one
// from the other, so both have to be set separately.
struct HostStrafsVolume {
  static constexpr std::string_view kTypeName = "dravon.HostStrafsVolume";
  std::string Name;
  std::int64_t Capacity = 0;
  std::string Uuid;
  std::string Version;
  std::int32_t MajorVersion = 0;
  bool Ssd = false;
  bool Local = false;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Name", &HostStrafsVolume::Name, {.json = "name,omitempty", .xml = "name"}),
                      base::Field("Capacity", &HostStrafsVolume::Capacity, {.json = "capacity,omitempty", .xml = "capacity"}),
                      base::Field("Uuid", &HostStrafsVolume::Uuid, {.json = "uuid,omitempty", .xml = "uuid"}),
                      base::Field("Version", &HostStrafsVolume::Version, {.json = "version,omitempty", .xml = "version"}),
                      base::Field("MajorVersion", &HostStrafsVolume::MajorVersion, {.json = "majorVersion,omitempty", .xml = "majorVersion"}),
                      base::Field("Ssd", &HostStrafsVolume::Ssd, {.json = "ssd,omitempty", .xml = "ssd"}),
                      base::Field("Local", &HostStrafsVolume::Local, {.json = "local,omitempty", .xml = "local"})};
  }
};

// StrafsDatastoreInfo shares Name, Url and FreeSpace with NasDatastoreInfo but repeats them
// instead of embedding a common record. A change to those three fields must therefore be made in
// both structs.
struct StrafsDatastoreInfo {
  static constexpr std::string_view kTypeName = "dravon.StrafsDatastoreInfo";
  std::string Name;
  std::string Url;
  std::int64_t FreeSpace = 0;
  // Strafs holds the volume by value. The volume's Capacity sits beside this record's FreeSpace,
  // with no check between the two.
  HostStrafsVolume Strafs;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Name", &StrafsDatastoreInfo::Name, {.json = "name,omitempty", .xml = "name"}),
                      base::Field("Url", &StrafsDatastoreInfo::Url, {.json = "url,omitempty", .xml = "url"}),
                      base::Field("FreeSpace", &StrafsDatastoreInfo::FreeSpace, {.json = "freeSpace,omitempty", .xml = "freeSpace"}),
                      base::Field("Strafs", &StrafsDatastoreInfo::Strafs, {.json = "strafs,omitempty", .xml = "strafs"})};
  }
};

// RemoteHost is a single string while RemoteHostNames is a list, and nothing keeps the single name
// among the list's entries. The list is empty by default.
struct HostNasVolume {
  static constexpr std::string_view kTypeName = "dravon.HostNasVolume";
  std::string Name;
  std::int64_t Capacity = 0;
  std::string RemoteHost;
  std::string RemotePath;
  std::vector<std::string> RemoteHostNames;
  std::string UserName;
  std::string SecurityType;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Name", &HostNasVolume::Name, {.json = "name,omitempty", .xml = "name"}),
                      base::Field("Capacity", &HostNasVolume::Capacity, {.json = "capacity,omitempty", .xml = "capacity"}),
                      base::Field("RemoteHost", &HostNasVolume::RemoteHost, {.json = "remoteHost,omitempty", .xml = "remoteHost"}),
                      base::Field("RemotePath", &HostNasVolume::RemotePath, {.json = "remotePath,omitempty", .xml = "remotePath"}),
                      base::Field("RemoteHostNames", &HostNasVolume::RemoteHostNames, {.json = "remoteHostNames,omitempty", .xml = "remoteHostNames"}),
                      base::Field("UserName", &HostNasVolume::UserName, {.json = "userName,omitempty", .xml = "userName"}),
                      base::Field("SecurityType", &HostNasVolume::SecurityType, {.json = "securityType,omitempty", .xml = "securityType"})};
  }
};

// NasDatastoreInfo has the same shape as StrafsDatastoreInfo, with Nas in place of Strafs.
// AddStorageTypes registers both, along with the volume records they nest.
struct NasDatastoreInfo {
  static constexpr std::string_view kTypeName = "dravon.NasDatastoreInfo";
  std::string Name;
  std::string Url;
  std::int64_t FreeSpace = 0;
  HostNasVolume Nas;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Name", &NasDatastoreInfo::Name, {.json = "name,omitempty", .xml = "name"}),
                      base::Field("Url", &NasDatastoreInfo::Url, {.json = "url,omitempty", .xml = "url"}),
                      base::Field("FreeSpace", &NasDatastoreInfo::FreeSpace, {.json = "freeSpace,omitempty", .xml = "freeSpace"}),
                      base::Field("Nas", &NasDatastoreInfo::Nas, {.json = "nas,omitempty", .xml = "nas"})};
  }
};

}  // namespace sdk::dravon
