// The records of the Plexa-V manager's XML replies and of the client's discovery
// output. Each field states its XML element name and its JSON/YAML key; they differ
// for objectId/objectID, pxmUuid/pxmUUID and nodeId/nodeID.
//
//   plexav::VDNScopeList list;
//   if (auto err = plexav::DecodeXML(body, list)) return err;
//   std::string json = plexav::ToJSON(discovery);
//
// Decoding follows the manager's value rules: values are trimmed, truth values are
// "true"/"false" (empty reads false), integers are decimal in the signed 32-bit
// range (empty reads 0); anything else fails the whole decode. Unknown elements and
// every attribute are ignored, and the root element's name is not examined.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "base/record.h"
#include "pki/discovery.h"

namespace plexav {

struct TypeInfo {
  static constexpr std::string_view kTypeName = "plexav.TypeInfo";
  std::string TypeName;
  static constexpr auto Fields() {
    return std::tuple{base::Field("TypeName", &TypeInfo::TypeName,
                                  {.json = "typeName,omitempty", .yaml = "typeName,omitempty", .xml = "typeName,omitempty"})};
  }
};

// The fields every manager object carries, written directly inside the element
// (and the JSON object) of the record that embeds them.
struct Common {
  static constexpr std::string_view kTypeName = "plexav.Common";
  std::string ObjectID;
  std::string ObjectTypeName;
  std::string Name;
  std::string PXMUUID;
  std::string NodeID;
  std::int32_t Revision = 0;
  std::optional<TypeInfo> Type;
  std::string ID;
  static constexpr auto Fields() {
    return std::tuple{
        base::Field("ObjectID", &Common::ObjectID,
                    {.json = "objectID,omitempty", .yaml = "objectID,omitempty", .xml = "objectId,omitempty"}),
        base::Field("ObjectTypeName", &Common::ObjectTypeName,
                    {.json = "objectTypeName,omitempty", .yaml = "objectTypeName,omitempty",
                     .xml = "objectTypeName,omitempty"}),
        base::Field("Name", &Common::Name, {.json = "name,omitempty", .yaml = "name,omitempty", .xml = "name,omitempty"}),
        base::Field("PXMUUID", &Common::PXMUUID,
                    {.json = "pxmUUID,omitempty", .yaml = "pxmUUID,omitempty", .xml = "pxmUuid,omitempty"}),
        base::Field("NodeID", &Common::NodeID,
                    {.json = "nodeID,omitempty", .yaml = "nodeID,omitempty", .xml = "nodeId,omitempty"}),
        base::Field("Revision", &Common::Revision,
                    {.json = "revision,omitempty", .yaml = "revision,omitempty", .xml = "revision,omitempty"}),
        base::Field("Type", &Common::Type, {.json = "type,omitempty", .yaml = "type,omitempty", .xml = "type,omitempty"}),
        base::Field("ID", &Common::ID, {.json = "id,omitempty", .yaml = "id,omitempty", .xml = "id,omitempty"})};
  }
};

struct ScopedObjectBase {
  static constexpr std::string_view kTypeName = "plexav.ScopedObjectBase";
  std::optional<Common> Scope;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Scope", &ScopedObjectBase::Scope,
                                  {.json = "scope,omitempty", .yaml = "scope,omitempty", .xml = "scope,omitempty"})};
  }
};

// An object with the scope (datacenter, ...) it belongs to.
struct ScopedObject {
  static constexpr std::string_view kTypeName = "plexav.ScopedObject";
  plexav::Common Common;
  plexav::ScopedObjectBase ScopedObjectBase;
  static constexpr auto Fields() {
    return std::tuple{base::Embed("Common", &ScopedObject::Common),
                      base::Embed("ScopedObjectBase", &ScopedObject::ScopedObjectBase)};
  }
};

