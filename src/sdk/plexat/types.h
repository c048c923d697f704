// The Plexa-T manager's REST records, with the manager's JSON names. Every record
// carries the common fields (id, display_name, ..., _protection) as direct fields of
// its own, so property sets and structure maps find them by name. Request bodies
// and the discovery output leave out every empty field except `_revision`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/record.h"

namespace sdk::plexat {

// A scope/tag pair in a record's "tags" list. Both members are omitempty, so a tag with an empty
// Scope is written as just {"tag": ...}. The defaulted == compares Scope and then Tag, so two tags
// are equal only when both strings match exactly.
struct ResourceTag {
  static constexpr std::string_view kTypeName = "plexat.Tag";
  std::string Scope;
  std::string Tag;
  // Each entry pairs the exported member name with a member pointer and one tag string that is
  // used for both the JSON and the YAML key. The entries follow the declaration order of the
  // members.
  static constexpr auto Fields() {
    return std::tuple{base::Field("Scope", &ResourceTag::Scope, {.json = "scope,omitempty", .yaml = "scope,omitempty"}),
                      base::Field("Tag", &ResourceTag::Tag, {.json = "tag,omitempty", .yaml = "tag,omitempty"})};
  }
  bool operator==(const ResourceTag&) const = default;
};

// One entry of a record's "_links" list. Every member is omitempty, so an all-empty link is
// written as {}.
struct ResourceLink {
  static constexpr std::string_view kTypeName = "plexat.ResourceLink";
  std::string Action;
  std::string Href;
  std::string Rel;
  static constexpr auto Fields() {
    return std::tuple{
        base::Field("Action", &ResourceLink::Action, {.json = "action,omitempty", .yaml = "action,omitempty"}),
        base::Field("Href", &ResourceLink::Href, {.json = "href,omitempty", .yaml = "href,omitempty"}),
        base::Field("Rel", &ResourceLink::Rel, {.json = "rel,omitempty", .yaml = "rel,omitempty"})};
  }
  bool operator==(const ResourceLink&) const = default;
};

// The record's "_self" link. It has the same shape as ResourceLink but no Action, and it compares
// the same member-wise way.
struct SelfResourceLink {
  static constexpr std::string_view kTypeName = "plexat.SelfResourceLink";
  std::string Href;
  std::string Rel;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Href", &SelfResourceLink::Href, {.json = "href,omitempty", .yaml = "href,omitempty"}),
                      base::Field("Rel", &SelfResourceLink::Rel, {.json = "rel,omitempty", .yaml = "rel,omitempty"})};
  }
  bool operator==(const SelfResourceLink&) const = default;
};

// The fields every manager record has. Records derive from it and list these
// fields first in their own description (ResourceFields), so they are the
// record's direct fields, not an embedded record.
struct Resource {
  std::string Id;                           // "id": set by the manager on create
  std::string DisplayName;                  // "display_name"
  std::string Description;                  // "description"
  std::string ResourceType;                 // "resource_type": the kind name
  // Each element is described by ResourceTag::Fields. An empty vector is left out of request
  // bodies.
  std::vector<ResourceTag> Tags;                    // "tags"
  std::int64_t Revision = 0;                // "_revision": always written
  std::vector<ResourceLink> Links;          // "_links"
  std::string Schema;                       // "_schema"
  // Held as optional, so a response without "_self" stays distinct from one whose link has empty
  // strings. Under omitempty, nullopt is not written.
  std::optional<SelfResourceLink> Self;     // "_self"
  // Stays 0 when the manager does not report it. A zero time is then left out of request bodies
  // like any other empty field.
  std::int64_t CreateTime = 0;              // "_create_time", epoch ms
  std::int64_t LastModifiedTime = 0;        // "_last_modified_time"
  std::string CreateUser;                   // "_create_user"
  std::string LastModifiedUser;             // "_last_modified_user"
  // Because of omitempty, false is never written. A record that is not system-owned and one that
  // omits the key therefore serialize the same way.
  bool SystemOwned = false;                 // "_system_owned"
  std::string Protection;                   // "_protection"
};

