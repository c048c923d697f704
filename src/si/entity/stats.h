// Statistics records of the summaries: one per kind, each a record with its JSON
// keys; fields marked omitempty are left out of JSON when zero or empty.
#pragma once

#include <cstdint>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/record.h"
#include "si/entity/value.h"

namespace si::entity {

// What every statistics record offers: its JSON form and its type name.
class SummaryStats {
 public:
  // Virtual so a record destroyed through a StatsPtr runs its derived destructor.
  virtual ~SummaryStats() = default;
  // A marker that is true for every statistics record.
  bool IsStatsProvider() const { return true; }
  virtual Json ToJSON() const = 0;
  virtual std::string TypeName() const = 0;
};
using StatsPtr = std::shared_ptr<SummaryStats>;

// Adapts a statistics record to SummaryStats.
template <class T>
class StatsOf : public SummaryStats {
 public:
  // With no argument the record starts from a default T, every figure at its declared 0 and every
  // string empty.
  explicit StatsOf(T v = {}) : value(std::move(v)) {}
  // Delegates to value_detail::ToJSON on the held record.
  Json ToJSON() const override { return value_detail::ToJSON(value); }
  // The type name is the record's kTypeName with a leading asterisk, so ResourcePoolStats gives
  // *entity.ResourcePoolStats.
  std::string TypeName() const override { return "*" + std::string(T::kTypeName); }
  // Public so StatsAs can hand out a pointer to it.
  T value;
};
// Wraps a record in StatsOf<T>; the Summarize methods return their records this way.
template <class T>
StatsPtr MakeStats(T v) { return std::make_shared<StatsOf<T>>(std::move(v)); }
// The statistics record when stats holds a T; it lives as long as stats does, so a
// temporary (such as what Summarize returns) is refused.
template <class T>
const T* StatsAs(const StatsPtr& stats) {
  // Matches only StatsOf<T> exactly, so a RawStats or a record of another kind gives null, as does
  // an empty StatsPtr.
  auto* s = dynamic_cast<const StatsOf<T>*>(stats.get());
  return s ? &s->value : nullptr;
}
// Passing a temporary StatsPtr picks this deleted overload, so the call fails to compile instead
// of returning a pointer into a record about to be freed.
template <class T>
const T* StatsAs(StatsPtr&& stats) = delete;
// Statistics of an unknown kind, kept as decoded.
class RawStats : public SummaryStats {
 public:
  explicit RawStats(Json j) : value(std::move(j)) {}
  // Returns the decoded JSON exactly as kept.
  Json ToJSON() const override { return value; }
  // The type name is the same fixed text whatever the JSON holds.
  std::string TypeName() const override { return "map[string]interface {}"; }
  Json value;
};

// Every field is omitempty, so a default ClusterStats writes an empty JSON object.
struct ClusterStats {
  static constexpr std::string_view kTypeName = "entity.ClusterStats";
  std::int32_t NumHosts = 0, CPUAverageMHz = 0, CPUCapacityMHz = 0;
  // Cores and packages are 16-bit, so FromJSON takes a JSON float for them only from -32768 up to
  // just under 32768.
  std::int16_t CPUCores = 0;
  std::int32_t CPUDemandMHz = 0, CPUEntitledMHz = 0;
  std::int16_t CPUPackages = 0;
  std::int32_t CPUReservationMHz = 0, MemCapacityMB = 0, MemEntitledMB = 0, MemDemandMB = 0, MemReservationMB = 0;
  std::string EVCMode;
  static constexpr auto Fields() {
    using S = ClusterStats;
    // Each entry pairs the member's C++ name and pointer with its json tag; FromJSON reaches them
    // through VisitRecord and matches JSON keys by the tag.
    return std::tuple{base::Field("NumHosts", &S::NumHosts, {.json = "numHosts,omitempty"}),
                      base::Field("CPUAverageMHz", &S::CPUAverageMHz, {.json = "cpuAverageMHz,omitempty"}),
                      base::Field("CPUCapacityMHz", &S::CPUCapacityMHz, {.json = "cpuCapacityMHz,omitempty"}),
                      base::Field("CPUCores", &S::CPUCores, {.json = "cpuCores,omitempty"}),
                      base::Field("CPUDemandMHz", &S::CPUDemandMHz, {.json = "cpuDemandMHz,omitempty"}),
                      base::Field("CPUEntitledMHz", &S::CPUEntitledMHz, {.json = "cpuEntitledMHz,omitempty"}),
                      base::Field("CPUPackages", &S::CPUPackages, {.json = "cpuPackages,omitempty"}),
                      base::Field("CPUReservationMHz", &S::CPUReservationMHz, {.json = "cpuReservationMHz,omitempty"}),
                      base::Field("MemCapacityMB", &S::MemCapacityMB, {.json = "memCapacityMB,omitempty"}),
                      base::Field("MemEntitledMB", &S::MemEntitledMB, {.json = "memEntitledMB,omitempty"}),
                      base::Field("MemDemandMB", &S::MemDemandMB, {.json = "memDemandMB,omitempty"}),
                      base::Field("MemReservationMB", &S::MemReservationMB, {.json = "memReservationMB,omitempty"}),
                      base::Field("EVCMode", &S::EVCMode, {.json = "evcMode,omitempty"})};
  }
};

// Every field is omitempty here as in ClusterStats, so only the figures that are set reach JSON.
struct HostStats {
  static constexpr std::string_view kTypeName = "entity.HostStats";
  std::string BuildNumber, SystemVendor, SystemModel;
  std::int32_t CPUCapacityMHz = 0;
  std::int16_t CPUCores = 0;
  std::string CPUModel;
  std::int16_t CPUPackages = 0;
  std::int32_t CPUSpeedMHz = 0;
  std::string EVCMode;
  std::int32_t CPUUsedMHz = 0, MemCapacityMB = 0, MemUsedMB = 0;
  std::string Product, UUID, Version;
  std::int32_t VersionMajor = 0;
  // VersionMajorMinor is a double, so a value of 0 counts as empty and is dropped.
  double VersionMajorMinor = 0;
  static constexpr auto Fields() {
    using S = HostStats;
    return std::tuple{base::Field("BuildNumber", &S::BuildNumber, {.json = "buildNumber,omitempty"}),
                      base::Field("SystemVendor", &S::SystemVendor, {.json = "systemVendor,omitempty"}),
                      base::Field("SystemModel", &S::SystemModel, {.json = "systemModel,omitempty"}),
                      base::Field("CPUCapacityMHz", &S::CPUCapacityMHz, {.json = "cpuCapacityMHz,omitempty"}),
                      base::Field("CPUCores", &S::CPUCores, {.json = "cpuCores,omitempty"}),
                      base::Field("CPUModel", &S::CPUModel, {.json = "cpuModel,omitempty"}),
                      base::Field("CPUPackages", &S::CPUPackages, {.json = "cpuPackages,omitempty"}),
                      base::Field("CPUSpeedMHz", &S::CPUSpeedMHz, {.json = "cpuSpeedMHz,omitempty"}),
                      base::Field("EVCMode", &S::EVCMode, {.json = "evcMode,omitempty"}),
                      base::Field("CPUUsedMHz", &S::CPUUsedMHz, {.json = "cpuUsedMHz,omitempty"}),
                      base::Field("MemCapacityMB", &S::MemCapacityMB, {.json = "memCapacityMB,omitempty"}),
                      base::Field("MemUsedMB", &S::MemUsedMB, {.json = "memUsedMB,omitempty"}),
                      base::Field("Product", &S::Product, {.json = "product,omitempty"}),
                      base::Field("UUID", &S::UUID, {.json = "uuid,omitempty"}),
                      base::Field("Version", &S::Version, {.json = "version,omitempty"}),
                      base::Field("VersionMajor", &S::VersionMajor, {.json = "versionMajor,omitempty"}),
                      base::Field("VersionMajorMinor", &S::VersionMajorMinor, {.json = "versionMajorMinor,omitempty"})};
  }
};

// FreeGB, MultipleHostAccess, IsSSD and IsLocal have no omitempty and are always written, so a
// full datastore still shows freeGB as 0 and a remote one isLocal as false.
struct DatastoreStats {
  static constexpr std::string_view kTypeName = "entity.DatastoreStats";
  std::int64_t ConnectedHosts = 0;
  std::int32_t CapacityGB = 0, FreeGB = 0;
  std::string Type, URL;
  std::string MaintenanceMode;
  bool MultipleHostAccess = false;
  std::string GlanceName, UUID;
  bool IsSSD = false, IsLocal = false;
  std::string RemoteHost, RemotePath, Username, SecurityType, Version;
  std::int32_t VersionMajor = 0;
  double VersionMajorMinor = 0;
  static constexpr auto Fields() {
    using S = DatastoreStats;
    return std::tuple{base::Field("ConnectedHosts", &S::ConnectedHosts, {.json = "connectedHosts,omitempty"}),
                      base::Field("CapacityGB", &S::CapacityGB, {.json = "capacityGB,omitempty"}),
                      base::Field("FreeGB", &S::FreeGB, {.json = "freeGB"}),
                      base::Field("Type", &S::Type, {.json = "type,omitempty"}),
                      base::Field("URL", &S::URL, {.json = "url,omitempty"}),
                      base::Field("MaintenanceMode", &S::MaintenanceMode, {.json = "maintenanceMode,omitempty"}),
                      base::Field("MultipleHostAccess", &S::MultipleHostAccess, {.json = "multipleHostAccess"}),
                      base::Field("GlanceName", &S::GlanceName, {.json = "glanceName,omitempty"}),
                      base::Field("UUID", &S::UUID, {.json = "uuid,omitempty"}),
                      base::Field("IsSSD", &S::IsSSD, {.json = "isSSD"}),
                      base::Field("IsLocal", &S::IsLocal, {.json = "isLocal"}),
                      base::Field("RemoteHost", &S::RemoteHost, {.json = "remoteHost,omitempty"}),
                      base::Field("RemotePath", &S::RemotePath, {.json = "remotePath,omitempty"}),
                      base::Field("Username", &S::Username, {.json = "username,omitempty"}),
                      base::Field("SecurityType", &S::SecurityType, {.json = "securityType,omitempty"}),
                      base::Field("Version", &S::Version, {.json = "version,omitempty"}),
                      base::Field("VersionMajor", &S::VersionMajor, {.json = "versionMajor,omitempty"}),
                      base::Field("VersionMajorMinor", &S::VersionMajorMinor, {.json = "versionMajorMinor,omitempty"})};
  }
};

// All fields are omitempty; the major and major.minor versions sit beside the version string.
struct DVSStats {
  static constexpr std::string_view kTypeName = "entity.DVSStats";
  std::int32_t NumPorts = 0, NumHosts = 0;
  std::string BuildNumber, Vendor, Version, UUID;
  std::int32_t VersionMajor = 0;
  double VersionMajorMinor = 0;
  static constexpr auto Fields() {
    using S = DVSStats;
    return std::tuple{base::Field("NumPorts", &S::NumPorts, {.json = "numPorts,omitempty"}),
                      base::Field("NumHosts", &S::NumHosts, {.json = "numHosts,omitempty"}),
                      base::Field("BuildNumber", &S::BuildNumber, {.json = "buildNumber,omitempty"}),
                      base::Field("Vendor", &S::Vendor, {.json = "vendor,omitempty"}),
                      base::Field("Version", &S::Version, {.json = "version,omitempty"}),
                      base::Field("UUID", &S::UUID, {.json = "uuid,omitempty"}),
                      base::Field("VersionMajor", &S::VersionMajor, {.json = "versionMajor,omitempty"}),
                      base::Field("VersionMajorMinor", &S::VersionMajorMinor, {.json = "versionMajorMinor,omitempty"})};
  }
};

// Filled by ServiceInstance::Summarize from the product info, with VersionMajor and
// VersionMajorMinor parsed from Version.
struct ServiceInstanceStats {
  static constexpr std::string_view kTypeName = "entity.ServiceInstanceStats";
  std::string BuildNumber, OSType, Product, UUID, Vendor, Version;
  std::int32_t VersionMajor = 0;
  double VersionMajorMinor = 0;
  static constexpr auto Fields() {
    using S = ServiceInstanceStats;
    return std::tuple{base::Field("BuildNumber", &S::BuildNumber, {.json = "buildNumber,omitempty"}),
                      base::Field("OSType", &S::OSType, {.json = "osType,omitempty"}),
                      base::Field("Product", &S::Product, {.json = "product,omitempty"}),
                      base::Field("UUID", &S::UUID, {.json = "uuid,omitempty"}),
                      base::Field("Vendor", &S::Vendor, {.json = "vendor,omitempty"}),
                      base::Field("Version", &S::Version, {.json = "version,omitempty"}),
                      base::Field("VersionMajor", &S::VersionMajor, {.json = "versionMajor,omitempty"}),
                      base::Field("VersionMajorMinor", &S::VersionMajorMinor, {.json = "versionMajorMinor,omitempty"})};
  }
};

// The three flags have no omitempty and are always written; the other figures are dropped when 0,
// so an unlimited limit of -1 is written while a 0 limit vanishes.
struct ResourcePoolStats {
  static constexpr std::string_view kTypeName = "entity.ResourcePoolStats";
  std::int64_t CPUDemandMHz = 0, CPULimitMHz = 0, CPUReservationMHz = 0, CPUUsedMHz = 0;
  bool IsCPUExpandable = false, IsMemExpandable = false, IsRoot = false;
  std::int64_t MemHostUsedMB = 0, MemGuestUsedMB = 0, MemLimitMB = 0, MemPrivateMB = 0, MemReservationMB = 0,
               MemSharedMB = 0, MemSwappedMB = 0;
  static constexpr auto Fields() {
    using S = ResourcePoolStats;
    return std::tuple{base::Field("CPUDemandMHz", &S::CPUDemandMHz, {.json = "cpuDemandMHz,omitempty"}),
                      base::Field("CPULimitMHz", &S::CPULimitMHz, {.json = "cpuLimitMHz,omitempty"}),
                      base::Field("CPUReservationMHz", &S::CPUReservationMHz, {.json = "cpuReservationMHz,omitempty"}),
                      base::Field("CPUUsedMHz", &S::CPUUsedMHz, {.json = "cpuUsedMHz,omitempty"}),
                      base::Field("IsCPUExpandable", &S::IsCPUExpandable, {.json = "cpuExpandable"}),
                      base::Field("IsMemExpandable", &S::IsMemExpandable, {.json = "memExpandable"}),
                      base::Field("IsRoot", &S::IsRoot, {.json = "isRoot"}),
                      base::Field("MemHostUsedMB", &S::MemHostUsedMB, {.json = "memHostUsedMB,omitempty"}),
                      base::Field("MemGuestUsedMB", &S::MemGuestUsedMB, {.json = "memGuestUsedMB,omitempty"}),
                      base::Field("MemLimitMB", &S::MemLimitMB, {.json = "memLimitMB,omitempty"}),
                      base::Field("MemPrivateMB", &S::MemPrivateMB, {.json = "memPrivateMB,omitempty"}),
                      base::Field("MemReservationMB", &S::MemReservationMB, {.json = "memReservationMB,omitempty"}),
                      base::Field("MemSharedMB", &S::MemSharedMB, {.json = "memSharedMB,omitempty"}),
                      base::Field("MemSwappedMB", &S::MemSwappedMB, {.json = "memSwappedMB,omitempty"})};
  }
};

// Shares appear both as a count and as a level string, because VApp::Summarize copies them without
// mapping a level to a count.
struct VAppStats {
  static constexpr std::string_view kTypeName = "entity.VAppStats";
  std::int64_t CPULimitMHz = 0, CPUReservationMHz = 0;
  std::int32_t CPUShares = 0;
  std::string CPUSharesLevel;
  bool IsCPUExpandable = false, IsMemExpandable = false;
  std::int64_t MemLimitMB = 0, MemReservationMB = 0;
  std::int32_t MemShares = 0;
  std::string MemSharesLevel;
  static constexpr auto Fields() {
    using S = VAppStats;
    return std::tuple{base::Field("CPULimitMHz", &S::CPULimitMHz, {.json = "cpuLimitMHz,omitempty"}),
                      base::Field("CPUReservationMHz", &S::CPUReservationMHz, {.json = "cpuReservationMHz,omitempty"}),
                      base::Field("CPUShares", &S::CPUShares, {.json = "cpuShares,omitempty"}),
                      base::Field("CPUSharesLevel", &S::CPUSharesLevel, {.json = "cpuSharesLevel,omitempty"}),
                      base::Field("IsCPUExpandable", &S::IsCPUExpandable, {.json = "cpuExpandable"}),
                      base::Field("IsMemExpandable", &S::IsMemExpandable, {.json = "memExpandable"}),
                      base::Field("MemLimitMB", &S::MemLimitMB, {.json = "memLimitMB,omitempty"}),
                      base::Field("MemReservationMB", &S::MemReservationMB, {.json = "memReservationMB,omitempty"}),
                      base::Field("MemShares", &S::MemShares, {.json = "memShares,omitempty"}),
                      base::Field("MemSharesLevel", &S::MemSharesLevel, {.json = "memSharesLevel,omitempty"})};
  }
};

// Primary and Secondary are both dropped from JSON when empty.
struct IPInfo {
  static constexpr std::string_view kTypeName = "entity.IPInfo";
  std::string Primary;
  std::vector<std::string> Secondary;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Primary", &IPInfo::Primary, {.json = "primary,omitempty"}),
                      base::Field("Secondary", &IPInfo::Secondary, {.json = "secondary,omitempty"})};
  }
};