struct ClusterInfoWrapper {
  static constexpr std::string_view kTypeName = "plexav.ClusterInfoWrapper";
  std::optional<ScopedObject> Cluster;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Cluster", &ClusterInfoWrapper::Cluster,
                                  {.json = "cluster,omitempty", .yaml = "cluster,omitempty", .xml = "cluster,omitempty"})};
  }
};

struct ClusterInfoWrappers {
  static constexpr std::string_view kTypeName = "plexav.ClusterInfoWrappers";
  std::vector<ClusterInfoWrapper> Cluster;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Cluster", &ClusterInfoWrappers::Cluster,
                                  {.json = "cluster,omitempty", .yaml = "cluster,omitempty", .xml = "cluster,omitempty"})};
  }
};

// A transport zone.
struct VDNScope {
  static constexpr std::string_view kTypeName = "plexav.VDNScope";
  plexav::Common Common;
  bool IsUniversal = false;
  std::int32_t UniversalRevision = 0;
  std::vector<ClusterInfoWrappers> Clusters;
  std::int32_t VirtualWireCount = 0;
  std::string ControlPlaneMode;
  bool CDOModeEnabled = false;
  static constexpr auto Fields() {
    return std::tuple{
        base::Embed("Common", &VDNScope::Common),
        base::Field("IsUniversal", &VDNScope::IsUniversal,
                    {.json = "isUniversal", .yaml = "isUniversal", .xml = "isUniversal"}),
        base::Field("UniversalRevision", &VDNScope::UniversalRevision,
                    {.json = "universalRevision", .yaml = "universalRevision", .xml = "universalRevision"}),
        base::Field("Clusters", &VDNScope::Clusters,
                    {.json = "clusters,omitempty", .yaml = "clusters,omitempty", .xml = "clusters,omitempty"}),
        base::Field("VirtualWireCount", &VDNScope::VirtualWireCount,
                    {.json = "virtualWireCount", .yaml = "virtualWireCount", .xml = "virtualWireCount"}),
        base::Field("ControlPlaneMode", &VDNScope::ControlPlaneMode,
                    {.json = "controlPlaneMode", .yaml = "controlPlaneMode", .xml = "controlPlaneMode"}),
        base::Field("CDOModeEnabled", &VDNScope::CDOModeEnabled,
                    {.json = "cdoModeEnabled", .yaml = "cdoModeEnabled", .xml = "cdoModeEnabled"})};
  }
};

struct VDNScopeList {
  static constexpr std::string_view kTypeName = "plexav.VDNScopeList";
  std::vector<VDNScope> VDNScopeList;
  static constexpr auto Fields() {
    return std::tuple{base::Field("VDNScopeList", &VDNScopeList::VDNScopeList,
                                  {.json = "vdnScope", .yaml = "vdnScope", .xml = "vdnScope"})};
  }
};

// A distributed switch context.
struct VDNSwitch {
  static constexpr std::string_view kTypeName = "plexav.VDNSwitch";
  std::optional<ScopedObject> Switch;
  std::int32_t MTU = 0;
  std::string Teaming;
  std::string UplinkPortName;
  bool PromiscuousMode = false;
  static constexpr auto Fields() {
    return std::tuple{
        base::Field("Switch", &VDNSwitch::Switch, {.json = "switch", .yaml = "switch", .xml = "switch"}),
        base::Field("MTU", &VDNSwitch::MTU, {.json = "mtu", .yaml = "mtu", .xml = "mtu"}),
        base::Field("Teaming", &VDNSwitch::Teaming, {.json = "teaming", .yaml = "teaming", .xml = "teaming"}),
        base::Field("UplinkPortName", &VDNSwitch::UplinkPortName,
                    {.json = "uplinkPortName", .yaml = "uplinkPortName", .xml = "uplinkPortName"}),
        base::Field("PromiscuousMode", &VDNSwitch::PromiscuousMode,
                    {.json = "promiscuousMode", .yaml = "promiscuousMode", .xml = "promiscuousMode"})};
  }
};

