// The records of virtual machines (see types.h for what every record
// holds and how it travels).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/record.h"
#include "sdk/dravon/types_core.h"

namespace sdk::dravon {

// Each record in this header pairs kTypeName with a Fields() tuple that names every data member,
// in declaration order, with its JSON key and its XML element name, so a member added to a record
// needs its own base::Field entry as well.
struct VirtualMachineRuntimeInfo {
  static constexpr std::string_view kTypeName = "dravon.VirtualMachineRuntimeInfo";
  // Host is a ManagedObjectReference held by value, so a runtime record always carries a reference
  // object, default-constructed when none was filled in.
  ManagedObjectReference Host;
  std::string ConnectionState;
  std::string PowerState;
  static constexpr auto Fields() {
    // Every JSON key in this header carries the omitempty option, while each XML name is the bare
    // element name that matches the JSON key without it.
    return std::tuple{base::Field("Host", &VirtualMachineRuntimeInfo::Host, {.json = "host,omitempty", .xml = "host"}),
                      base::Field("ConnectionState", &VirtualMachineRuntimeInfo::ConnectionState, {.json = "connectionState,omitempty", .xml = "connectionState"}),
                      base::Field("PowerState", &VirtualMachineRuntimeInfo::PowerState, {.json = "powerState,omitempty", .xml = "powerState"})};
  }
};

struct VirtualMachineConfigSummary {
  static constexpr std::string_view kTypeName = "dravon.VirtualMachineConfigSummary";
  std::string Name;
  // Template starts false and the counts below start at zero, so a default-constructed summary has
  // defined values in every member.
  bool Template = false;
  std::string VmPathName;
  std::int32_t MemorySizeMB = 0;
  std::int32_t NumCpu = 0;
  // Name, Template, Uuid and InstanceUuid reappear with the same JSON keys and XML names in
  // VirtualMachineConfigInfo, so code that reads either record finds them under the same keys.
  std::string Uuid;
  std::string InstanceUuid;
  std::string GuestFullName;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Name", &VirtualMachineConfigSummary::Name, {.json = "name,omitempty", .xml = "name"}),
                      base::Field("Template", &VirtualMachineConfigSummary::Template, {.json = "template,omitempty", .xml = "template"}),
                      base::Field("VmPathName", &VirtualMachineConfigSummary::VmPathName, {.json = "vmPathName,omitempty", .xml = "vmPathName"}),
                      base::Field("MemorySizeMB", &VirtualMachineConfigSummary::MemorySizeMB, {.json = "memorySizeMB,omitempty", .xml = "memorySizeMB"}),
                      base::Field("NumCpu", &VirtualMachineConfigSummary::NumCpu, {.json = "numCpu,omitempty", .xml = "numCpu"}),
                      base::Field("Uuid", &VirtualMachineConfigSummary::Uuid, {.json = "uuid,omitempty", .xml = "uuid"}),
                      base::Field("InstanceUuid", &VirtualMachineConfigSummary::InstanceUuid, {.json = "instanceUuid,omitempty", .xml = "instanceUuid"}),
                      base::Field("GuestFullName", &VirtualMachineConfigSummary::GuestFullName, {.json = "guestFullName,omitempty", .xml = "guestFullName"})};
  }
};

// All seven statistics are 32-bit signed integers that start at zero, and none is optional, so in
// this record a reported zero and a reading that was never filled in look the same.
struct VirtualMachineQuickStats {
  static constexpr std::string_view kTypeName = "dravon.VirtualMachineQuickStats";
  std::int32_t OverallCpuUsage = 0;
  std::int32_t OverallCpuDemand = 0;
  std::int32_t GuestMemoryUsage = 0;
  std::int32_t HostMemoryUsage = 0;
  std::int32_t PrivateMemory = 0;
  std::int32_t SharedMemory = 0;
  std::int32_t SwappedMemory = 0;
  static constexpr auto Fields() {
    return std::tuple{base::Field("OverallCpuUsage", &VirtualMachineQuickStats::OverallCpuUsage, {.json = "overallCpuUsage,omitempty", .xml = "overallCpuUsage"}),
                      base::Field("OverallCpuDemand", &VirtualMachineQuickStats::OverallCpuDemand, {.json = "overallCpuDemand,omitempty", .xml = "overallCpuDemand"}),
                      base::Field("GuestMemoryUsage", &VirtualMachineQuickStats::GuestMemoryUsage, {.json = "guestMemoryUsage,omitempty", .xml = "guestMemoryUsage"}),
                      base::Field("HostMemoryUsage", &VirtualMachineQuickStats::HostMemoryUsage, {.json = "hostMemoryUsage,omitempty", .xml = "hostMemoryUsage"}),
                      base::Field("PrivateMemory", &VirtualMachineQuickStats::PrivateMemory, {.json = "privateMemory,omitempty", .xml = "privateMemory"}),
                      base::Field("SharedMemory", &VirtualMachineQuickStats::SharedMemory, {.json = "sharedMemory,omitempty", .xml = "sharedMemory"}),
                      base::Field("SwappedMemory", &VirtualMachineQuickStats::SwappedMemory, {.json = "swappedMemory,omitempty", .xml = "swappedMemory"})};
  }
};

