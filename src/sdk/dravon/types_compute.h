// The records of clusters and hosts (see types.h for what every record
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

// With the "dravon." prefix stripped, this registers as "ClusterUsageSummary" and
// "ArrayOfClusterUsageSummary". All eight fields are int32_t, and each stays 0 when the reply
// lacks its element.
struct ClusterUsageSummary {
  static constexpr std::string_view kTypeName = "dravon.ClusterUsageSummary";
  std::int32_t TotalCpuCapacityMhz = 0;
  std::int32_t TotalMemCapacityMB = 0;
  std::int32_t CpuReservationMhz = 0;
  std::int32_t MemReservationMB = 0;
  std::int32_t CpuDemandMhz = 0;
  std::int32_t MemDemandMB = 0;
  std::int32_t CpuEntitledMhz = 0;
  std::int32_t MemEntitledMB = 0;
  // The tuple order is the order Print writes fields and the record description walks them. Each
  // entry pairs the member with its JSON key (omitempty) and its XML element name.
  static constexpr auto Fields() {
    return std::tuple{base::Field("TotalCpuCapacityMhz", &ClusterUsageSummary::TotalCpuCapacityMhz, {.json = "totalCpuCapacityMhz,omitempty", .xml = "totalCpuCapacityMhz"}),
                      base::Field("TotalMemCapacityMB", &ClusterUsageSummary::TotalMemCapacityMB, {.json = "totalMemCapacityMB,omitempty", .xml = "totalMemCapacityMB"}),
                      base::Field("CpuReservationMhz", &ClusterUsageSummary::CpuReservationMhz, {.json = "cpuReservationMhz,omitempty", .xml = "cpuReservationMhz"}),
                      base::Field("MemReservationMB", &ClusterUsageSummary::MemReservationMB, {.json = "memReservationMB,omitempty", .xml = "memReservationMB"}),
                      base::Field("CpuDemandMhz", &ClusterUsageSummary::CpuDemandMhz, {.json = "cpuDemandMhz,omitempty", .xml = "cpuDemandMhz"}),
                      base::Field("MemDemandMB", &ClusterUsageSummary::MemDemandMB, {.json = "memDemandMB,omitempty", .xml = "memDemandMB"}),
                      base::Field("CpuEntitledMhz", &ClusterUsageSummary::CpuEntitledMhz, {.json = "cpuEntitledMhz,omitempty", .xml = "cpuEntitledMhz"}),
                      base::Field("MemEntitledMB", &ClusterUsageSummary::MemEntitledMB, {.json = "memEntitledMB,omitempty", .xml = "memEntitledMB"})};
  }
};

// UsageSummary nests a record, so a zero value prints under %v as "{0 0 0 0 0 0  {0 0 0 0 0 0 0
// 0}}". The double space is the empty CurrentEVCModeKey.
struct ClusterComputeResourceSummary {
  static constexpr std::string_view kTypeName = "dravon.ClusterComputeResourceSummary";
  std::int32_t TotalCpu = 0;
  // TotalMemory is the one int64_t field here. The CPU core and thread counts are int16_t.
  std::int64_t TotalMemory = 0;
  std::int16_t NumCpuCores = 0;
  std::int16_t NumCpuThreads = 0;
  std::int32_t NumHosts = 0;
  std::int32_t NumEffectiveHosts = 0;
  std::string CurrentEVCModeKey;
  // A plain nested record: it prints as an inner brace group, with no name prefix under %v.
  ClusterUsageSummary UsageSummary;
  static constexpr auto Fields() {
    return std::tuple{base::Field("TotalCpu", &ClusterComputeResourceSummary::TotalCpu, {.json = "totalCpu,omitempty", .xml = "totalCpu"}),
                      base::Field("TotalMemory", &ClusterComputeResourceSummary::TotalMemory, {.json = "totalMemory,omitempty", .xml = "totalMemory"}),
                      base::Field("NumCpuCores", &ClusterComputeResourceSummary::NumCpuCores, {.json = "numCpuCores,omitempty", .xml = "numCpuCores"}),
                      base::Field("NumCpuThreads", &ClusterComputeResourceSummary::NumCpuThreads, {.json = "numCpuThreads,omitempty", .xml = "numCpuThreads"}),
                      base::Field("NumHosts", &ClusterComputeResourceSummary::NumHosts, {.json = "numHosts,omitempty", .xml = "numHosts"}),
                      base::Field("NumEffectiveHosts", &ClusterComputeResourceSummary::NumEffectiveHosts, {.json = "numEffectiveHosts,omitempty", .xml = "numEffectiveHosts"}),
                      base::Field("CurrentEVCModeKey", &ClusterComputeResourceSummary::CurrentEVCModeKey, {.json = "currentEVCModeKey,omitempty", .xml = "currentEVCModeKey"}),
                      base::Field("UsageSummary", &ClusterComputeResourceSummary::UsageSummary, {.json = "usageSummary,omitempty", .xml = "usageSummary"})};
  }
};

