// The records of resource pools and vApps (see types.h for what every record
// holds and how it travels).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "base/record.h"
#include "sdk/dravon/types_core.h"

namespace sdk::dravon {

// Shares is a 32-bit count and Level is a free string. Nothing here links the two or checks Level
// against a set of allowed values.
struct SharesInfo {
  static constexpr std::string_view kTypeName = "dravon.SharesInfo";
  std::int32_t Shares = 0;
  std::string Level;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Shares", &SharesInfo::Shares, {.json = "shares,omitempty", .xml = "shares"}),
                      base::Field("Level", &SharesInfo::Level, {.json = "level,omitempty", .xml = "level"})};
  }
};

struct ResourceAllocationInfo {
  static constexpr std::string_view kTypeName = "dravon.ResourceAllocationInfo";
  // Reservation, Limit and OverheadLimit are 64-bit, while SharesInfo.Shares is 32-bit. All of
  // them default to zero, and ExpandableReservation defaults to false.
  std::int64_t Reservation = 0;
  bool ExpandableReservation = false;
  std::int64_t Limit = 0;
  // Shares nests a whole SharesInfo by value and is not optional, so every allocation carries one,
  // zeroed when unset.
  SharesInfo Shares;
  std::int64_t OverheadLimit = 0;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Reservation", &ResourceAllocationInfo::Reservation, {.json = "reservation,omitempty", .xml = "reservation"}),
                      base::Field("ExpandableReservation", &ResourceAllocationInfo::ExpandableReservation, {.json = "expandableReservation,omitempty", .xml = "expandableReservation"}),
                      base::Field("Limit", &ResourceAllocationInfo::Limit, {.json = "limit,omitempty", .xml = "limit"}),
                      base::Field("Shares", &ResourceAllocationInfo::Shares, {.json = "shares,omitempty", .xml = "shares"}),
                      base::Field("OverheadLimit", &ResourceAllocationInfo::OverheadLimit, {.json = "overheadLimit,omitempty", .xml = "overheadLimit"})};
  }
};

struct ResourceConfigSpec {
  static constexpr std::string_view kTypeName = "dravon.ResourceConfigSpec";
  ManagedObjectReference Entity;
  // CPU and memory both use the same ResourceAllocationInfo type, so any change to that record
  // alters both allocations at once.
  ResourceAllocationInfo CpuAllocation;
  ResourceAllocationInfo MemoryAllocation;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Entity", &ResourceConfigSpec::Entity, {.json = "entity,omitempty", .xml = "entity"}),
                      base::Field("CpuAllocation", &ResourceConfigSpec::CpuAllocation, {.json = "cpuAllocation,omitempty", .xml = "cpuAllocation"}),
                      base::Field("MemoryAllocation", &ResourceConfigSpec::MemoryAllocation, {.json = "memoryAllocation,omitempty", .xml = "memoryAllocation"})};
  }
};

// Every counter is a 64-bit signed integer that starts at zero. The record only carries readings
// and enforces no rule tying usage to demand or the memory figures to one another.
struct ResourcePoolQuickStats {
  static constexpr std::string_view kTypeName = "dravon.ResourcePoolQuickStats";
  std::int64_t OverallCpuUsage = 0;
  std::int64_t OverallCpuDemand = 0;
  std::int64_t GuestMemoryUsage = 0;
  std::int64_t HostMemoryUsage = 0;
  std::int64_t PrivateMemory = 0;
  std::int64_t SharedMemory = 0;
  std::int64_t SwappedMemory = 0;
  static constexpr auto Fields() {
    return std::tuple{base::Field("OverallCpuUsage", &ResourcePoolQuickStats::OverallCpuUsage, {.json = "overallCpuUsage,omitempty", .xml = "overallCpuUsage"}),
                      base::Field("OverallCpuDemand", &ResourcePoolQuickStats::OverallCpuDemand, {.json = "overallCpuDemand,omitempty", .xml = "overallCpuDemand"}),
                      base::Field("GuestMemoryUsage", &ResourcePoolQuickStats::GuestMemoryUsage, {.json = "guestMemoryUsage,omitempty", .xml = "guestMemoryUsage"}),
                      base::Field("HostMemoryUsage", &ResourcePoolQuickStats::HostMemoryUsage, {.json = "hostMemoryUsage,omitempty", .xml = "hostMemoryUsage"}),
                      base::Field("PrivateMemory", &ResourcePoolQuickStats::PrivateMemory, {.json = "privateMemory,omitempty", .xml = "privateMemory"}),
                      base::Field("SharedMemory", &ResourcePoolQuickStats::SharedMemory, {.json = "sharedMemory,omitempty", .xml = "sharedMemory"}),
                      base::Field("SwappedMemory", &ResourcePoolQuickStats::SwappedMemory, {.json = "swappedMemory,omitempty", .xml = "swappedMemory"})};
  }
};

// ResourcePoolSummary nests its config and stats by value, forming one tree: ResourcePoolSummary
// holds a ResourceConfigSpec, which holds two ResourceAllocationInfo, and each of those holds a
// SharesInfo. Copying a summary copies the whole tree.
struct ResourcePoolSummary {
  static constexpr std::string_view kTypeName = "dravon.ResourcePoolSummary";
  std::string Name;
  ResourceConfigSpec Config;
  ResourcePoolQuickStats QuickStats;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Name", &ResourcePoolSummary::Name, {.json = "name,omitempty", .xml = "name"}),
                      base::Field("Config", &ResourcePoolSummary::Config, {.json = "config,omitempty", .xml = "config"}),
                      base::Field("QuickStats", &ResourcePoolSummary::QuickStats, {.json = "quickStats,omitempty", .xml = "quickStats"})};
  }
};

// VirtualAppSummary adds no fields of its own. Its single Fields() entry embeds
// ResourcePoolSummary, so its contents match that record and only kTypeName differs.
struct VirtualAppSummary {
  static constexpr std::string_view kTypeName = "dravon.VirtualAppSummary";
  dravon::ResourcePoolSummary ResourcePoolSummary;  // embedded: the fields of the base type
  static constexpr auto Fields() {
    return std::tuple{base::Embed("ResourcePoolSummary", &VirtualAppSummary::ResourcePoolSummary)};
  }
};

}  // namespace sdk::dravon