struct VDNSwitchList {
  static constexpr std::string_view kTypeName = "plexav.VDNSwitchList";
  std::vector<VDNSwitch> VDNSwitchList;
  static constexpr auto Fields() {
    return std::tuple{base::Field("VDNSwitchList", &VDNSwitchList::VDNSwitchList,
                                  {.json = "hdsContext", .yaml = "hdsContext", .xml = "hdsContext"})};
  }
};

// The manager's registration with the Dravon virtualization manager.
struct DravonConfig {
  static constexpr std::string_view kTypeName = "plexav.DravonConfig";
  std::string IPAddress;
  std::string Username;
  std::string CertificateThumbprint;
  bool AssignRoleToUser = false;
  std::string PluginDownloadServer;
  std::string PluginDownloadPort;
  static constexpr auto Fields() {
    return std::tuple{
        base::Field("IPAddress", &DravonConfig::IPAddress,
                    {.json = "ipAddress,omitempty", .yaml = "ipAddress,omitempty", .xml = "ipAddress,omitempty"}),
        base::Field("Username", &DravonConfig::Username,
                    {.json = "userName,omitempty", .yaml = "userName,omitempty", .xml = "userName,omitempty"}),
        base::Field("CertificateThumbprint", &DravonConfig::CertificateThumbprint,
                    {.json = "certificateThumbprint,omitempty", .yaml = "certificateThumbprint,omitempty",
                     .xml = "certificateThumbprint,omitempty"}),
        base::Field("AssignRoleToUser", &DravonConfig::AssignRoleToUser,
                    {.json = "assignRoleToUser,omitempty", .yaml = "assignRoleToUser,omitempty",
                     .xml = "assignRoleToUser,omitempty"}),
        base::Field("PluginDownloadServer", &DravonConfig::PluginDownloadServer,
                    {.json = "pluginDownloadServer,omitempty", .yaml = "pluginDownloadServer,omitempty",
                     .xml = "pluginDownloadServer,omitempty"}),
        base::Field("PluginDownloadPort", &DravonConfig::PluginDownloadPort,
                    {.json = "pluginDownloadPort,omitempty", .yaml = "pluginDownloadPort,omitempty",
                     .xml = "pluginDownloadPort,omitempty"})};
  }
};

// What Discover returns. Every key is written; empty lists as [].
struct Discovery {
  static constexpr std::string_view kTypeName = "plexav.Discovery";
  pki::Discovery Certificate;
  std::string PlexaType;
  std::optional<plexav::DravonConfig> DravonConfig;
  std::vector<VDNScope> VDNScopes;
  std::vector<VDNSwitch> VDNSwitches;
  static constexpr auto Fields() {
    return std::tuple{
        base::Field("Certificate", &Discovery::Certificate, {.json = "certificate", .yaml = "certificate"}),
        base::Field("PlexaType", &Discovery::PlexaType, {.json = "plexaType", .yaml = "plexaType"}),
        base::Field("DravonConfig", &Discovery::DravonConfig, {.json = "dravon", .yaml = "dravon"}),
        base::Field("VDNScopes", &Discovery::VDNScopes, {.json = "vdnScopes", .yaml = "vdnScopes"}),
        base::Field("VDNSwitches", &Discovery::VDNSwitches, {.json = "vdnSwitches", .yaml = "vdnSwitches"})};
  }
};

// Decode a reply body into its record (see the top of this file). On failure the
// record is left as decoding had filled it and the error names what was wrong.
base::Error DecodeXML(std::string_view xml, VDNScopeList& out);
base::Error DecodeXML(std::string_view xml, VDNSwitchList& out);
base::Error DecodeXML(std::string_view xml, DravonConfig& out);

// The discovery output: compact JSON / YAML with the keys in the order above.
std::string ToJSON(const Discovery& d);
std::string ToYAML(const Discovery& d);

}  // namespace plexav