// The description of Resource's fields as fields of record T.
template <class T>
constexpr auto ResourceFields() {
// The macro is #undef'd right after the return so its short name stays inside this function. Type
// must be spelled out because it is passed as an explicit template argument, not deduced.
#define PLEXAT_FIELD(Name, Member, Type, Tag) \
  base::Field<T, Type>(Name, &T::Member, {.json = Tag, .yaml = Tag})
  // Order matters for every record: these 15 common entries always come first, and each record's
  // own fields follow through tuple_cat.
  return std::tuple{
      PLEXAT_FIELD("Id", Id, std::string, "id,omitempty"),
      PLEXAT_FIELD("DisplayName", DisplayName, std::string, "display_name,omitempty"),
      PLEXAT_FIELD("Description", Description, std::string, "description,omitempty"),
      PLEXAT_FIELD("ResourceType", ResourceType, std::string, "resource_type,omitempty"),
      PLEXAT_FIELD("Tags", Tags, std::vector<ResourceTag>, "tags,omitempty"),
      PLEXAT_FIELD("Revision", Revision, std::int64_t, "_revision"),
      PLEXAT_FIELD("Links", Links, std::vector<ResourceLink>, "_links,omitempty"),
      PLEXAT_FIELD("Schema", Schema, std::string, "_schema,omitempty"),
      PLEXAT_FIELD("Self", Self, std::optional<SelfResourceLink>, "_self,omitempty"),
      PLEXAT_FIELD("CreateTime", CreateTime, std::int64_t, "_create_time,omitempty"),
      PLEXAT_FIELD("LastModifiedTime", LastModifiedTime, std::int64_t, "_last_modified_time,omitempty"),
      PLEXAT_FIELD("CreateUser", CreateUser, std::string, "_create_user,omitempty"),
      PLEXAT_FIELD("LastModifiedUser", LastModifiedUser, std::string, "_last_modified_user,omitempty"),
      PLEXAT_FIELD("SystemOwned", SystemOwned, bool, "_system_owned,omitempty"),
      PLEXAT_FIELD("Protection", Protection, std::string, "_protection,omitempty")};
#undef PLEXAT_FIELD
}

// For members declared in the record itself, &T::Member already has type Member T::*, so
// base::Field is called without explicit arguments. This macro is #undef'd after NodeProperties.
#define PLEXAT_OWN(T, Name, Member, Tag) base::Field(Name, &T::Member, {.json = Tag, .yaml = Tag})

// Serialized as the 15 common fields followed by these five. Every own field is omitempty, so
// IsDefault=false and any empty string are left out of a request.
struct TransportZone : Resource {
  static constexpr std::string_view kTypeName = "plexat.TransportZone";
  static constexpr std::string_view kListTypeName = "plexat.TransportZoneListResult";
  std::string TransportType;   // "transport_type": OVERLAY or VLAN
  std::string HostSwitchName;
  std::string HostSwitchId;
  std::string HostSwitchMode;
  bool IsDefault = false;
  // tuple_cat joins the 15 common descriptors and the 5 own ones, giving 20 entries in that order.
  static constexpr auto Fields() {
    return std::tuple_cat(
        ResourceFields<TransportZone>(),
        std::tuple{PLEXAT_OWN(TransportZone, "TransportType", TransportType, "transport_type,omitempty"),
                   PLEXAT_OWN(TransportZone, "HostSwitchName", HostSwitchName, "host_switch_name,omitempty"),
                   PLEXAT_OWN(TransportZone, "HostSwitchId", HostSwitchId, "host_switch_id,omitempty"),
                   PLEXAT_OWN(TransportZone, "HostSwitchMode", HostSwitchMode, "host_switch_mode,omitempty"),
                   PLEXAT_OWN(TransportZone, "IsDefault", IsDefault, "is_default,omitempty")});
  }
};

// The descriptor set is 15 common entries plus 4 own ones, so 19 in all. All own fields are
// omitempty.
struct LogicalRouter : Resource {
  static constexpr std::string_view kTypeName = "plexat.LogicalRouter";
  static constexpr std::string_view kListTypeName = "plexat.LogicalRouterListResult";
  std::string RouterType;           // TIER0, TIER1 or VRF
  std::string HighAvailabilityMode;
  std::string EdgeClusterId;
  std::string FailoverMode;
  static constexpr auto Fields() {
    return std::tuple_cat(
        ResourceFields<LogicalRouter>(),
        std::tuple{PLEXAT_OWN(LogicalRouter, "RouterType", RouterType, "router_type,omitempty"),
                   PLEXAT_OWN(LogicalRouter, "HighAvailabilityMode", HighAvailabilityMode,
                              "high_availability_mode,omitempty"),
                   PLEXAT_OWN(LogicalRouter, "EdgeClusterId", EdgeClusterId, "edge_cluster_id,omitempty"),
                   PLEXAT_OWN(LogicalRouter, "FailoverMode", FailoverMode, "failover_mode,omitempty")});
  }
};

// EdgeClusterMemberIndexes is omitempty like the rest, so an empty vector is left out of the body
// rather than sent as []. EnableStandbyRelocation=false is dropped the same way.
struct DhcpProfile : Resource {
  static constexpr std::string_view kTypeName = "plexat.DhcpProfile";
  static constexpr std::string_view kListTypeName = "plexat.DhcpProfileListResult";
  std::string EdgeClusterId;                        // required on create
  std::vector<std::int64_t> EdgeClusterMemberIndexes;
  bool EnableStandbyRelocation = false;
  static constexpr auto Fields() {
    return std::tuple_cat(
        ResourceFields<DhcpProfile>(),
        std::tuple{PLEXAT_OWN(DhcpProfile, "EdgeClusterId", EdgeClusterId, "edge_cluster_id,omitempty"),
                   PLEXAT_OWN(DhcpProfile, "EdgeClusterMemberIndexes", EdgeClusterMemberIndexes,
                              "edge_cluster_member_indexes,omitempty"),
                   PLEXAT_OWN(DhcpProfile, "EnableStandbyRelocation", EnableStandbyRelocation,
                              "enable_standby_relocation,omitempty")});
  }
};