// Connected and Device are always written; IPv4 and IPv6 are optional records, and FromJSON leaves
// them unset when the key is missing or null.
struct GuestIP {
  static constexpr std::string_view kTypeName = "entity.GuestIP";
  bool Connected = false;
  std::int32_t Device = 0;
  std::optional<IPInfo> IPv4, IPv6;
  std::string MAC;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Connected", &GuestIP::Connected, {.json = "connected"}),
                      base::Field("Device", &GuestIP::Device, {.json = "device"}),
                      base::Field("IPv4", &GuestIP::IPv4, {.json = "ipv4,omitempty"}),
                      base::Field("IPv6", &GuestIP::IPv6, {.json = "ipv6,omitempty"}),
                      base::Field("MAC", &GuestIP::MAC, {.json = "mac,omitempty"})};
  }
};

// Unlike ResourcePoolStats, both expandable flags here are omitempty, so a false flag is left out.
struct VMStats {
  static constexpr std::string_view kTypeName = "entity.VMStats";
  std::int64_t CPUDemandMHz = 0, CPULimitMHz = 0, CPUReservationMHz = 0;
  std::int32_t CPUShares = 0;
  std::string CPUSharesLevel;
  std::int64_t CPUUsedMHz = 0;
  std::string InstanceUUID;
  bool IsCPUExpandable = false, IsMemExpandable = false;
  std::string PowerState;
  std::int64_t MemHostUsedMB = 0, MemGuestUsedMB = 0, MemLimitMB = 0, MemPrivateMB = 0, MemReservationMB = 0;
  std::int32_t MemShares = 0;
  std::string MemSharesLevel;
  std::int64_t MemSharedMB = 0, MemSwappedMB = 0;
  std::string UUID;
  // The element type is written qualified because this member is also named GuestIP and hides the
  // struct's name inside VMStats.
  std::vector<si::entity::GuestIP> GuestIP;
  static constexpr auto Fields() {
    using S = VMStats;
    return std::tuple{base::Field("CPUDemandMHz", &S::CPUDemandMHz, {.json = "cpuDemandMHz,omitempty"}),
                      base::Field("CPULimitMHz", &S::CPULimitMHz, {.json = "cpuLimitMHz,omitempty"}),
                      base::Field("CPUReservationMHz", &S::CPUReservationMHz, {.json = "cpuReservationMHz,omitempty"}),
                      base::Field("CPUShares", &S::CPUShares, {.json = "cpuShares,omitempty"}),
                      base::Field("CPUSharesLevel", &S::CPUSharesLevel, {.json = "cpuSharesLevel,omitempty"}),
                      base::Field("CPUUsedMHz", &S::CPUUsedMHz, {.json = "cpuUsedMHz,omitempty"}),
                      base::Field("InstanceUUID", &S::InstanceUUID, {.json = "instanceUuid,omitempty"}),
                      base::Field("IsCPUExpandable", &S::IsCPUExpandable, {.json = "cpuExpandable,omitempty"}),
                      base::Field("IsMemExpandable", &S::IsMemExpandable, {.json = "memExpandable,omitempty"}),
                      base::Field("PowerState", &S::PowerState, {.json = "powerState,omitempty"}),
                      base::Field("MemHostUsedMB", &S::MemHostUsedMB, {.json = "memHostUsedMB,omitempty"}),
                      base::Field("MemGuestUsedMB", &S::MemGuestUsedMB, {.json = "memGuestUsedMB,omitempty"}),
                      base::Field("MemLimitMB", &S::MemLimitMB, {.json = "memLimitMB,omitempty"}),
                      base::Field("MemPrivateMB", &S::MemPrivateMB, {.json = "memPrivateMB,omitempty"}),
                      base::Field("MemReservationMB", &S::MemReservationMB, {.json = "memReservationMB,omitempty"}),
                      base::Field("MemShares", &S::MemShares, {.json = "memShares,omitempty"}),
                      base::Field("MemSharesLevel", &S::MemSharesLevel, {.json = "memSharesLevel,omitempty"}),
                      base::Field("MemSharedMB", &S::MemSharedMB, {.json = "memSharedMB,omitempty"}),
                      base::Field("MemSwappedMB", &S::MemSwappedMB, {.json = "memSwappedMB,omitempty"}),
                      base::Field("UUID", &S::UUID, {.json = "uuid,omitempty"}),
                      base::Field("GuestIP", &S::GuestIP, {.json = "guestIP,omitempty"})};
  }
};