// Registers as "HostHardwareSummary" and "ArrayOfHostHardwareSummary". MemorySize is int64_t,
// CpuMhz is int32_t and the three CPU counts are int16_t.
struct HostHardwareSummary {
  static constexpr std::string_view kTypeName = "dravon.HostHardwareSummary";
  std::string Vendor;
  std::string Model;
  std::string Uuid;
  std::int64_t MemorySize = 0;
  std::string CpuModel;
  std::int32_t CpuMhz = 0;
  std::int16_t NumCpuPkgs = 0;
  std::int16_t NumCpuCores = 0;
  std::int16_t NumCpuThreads = 0;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Vendor", &HostHardwareSummary::Vendor, {.json = "vendor,omitempty", .xml = "vendor"}),
                      base::Field("Model", &HostHardwareSummary::Model, {.json = "model,omitempty", .xml = "model"}),
                      base::Field("Uuid", &HostHardwareSummary::Uuid, {.json = "uuid,omitempty", .xml = "uuid"}),
                      base::Field("MemorySize", &HostHardwareSummary::MemorySize, {.json = "memorySize,omitempty", .xml = "memorySize"}),
                      base::Field("CpuModel", &HostHardwareSummary::CpuModel, {.json = "cpuModel,omitempty", .xml = "cpuModel"}),
                      base::Field("CpuMhz", &HostHardwareSummary::CpuMhz, {.json = "cpuMhz,omitempty", .xml = "cpuMhz"}),
                      base::Field("NumCpuPkgs", &HostHardwareSummary::NumCpuPkgs, {.json = "numCpuPkgs,omitempty", .xml = "numCpuPkgs"}),
                      base::Field("NumCpuCores", &HostHardwareSummary::NumCpuCores, {.json = "numCpuCores,omitempty", .xml = "numCpuCores"}),
                      base::Field("NumCpuThreads", &HostHardwareSummary::NumCpuThreads, {.json = "numCpuThreads,omitempty", .xml = "numCpuThreads"})};
  }
};

// The states are held as the wire's text, not as enums, so any value the reply sends is kept.
// InMaintenanceMode prints as true or false.
struct HostRuntimeInfo {
  static constexpr std::string_view kTypeName = "dravon.HostRuntimeInfo";
  std::string ConnectionState;
  std::string PowerState;
  bool InMaintenanceMode = false;
  static constexpr auto Fields() {
    return std::tuple{base::Field("ConnectionState", &HostRuntimeInfo::ConnectionState, {.json = "connectionState,omitempty", .xml = "connectionState"}),
                      base::Field("PowerState", &HostRuntimeInfo::PowerState, {.json = "powerState,omitempty", .xml = "powerState"}),
                      base::Field("InMaintenanceMode", &HostRuntimeInfo::InMaintenanceMode, {.json = "inMaintenanceMode,omitempty", .xml = "inMaintenanceMode"})};
  }
};

// Product reuses AboutInfo, so it decodes as a nested record under the product element.
struct HostConfigSummary {
  static constexpr std::string_view kTypeName = "dravon.HostConfigSummary";
  std::string Name;
  std::int32_t Port = 0;
  AboutInfo Product;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Name", &HostConfigSummary::Name, {.json = "name,omitempty", .xml = "name"}),
                      base::Field("Port", &HostConfigSummary::Port, {.json = "port,omitempty", .xml = "port"}),
                      base::Field("Product", &HostConfigSummary::Product, {.json = "product,omitempty", .xml = "product"})};
  }
};

// Under %+v, a zero value prints as {OverallCpuUsage:0 OverallMemoryUsage:0}.
struct HostListSummaryQuickStats {
  static constexpr std::string_view kTypeName = "dravon.HostListSummaryQuickStats";
  std::int32_t OverallCpuUsage = 0;
  std::int32_t OverallMemoryUsage = 0;
  static constexpr auto Fields() {
    return std::tuple{base::Field("OverallCpuUsage", &HostListSummaryQuickStats::OverallCpuUsage, {.json = "overallCpuUsage,omitempty", .xml = "overallCpuUsage"}),
                      base::Field("OverallMemoryUsage", &HostListSummaryQuickStats::OverallMemoryUsage, {.json = "overallMemoryUsage,omitempty", .xml = "overallMemoryUsage"})};
  }
};