// Nests the runtime, config summary and quick-stats records by value rather than as optionals, so
// every summary holds all three; types_vm.cpp registers those three records ahead of this one.
struct VirtualMachineSummary {
  static constexpr std::string_view kTypeName = "dravon.VirtualMachineSummary";
  // Vm is the reference to the machine itself, unlike Runtime.Host, which refers to the machine's
  // host.
  ManagedObjectReference Vm;
  VirtualMachineRuntimeInfo Runtime;
  VirtualMachineConfigSummary Config;
  VirtualMachineQuickStats QuickStats;
  std::string OverallStatus;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Vm", &VirtualMachineSummary::Vm, {.json = "vm,omitempty", .xml = "vm"}),
                      base::Field("Runtime", &VirtualMachineSummary::Runtime, {.json = "runtime,omitempty", .xml = "runtime"}),
                      base::Field("Config", &VirtualMachineSummary::Config, {.json = "config,omitempty", .xml = "config"}),
                      base::Field("QuickStats", &VirtualMachineSummary::QuickStats, {.json = "quickStats,omitempty", .xml = "quickStats"}),
                      base::Field("OverallStatus", &VirtualMachineSummary::OverallStatus, {.json = "overallStatus,omitempty", .xml = "overallStatus"})};
  }
};

// A VM's "config" property: of its many fields, those the inventory reads.
struct VirtualMachineConfigInfo {
  // The wire name differs from VirtualMachineConfigSummary's even though all four members share
  // keys with it, so AnyValue::As<T> accepts only the record type that was actually decoded.
  static constexpr std::string_view kTypeName = "dravon.VirtualMachineConfigInfo";
  std::string Name;
  bool Template = false;
  std::string Uuid;
  std::string InstanceUuid;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Name", &VirtualMachineConfigInfo::Name, {.json = "name,omitempty", .xml = "name"}),
                      base::Field("Template", &VirtualMachineConfigInfo::Template, {.json = "template,omitempty", .xml = "template"}),
                      base::Field("Uuid", &VirtualMachineConfigInfo::Uuid, {.json = "uuid,omitempty", .xml = "uuid"}),
                      base::Field("InstanceUuid", &VirtualMachineConfigInfo::InstanceUuid, {.json = "instanceUuid,omitempty", .xml = "instanceUuid"})};
  }
};

// One address entry of NetIpConfigInfo; State is kept as a plain string and PrefixLength as a
// 32-bit integer that defaults to 0.
struct NetIpConfigInfoIpAddress {
  static constexpr std::string_view kTypeName = "dravon.NetIpConfigInfoIpAddress";
  std::string IpAddress;
  std::int32_t PrefixLength = 0;
  std::string State;
  static constexpr auto Fields() {
    return std::tuple{base::Field("IpAddress", &NetIpConfigInfoIpAddress::IpAddress, {.json = "ipAddress,omitempty", .xml = "ipAddress"}),
                      base::Field("PrefixLength", &NetIpConfigInfoIpAddress::PrefixLength, {.json = "prefixLength,omitempty", .xml = "prefixLength"}),
                      base::Field("State", &NetIpConfigInfoIpAddress::State, {.json = "state,omitempty", .xml = "state"})};
  }
};

struct NetIpConfigInfo {
  static constexpr std::string_view kTypeName = "dravon.NetIpConfigInfo";
  // The entry list has the JSON key and XML element "ipAddress", the same names GuestNicInfo uses
  // for its plain list of address strings, so the key alone does not tell the two shapes apart.
  std::vector<NetIpConfigInfoIpAddress> IpAddress;
  static constexpr auto Fields() {
    return std::tuple{base::Field("IpAddress", &NetIpConfigInfo::IpAddress, {.json = "ipAddress,omitempty", .xml = "ipAddress"})};
  }
};

struct GuestNicInfo {
  static constexpr std::string_view kTypeName = "dravon.GuestNicInfo";
  std::string Network;
  // Plain address strings, while IpConfig below carries the structured entries with prefix length
  // and state.
  std::vector<std::string> IpAddress;
  std::string MacAddress;
  bool Connected = false;
  std::int32_t DeviceConfigId = 0;
  // IpConfig is the only optional member in this header, so a NIC with no IP configuration can be
  // told apart from one whose configuration holds an empty address list.
  std::optional<NetIpConfigInfo> IpConfig;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Network", &GuestNicInfo::Network, {.json = "network,omitempty", .xml = "network"}),
                      base::Field("IpAddress", &GuestNicInfo::IpAddress, {.json = "ipAddress,omitempty", .xml = "ipAddress"}),
                      base::Field("MacAddress", &GuestNicInfo::MacAddress, {.json = "macAddress,omitempty", .xml = "macAddress"}),
                      base::Field("Connected", &GuestNicInfo::Connected, {.json = "connected,omitempty", .xml = "connected"}),
                      base::Field("DeviceConfigId", &GuestNicInfo::DeviceConfigId, {.json = "deviceConfigId,omitempty", .xml = "deviceConfigId"}),
                      base::Field("IpConfig", &GuestNicInfo::IpConfig, {.json = "ipConfig,omitempty", .xml = "ipConfig"})};
  }
};

}  // namespace sdk::dravon