// As in OpaqueNetworkStats, every field is omitempty, so a default record writes an empty object.
struct NetworkStats {
  static constexpr std::string_view kTypeName = "entity.NetworkStats";
  std::int64_t ConnectedHosts = 0;
  std::string Type;
  static constexpr auto Fields() {
    return std::tuple{base::Field("ConnectedHosts", &NetworkStats::ConnectedHosts, {.json = "connectedHosts,omitempty"}),
                      base::Field("Type", &NetworkStats::Type, {.json = "type,omitempty"})};
  }
};

struct OpaqueNetworkStats {
  static constexpr std::string_view kTypeName = "entity.OpaqueNetworkStats";
  std::int64_t ConnectedHosts = 0;
  std::string UUID, Type;
  static constexpr auto Fields() {
    using S = OpaqueNetworkStats;
    return std::tuple{base::Field("ConnectedHosts", &S::ConnectedHosts, {.json = "connectedHosts,omitempty"}),
                      base::Field("UUID", &S::UUID, {.json = "uuid,omitempty"}),
                      base::Field("Type", &S::Type, {.json = "type,omitempty"})};
  }
};

// Start and End have no omitempty, so a range of 0 to 0 still writes both keys.
struct VLANRange {
  static constexpr std::string_view kTypeName = "entity.VLANRange";
  std::int32_t Start = 0, End = 0;
  // Defaulted equality compares Start and then End.
  bool operator==(const VLANRange&) const = default;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Start", &VLANRange::Start, {.json = "start"}),
                      base::Field("End", &VLANRange::End, {.json = "end"})};
  }
};

