// The records of networks, port groups and distributed switches (see types.h for what every record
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

// NetworkSummary names each member three times: as the C++ member, as the first string of its
// base::Field, and in the json and xml tags. Nothing ties these together, so a rename has to
// change each one by hand. Every member starts at zero, false or empty, so a default-built summary
// has an empty Network reference and Accessible set to false.
struct NetworkSummary {
  // Each kTypeName is the struct's name after the prefix "dravon.". AddNetworkTypes in
  // types_network.cpp passes the type to Records, so a record left out of that list is not
  // registered by that function.
  static constexpr std::string_view kTypeName = "dravon.NetworkSummary";
  ManagedObjectReference Network;
  std::string Name;
  bool Accessible = false;
  static constexpr auto Fields() {
    // The tuple entries follow the order in which the members are declared. Each JSON tag carries
    // omitempty, while each XML tag is just the bare name.
    return std::tuple{base::Field("Network", &NetworkSummary::Network, {.json = "network,omitempty", .xml = "network"}),
                      base::Field("Name", &NetworkSummary::Name, {.json = "name,omitempty", .xml = "name"}),
                      base::Field("Accessible", &NetworkSummary::Accessible, {.json = "accessible,omitempty", .xml = "accessible"})};
  }
};

// OpaqueNetworkSummary holds a whole NetworkSummary as a member instead of deriving from it. In
// Fields(), base::Embed lists that member as one entry with no tags, in place of separate entries
// for its fields. The two opaque strings come after it as ordinary tagged fields.
struct OpaqueNetworkSummary {
  static constexpr std::string_view kTypeName = "dravon.OpaqueNetworkSummary";
  dravon::NetworkSummary NetworkSummary;  // embedded: the fields of the base type
  std::string OpaqueNetworkId;
  std::string OpaqueNetworkType;
  static constexpr auto Fields() {
    return std::tuple{base::Embed("NetworkSummary", &OpaqueNetworkSummary::NetworkSummary),
                      base::Field("OpaqueNetworkId", &OpaqueNetworkSummary::OpaqueNetworkId, {.json = "opaqueNetworkId,omitempty", .xml = "opaqueNetworkId"}),
                      base::Field("OpaqueNetworkType", &OpaqueNetworkSummary::OpaqueNetworkType, {.json = "opaqueNetworkType,omitempty", .xml = "opaqueNetworkType"})};
  }
};

// Nothing here checks that Start is no greater than End, and both default to zero.
struct NumericRange {
  static constexpr std::string_view kTypeName = "dravon.NumericRange";
  std::int32_t Start = 0;
  std::int32_t End = 0;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Start", &NumericRange::Start, {.json = "start,omitempty", .xml = "start"}),
                      base::Field("End", &NumericRange::End, {.json = "end,omitempty", .xml = "end"})};
  }
};

struct VlanIdSetting {
  static constexpr std::string_view kTypeName = "dravon.VlanIdSetting";
  std::int32_t VlanId = 0;
  static constexpr auto Fields() {
    return std::tuple{base::Field("VlanId", &VlanIdSetting::VlanId, {.json = "vlanId,omitempty", .xml = "vlanId"})};
  }
};

struct TrunkVlanSetting {
  static constexpr std::string_view kTypeName = "dravon.TrunkVlanSetting";
  // A trunk's VLANs are a list of Start/End ranges rather than single ids, and the vector is empty
  // by default.
  std::vector<NumericRange> VlanId;
  static constexpr auto Fields() {
    return std::tuple{base::Field("VlanId", &TrunkVlanSetting::VlanId, {.json = "vlanId,omitempty", .xml = "vlanId"})};
  }
};

struct PvlanSetting {
  static constexpr std::string_view kTypeName = "dravon.PvlanSetting";
  std::int32_t PvlanId = 0;
  static constexpr auto Fields() {
    return std::tuple{base::Field("PvlanId", &PvlanSetting::PvlanId, {.json = "pvlanId,omitempty", .xml = "pvlanId"})};
  }
};

struct KorvaneDVSPortSetting {
  static constexpr std::string_view kTypeName = "dravon.KorvaneDVSPortSetting";
  // Vlan is typed AnyValue rather than one of the three VLAN setting records above, so this record
  // does not itself fix which kind of setting it carries.
  AnyValue Vlan;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Vlan", &KorvaneDVSPortSetting::Vlan, {.json = "vlan,omitempty", .xml = "vlan"})};
  }
};