// Gathers one host's summaries into nested records. Host is a ManagedObjectReference, read from
// the host element's type attribute and text, and it prints as {Type Value}.
struct HostListSummary {
  static constexpr std::string_view kTypeName = "dravon.HostListSummary";
  ManagedObjectReference Host;
  HostHardwareSummary Hardware;
  HostRuntimeInfo Runtime;
  HostConfigSummary Config;
  HostListSummaryQuickStats QuickStats;
  // The same key ClusterComputeResourceSummary carries, kept here per host as text.
  std::string CurrentEVCModeKey;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Host", &HostListSummary::Host, {.json = "host,omitempty", .xml = "host"}),
                      base::Field("Hardware", &HostListSummary::Hardware, {.json = "hardware,omitempty", .xml = "hardware"}),
                      base::Field("Runtime", &HostListSummary::Runtime, {.json = "runtime,omitempty", .xml = "runtime"}),
                      base::Field("Config", &HostListSummary::Config, {.json = "config,omitempty", .xml = "config"}),
                      base::Field("QuickStats", &HostListSummary::QuickStats, {.json = "quickStats,omitempty", .xml = "quickStats"}),
                      base::Field("CurrentEVCModeKey", &HostListSummary::CurrentEVCModeKey, {.json = "currentEVCModeKey,omitempty", .xml = "currentEVCModeKey"})};
  }
};

// Nested in HostHardwareInfo under systemInfo. It holds the same three strings as the first fields
// of HostHardwareSummary.
struct HostSystemInfo {
  static constexpr std::string_view kTypeName = "dravon.HostSystemInfo";
  std::string Vendor;
  std::string Model;
  std::string Uuid;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Vendor", &HostSystemInfo::Vendor, {.json = "vendor,omitempty", .xml = "vendor"}),
                      base::Field("Model", &HostSystemInfo::Model, {.json = "model,omitempty", .xml = "model"}),
                      base::Field("Uuid", &HostSystemInfo::Uuid, {.json = "uuid,omitempty", .xml = "uuid"})};
  }
};

// Nested in HostHardwareInfo under cpuInfo. The counts are int16_t and Hz is int64_t.
struct HostCpuInfo {
  static constexpr std::string_view kTypeName = "dravon.HostCpuInfo";
  std::int16_t NumCpuPackages = 0;
  std::int16_t NumCpuCores = 0;
  std::int16_t NumCpuThreads = 0;
  std::int64_t Hz = 0;
  static constexpr auto Fields() {
    return std::tuple{base::Field("NumCpuPackages", &HostCpuInfo::NumCpuPackages, {.json = "numCpuPackages,omitempty", .xml = "numCpuPackages"}),
                      base::Field("NumCpuCores", &HostCpuInfo::NumCpuCores, {.json = "numCpuCores,omitempty", .xml = "numCpuCores"}),
                      base::Field("NumCpuThreads", &HostCpuInfo::NumCpuThreads, {.json = "numCpuThreads,omitempty", .xml = "numCpuThreads"}),
                      base::Field("Hz", &HostCpuInfo::Hz, {.json = "hz,omitempty", .xml = "hz"})};
  }
};

// One entry of HostHardwareInfo::CpuPkg. It is also registered as "ArrayOfHostCpuPackage", so a
// list of them can arrive as an AnyValue.
struct HostCpuPackage {
  static constexpr std::string_view kTypeName = "dravon.HostCpuPackage";
  std::int16_t Index = 0;
  std::string Vendor;
  std::int64_t Hz = 0;
  std::string Description;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Index", &HostCpuPackage::Index, {.json = "index,omitempty", .xml = "index"}),
                      base::Field("Vendor", &HostCpuPackage::Vendor, {.json = "vendor,omitempty", .xml = "vendor"}),
                      base::Field("Hz", &HostCpuPackage::Hz, {.json = "hz,omitempty", .xml = "hz"}),
                      base::Field("Description", &HostCpuPackage::Description, {.json = "description,omitempty", .xml = "description"})};
  }
};

// CpuPkg is a vector of records, so %v prints it as a bracketed list of brace groups. Two zero
// packages with Index 0 and 1 print as [{0  0 } {1  0 }], where the double and trailing spaces
// come from the empty Vendor and Description.
struct HostHardwareInfo {
  static constexpr std::string_view kTypeName = "dravon.HostHardwareInfo";
  HostSystemInfo SystemInfo;
  HostCpuInfo CpuInfo;
  std::vector<HostCpuPackage> CpuPkg;
  std::int64_t MemorySize = 0;
  static constexpr auto Fields() {
    return std::tuple{base::Field("SystemInfo", &HostHardwareInfo::SystemInfo, {.json = "systemInfo,omitempty", .xml = "systemInfo"}),
                      base::Field("CpuInfo", &HostHardwareInfo::CpuInfo, {.json = "cpuInfo,omitempty", .xml = "cpuInfo"}),
                      base::Field("CpuPkg", &HostHardwareInfo::CpuPkg, {.json = "cpuPkg,omitempty", .xml = "cpuPkg"}),
                      base::Field("MemorySize", &HostHardwareInfo::MemorySize, {.json = "memorySize,omitempty", .xml = "memorySize"})};
  }
};

}  // namespace sdk::dravon