// VLANs is dropped when empty, and NumAccessibleVLANs and PrimaryVLAN when 0, while IsTrunk and
// IsUplink are always written.
struct PortgroupStats {
  static constexpr std::string_view kTypeName = "entity.PortgroupStats";
  std::int64_t ConnectedHosts = 0;
  std::vector<VLANRange> VLANs;
  std::string Type;
  bool IsTrunk = false, IsUplink = false;
  std::int32_t NumAccessibleVLANs = 0, PrimaryVLAN = 0;
  static constexpr auto Fields() {
    using S = PortgroupStats;
    return std::tuple{base::Field("ConnectedHosts", &S::ConnectedHosts, {.json = "connectedHosts,omitempty"}),
                      base::Field("VLANs", &S::VLANs, {.json = "vlans,omitempty"}),
                      base::Field("Type", &S::Type, {.json = "type,omitempty"}),
                      base::Field("IsTrunk", &S::IsTrunk, {.json = "isTrunk"}),
                      base::Field("IsUplink", &S::IsUplink, {.json = "isUplink"}),
                      base::Field("NumAccessibleVLANs", &S::NumAccessibleVLANs, {.json = "numAccessibleVLANs,omitempty"}),
                      base::Field("PrimaryVLAN", &S::PrimaryVLAN, {.json = "primaryVLAN,omitempty"})};
  }
};