// DVPortgroupConfigInfo holds the read-side view of a port group, and its members match most of
// DVPortgroupConfigSpec's by name. The two records are still separate types with no conversion
// between them shown.
struct DVPortgroupConfigInfo {
  static constexpr std::string_view kTypeName = "dravon.DVPortgroupConfigInfo";
  std::string Key;
  std::string Name;
  std::int32_t NumPorts = 0;
  ManagedObjectReference DistributedVirtualSwitch;
  // This DefaultPortConfig is an AnyValue that is always present. DVPortgroupConfigSpec's member
  // of the same name is instead an optional KorvaneDVSPortSetting, so the two cannot be assigned
  // to each other directly.
  AnyValue DefaultPortConfig;
  std::string Description;
  std::string Type;
  bool Uplink = false;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Key", &DVPortgroupConfigInfo::Key, {.json = "key,omitempty", .xml = "key"}),
                      base::Field("Name", &DVPortgroupConfigInfo::Name, {.json = "name,omitempty", .xml = "name"}),
                      base::Field("NumPorts", &DVPortgroupConfigInfo::NumPorts, {.json = "numPorts,omitempty", .xml = "numPorts"}),
                      base::Field("DistributedVirtualSwitch", &DVPortgroupConfigInfo::DistributedVirtualSwitch, {.json = "distributedVirtualSwitch,omitempty", .xml = "distributedVirtualSwitch"}),
                      base::Field("DefaultPortConfig", &DVPortgroupConfigInfo::DefaultPortConfig, {.json = "defaultPortConfig,omitempty", .xml = "defaultPortConfig"}),
                      base::Field("Description", &DVPortgroupConfigInfo::Description, {.json = "description,omitempty", .xml = "description"}),
                      base::Field("Type", &DVPortgroupConfigInfo::Type, {.json = "type,omitempty", .xml = "type"}),
                      base::Field("Uplink", &DVPortgroupConfigInfo::Uplink, {.json = "uplink,omitempty", .xml = "uplink"})};
  }
};

struct DistributedVirtualSwitchProductSpec {
  static constexpr std::string_view kTypeName = "dravon.DistributedVirtualSwitchProductSpec";
  std::string Name;
  std::string Vendor;
  std::string Version;
  std::string Build;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Name", &DistributedVirtualSwitchProductSpec::Name, {.json = "name,omitempty", .xml = "name"}),
                      base::Field("Vendor", &DistributedVirtualSwitchProductSpec::Vendor, {.json = "vendor,omitempty", .xml = "vendor"}),
                      base::Field("Version", &DistributedVirtualSwitchProductSpec::Version, {.json = "version,omitempty", .xml = "version"}),
                      base::Field("Build", &DistributedVirtualSwitchProductSpec::Build, {.json = "build,omitempty", .xml = "build"})};
  }
};

// NumPorts and NumHosts are stored counts. Nothing keeps NumHosts equal to HostMember.size(); for
// example, a summary with three references in HostMember can still carry NumHosts of zero unless
// it is set by hand.
struct DVSSummary {
  static constexpr std::string_view kTypeName = "dravon.DVSSummary";
  std::string Name;
  std::string Uuid;
  std::int32_t NumPorts = 0;
  // ProductInfo nests a whole DistributedVirtualSwitchProductSpec by value, so every summary
  // carries one, with four empty strings when it is unset.
  DistributedVirtualSwitchProductSpec ProductInfo;
  std::vector<ManagedObjectReference> HostMember;
  std::int32_t NumHosts = 0;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Name", &DVSSummary::Name, {.json = "name,omitempty", .xml = "name"}),
                      base::Field("Uuid", &DVSSummary::Uuid, {.json = "uuid,omitempty", .xml = "uuid"}),
                      base::Field("NumPorts", &DVSSummary::NumPorts, {.json = "numPorts,omitempty", .xml = "numPorts"}),
                      base::Field("ProductInfo", &DVSSummary::ProductInfo, {.json = "productInfo,omitempty", .xml = "productInfo"}),
                      base::Field("HostMember", &DVSSummary::HostMember, {.json = "hostMember,omitempty", .xml = "hostMember"}),
                      base::Field("NumHosts", &DVSSummary::NumHosts, {.json = "numHosts,omitempty", .xml = "numHosts"})};
  }
};

struct DVPortgroupConfigSpec {
  static constexpr std::string_view kTypeName = "dravon.DVPortgroupConfigSpec";
  std::string Name;
  // DefaultPortConfig is optional, which lets a spec tell "no port config given" (nullopt) apart
  // from a present KorvaneDVSPortSetting whose Vlan is empty.
  std::optional<KorvaneDVSPortSetting> DefaultPortConfig;
  std::string Description;
  std::string Type;
  std::string VmVnicNetworkResourcePoolKey;
  static constexpr auto Fields() {
    // Here both the JSON and the XML tags carry omitempty. Every other record in these files puts
    // omitempty on the JSON tag only.
    return std::tuple{base::Field("Name", &DVPortgroupConfigSpec::Name, {.json = "name,omitempty", .xml = "name,omitempty"}),
                      base::Field("DefaultPortConfig", &DVPortgroupConfigSpec::DefaultPortConfig, {.json = "defaultPortConfig,omitempty", .xml = "defaultPortConfig,omitempty"}),
                      base::Field("Description", &DVPortgroupConfigSpec::Description, {.json = "description,omitempty", .xml = "description,omitempty"}),
                      base::Field("Type", &DVPortgroupConfigSpec::Type, {.json = "type,omitempty", .xml = "type,omitempty"}),
                      base::Field("VmVnicNetworkResourcePoolKey", &DVPortgroupConfigSpec::VmVnicNetworkResourcePoolKey, {.json = "vmVnicNetworkResourcePoolKey,omitempty", .xml = "vmVnicNetworkResourcePoolKey,omitempty"})};
  }
};

}  // namespace sdk::dravon