// Every own field is omitempty. Secret is therefore written into a request body whenever it is
// non-empty and left out when empty. The record keeps it as a plain std::string member.
struct MetadataProxy : Resource {
  static constexpr std::string_view kTypeName = "plexat.MetadataProxy";
  static constexpr std::string_view kListTypeName = "plexat.MetadataProxyListResult";
  std::string EdgeClusterId;       // required on create
  std::string MetadataServerUrl;   // required on create
  // Write-only on the manager. Never log it, never put it in an error; a record
  // that holds one is never formatted with %v.
  std::string Secret;
  std::vector<std::int64_t> EdgeClusterMemberIndexes;
  std::string AttachedLogicalPortId;
  // An empty list is left out of request bodies.
  std::vector<std::string> CryptoProtocols;
  static constexpr auto Fields() {
    return std::tuple_cat(
        ResourceFields<MetadataProxy>(),
        std::tuple{PLEXAT_OWN(MetadataProxy, "EdgeClusterId", EdgeClusterId, "edge_cluster_id,omitempty"),
                   PLEXAT_OWN(MetadataProxy, "MetadataServerUrl", MetadataServerUrl, "metadata_server_url,omitempty"),
                   PLEXAT_OWN(MetadataProxy, "Secret", Secret, "secret,omitempty"),
                   PLEXAT_OWN(MetadataProxy, "EdgeClusterMemberIndexes", EdgeClusterMemberIndexes,
                              "edge_cluster_member_indexes,omitempty"),
                   PLEXAT_OWN(MetadataProxy, "AttachedLogicalPortId", AttachedLogicalPortId,
                              "attached_logical_port_id,omitempty"),
                   PLEXAT_OWN(MetadataProxy, "CryptoProtocols", CryptoProtocols, "crypto_protocols,omitempty")});
  }
};

// Not derived from Resource, so it has none of the common fields and no kListTypeName. That means
// ListResult<NodeProperties> cannot be instantiated.
struct NodeProperties {
  static constexpr std::string_view kTypeName = "plexat.NodeProperties";
  std::string NodeVersion;
  std::string ProductVersion;
  std::string KernelVersion;
  std::string Hostname;
  std::string FullyQualifiedDomainName;
  std::string NodeUuid;
  // 0 when unset, and then left out of output by omitempty.
  std::int64_t SystemTime = 0;
  std::string Timezone;
  static constexpr auto Fields() {
    return std::tuple{PLEXAT_OWN(NodeProperties, "NodeVersion", NodeVersion, "node_version,omitempty"),
                      PLEXAT_OWN(NodeProperties, "ProductVersion", ProductVersion, "product_version,omitempty"),
                      PLEXAT_OWN(NodeProperties, "KernelVersion", KernelVersion, "kernel_version,omitempty"),
                      PLEXAT_OWN(NodeProperties, "Hostname", Hostname, "hostname,omitempty"),
                      PLEXAT_OWN(NodeProperties, "FullyQualifiedDomainName", FullyQualifiedDomainName,
                                 "fully_qualified_domain_name,omitempty"),
                      PLEXAT_OWN(NodeProperties, "NodeUuid", NodeUuid, "node_uuid,omitempty"),
                      PLEXAT_OWN(NodeProperties, "SystemTime", SystemTime, "system_time,omitempty"),
                      PLEXAT_OWN(NodeProperties, "Timezone", Timezone, "timezone,omitempty")};
  }
};

#undef PLEXAT_OWN

// One page of a collection: `result_count` is the total over all pages, `cursor`
// names the next page (absent on the last).
template <class T>
struct ListResult {
  // Taken from T::kListTypeName, so T must declare one; only the four Resource-derived records
  // here do. For example, ListResult<LogicalRouter>::kTypeName is
  // "plexat.LogicalRouterListResult".
  static constexpr std::string_view kTypeName = T::kListTypeName;
  // Tagged without omitempty, so a count of 0 is still written.
  std::int64_t ResultCount = 0;
  std::vector<T> Results;
  // An empty string on the last page. Being omitempty, it is then not written.
  std::string Cursor;
  static constexpr auto Fields() {
    // Only JSON keys are given here; unlike the records above, these three fields carry no YAML
    // tag.
    return std::tuple{base::Field("ResultCount", &ListResult::ResultCount, {.json = "result_count"}),
                      base::Field("Results", &ListResult::Results, {.json = "results"}),
                      base::Field("Cursor", &ListResult::Cursor, {.json = "cursor,omitempty"})};
  }
};

}  // namespace sdk::plexat