// Reads a record from JSON by its description; keys that are missing or of the
// wrong kind leave their fields as they are (what did decode stays).
template <class T>
void FromJSON(const nlohmann::json& j, T& out);

namespace value_detail {
// Decodes one JSON value by the target's C++ type; a value of the wrong JSON kind leaves out
// unchanged, and a type that matches no branch is never written.
template <class T>
void FromJSONValue(const nlohmann::json& j, T& out) {
  // bool is tested before the integral branch because bool is itself an integral type, and only a
  // JSON boolean may set it.
  if constexpr (std::is_same_v<T, bool>) {
    if (j.is_boolean()) out = j.get<bool>();
  } else if constexpr (std::is_integral_v<T>) {
    // JSON integers are read as int64 and then cast to T.
    if (j.is_number_integer()) {
      out = static_cast<T>(j.get<std::int64_t>());
    } else if (j.is_number_float()) {
      // Only values that fit: converting any other is undefined.
      const double d = j.get<double>();
      // The bounds come from T's value bits: int32 has 31, giving upper 2147483648 and lower
      // -2147483648; uint16 gives 65536 and 0.
      const double upper = std::ldexp(1.0, std::numeric_limits<T>::digits);
      const double lower = std::is_signed_v<T> ? -upper : 0.0;
      // Half-open because upper is one past T's maximum while a signed lower is its exact minimum;
      // 3.7 becomes 3 by truncation, while 3e9 into an int32 or -0.5 into an unsigned type leaves
      // out unchanged.
      if (d >= lower && d < upper) {
        out = static_cast<T>(d);
      }
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    // Floating targets take any JSON number, integers included, through a double.
    if (j.is_number()) out = static_cast<T>(j.get<double>());
  } else if constexpr (std::is_same_v<T, std::string>) {
    // A string field is set only from a JSON string; a number there is ignored.
    if (j.is_string()) out = j.get<std::string>();
  } else if constexpr (IsVector<T>::value) {
    // A non-array leaves the vector untouched; an array replaces its contents entirely.
    if (!j.is_array()) return;
    out.clear();
    for (const auto& x : j) {
      typename T::value_type v{};
      // An element that fails to decode is still pushed at its default, so positions line up: [1,
      // "x", 3] into a vector of int32 gives 1, 0, 3.
      FromJSONValue(x, v);
      out.push_back(std::move(v));
    }
  } else if constexpr (IsOptional<T>::value) {
    // Null leaves the optional as it is, even when already set; any other value engages it, so
    // {"primary": 5} still yields an IPInfo, with Primary empty.
    if (j.is_null()) return;
    typename T::value_type v{};
    FromJSONValue(j, v);
    out = std::move(v);
  } else if constexpr (base::Record<T>) {
    // Nested records recurse through FromJSON, declared above so it can be named here before its
    // definition.
    FromJSON(j, out);
  }
}
}  // namespace value_detail

template <class T>
void FromJSON(const nlohmann::json& j, T& out) {
  // A non-object, null included, leaves every field as it was.
  if (!j.is_object()) return;
  // VisitRecord hands over each field's description together with a reference to the member.
  base::VisitRecord(out, [&](const auto& d, auto& member) {
    base::TagInfo tag = base::ParseTag(d.tags.json, d.name);
    // A tag marked skip keeps the field out of decoding entirely.
    if (tag.skip) return;
    // The key is the name ParseTag draws from the json tag and field name, matched exactly by
    // find, so a key spelled in another case is not found.
    auto it = j.find(std::string(tag.name));
    // A missing key leaves the member at its current value, so decoding into a filled record only
    // overwrites what the JSON carries.
    if (it == j.end()) return;
    value_detail::FromJSONValue(*it, member);
  });
}

}  // namespace si::entity
