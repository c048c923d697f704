// The data objects of the manager's SOAP interface that this SDK speaks: the service
// content and session records, the property collector's selection records and update
// records, and the records of the managed objects that the inventory reads. Field
// names follow the wire (upper-camel here, lower-camel on the wire, given as each
// field's XML name); every record carries its type name for %T and its fields in
// the record description, which the SOAP codec reads as well.
//
// A field absent from a reply keeps its zero value. Values whose wire type is only
// known at run time (a property's `val`, a task's result, a port setting's VLAN)
// are AnyValue.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/record.h"
#include "sdk/dravon/value.h"

namespace sdk::dravon {

// A managed object reference: type ("VirtualMachine") and value ("vm-42"). On the
// wire an element with a `type` attribute and the value as text.
struct ManagedObjectReference {
  static constexpr std::string_view kTypeName = "dravon.ManagedObjectReference";
  std::string Type;
  std::string Value;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Type", &ManagedObjectReference::Type, {.json = "type", .xml = "type,attr"}),
                      base::Field("Value", &ManagedObjectReference::Value, {.json = "value", .xml = ",chardata"})};
  }
  bool operator==(const ManagedObjectReference&) const = default;
  auto operator<=>(const ManagedObjectReference&) const = default;
};

struct TraversalSpec;

// One entry of a `selectSet`: either a traversal rule (Traversal set; sent
// as xsi:type="TraversalSpec") or a reference by name to the traversal of that name
// in the same filter (only Name; sent as xsi:type="SelectionSpec").
struct SelectionSpec {
  static constexpr std::string_view kTypeName = "dravon.SelectionSpec";
  std::string Name;
  std::shared_ptr<const TraversalSpec> Traversal;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Name", &SelectionSpec::Name, {.json = "name,omitempty", .xml = "name,omitempty"}),
                      base::Field("Traversal", &SelectionSpec::Traversal, {.json = "traversal,omitempty", .xml = "-"})};
  }
  // A reference by name.
  static SelectionSpec Named(std::string name);
  // A traversal rule.
  static SelectionSpec Of(TraversalSpec spec);
};

// Follow `Path` of objects of `Type` (or a subtype); select what it leads to unless
// Skip, and apply SelectSet to it. Name is omitted from the wire when empty.
struct TraversalSpec {
  static constexpr std::string_view kTypeName = "dravon.TraversalSpec";
  std::string Name;
  std::string Type;
  std::string Path;
  bool Skip = false;
  std::vector<SelectionSpec> SelectSet;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Name", &TraversalSpec::Name, {.json = "name,omitempty", .xml = "name,omitempty"}),
                      base::Field("Type", &TraversalSpec::Type, {.json = "type", .xml = "type"}),
                      base::Field("Path", &TraversalSpec::Path, {.json = "path", .xml = "path"}),
                      base::Field("Skip", &TraversalSpec::Skip, {.json = "skip", .xml = "skip"}),
                      base::Field("SelectSet", &TraversalSpec::SelectSet, {.json = "selectSet,omitempty", .xml = "selectSet"})};
  }
};

inline SelectionSpec SelectionSpec::Named(std::string name) { return SelectionSpec{std::move(name), nullptr}; }
inline SelectionSpec SelectionSpec::Of(TraversalSpec spec) {
  return SelectionSpec{spec.Name, std::make_shared<const TraversalSpec>(std::move(spec))};
}

struct LocalizedMethodFault {
  static constexpr std::string_view kTypeName = "dravon.LocalizedMethodFault";
  AnyValue Fault;  // its type name is the fault's name ("DuplicateName"); nothing is decoded
  std::string LocalizedMessage;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Fault", &LocalizedMethodFault::Fault, {.json = "fault,omitempty", .xml = "fault"}),
                      base::Field("LocalizedMessage", &LocalizedMethodFault::LocalizedMessage, {.json = "localizedMessage,omitempty", .xml = "localizedMessage"})};
  }
};

struct AboutInfo {
  static constexpr std::string_view kTypeName = "dravon.AboutInfo";
  std::string Name;
  std::string FullName;
  std::string Vendor;
  std::string Version;
  std::string Build;
  std::string OsType;
  std::string ApiType;
  std::string ApiVersion;
  std::string InstanceUuid;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Name", &AboutInfo::Name, {.json = "name,omitempty", .xml = "name"}),
                      base::Field("FullName", &AboutInfo::FullName, {.json = "fullName,omitempty", .xml = "fullName"}),
                      base::Field("Vendor", &AboutInfo::Vendor, {.json = "vendor,omitempty", .xml = "vendor"}),
                      base::Field("Version", &AboutInfo::Version, {.json = "version,omitempty", .xml = "version"}),
                      base::Field("Build", &AboutInfo::Build, {.json = "build,omitempty", .xml = "build"}),
                      base::Field("OsType", &AboutInfo::OsType, {.json = "osType,omitempty", .xml = "osType"}),
                      base::Field("ApiType", &AboutInfo::ApiType, {.json = "apiType,omitempty", .xml = "apiType"}),
                      base::Field("ApiVersion", &AboutInfo::ApiVersion, {.json = "apiVersion,omitempty", .xml = "apiVersion"}),
                      base::Field("InstanceUuid", &AboutInfo::InstanceUuid, {.json = "instanceUuid,omitempty", .xml = "instanceUuid"})};
  }
};

struct ServiceContent {
  static constexpr std::string_view kTypeName = "dravon.ServiceContent";
  ManagedObjectReference RootFolder;
  ManagedObjectReference PropertyCollector;
  ManagedObjectReference ViewManager;
  AboutInfo About;
  ManagedObjectReference SessionManager;
  ManagedObjectReference SearchIndex;
  static constexpr auto Fields() {
    return std::tuple{base::Field("RootFolder", &ServiceContent::RootFolder, {.json = "rootFolder,omitempty", .xml = "rootFolder"}),
                      base::Field("PropertyCollector", &ServiceContent::PropertyCollector, {.json = "propertyCollector,omitempty", .xml = "propertyCollector"}),
                      base::Field("ViewManager", &ServiceContent::ViewManager, {.json = "viewManager,omitempty", .xml = "viewManager"}),
                      base::Field("About", &ServiceContent::About, {.json = "about,omitempty", .xml = "about"}),
                      base::Field("SessionManager", &ServiceContent::SessionManager, {.json = "sessionManager,omitempty", .xml = "sessionManager"}),
                      base::Field("SearchIndex", &ServiceContent::SearchIndex, {.json = "searchIndex,omitempty", .xml = "searchIndex"})};
  }
};

struct UserSession {
  static constexpr std::string_view kTypeName = "dravon.UserSession";
  std::string Key;
  std::string UserName;
  std::string FullName;
  std::string LoginTime;
  std::string LastActiveTime;
  std::string Locale;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Key", &UserSession::Key, {.json = "key,omitempty", .xml = "key"}),
                      base::Field("UserName", &UserSession::UserName, {.json = "userName,omitempty", .xml = "userName"}),
                      base::Field("FullName", &UserSession::FullName, {.json = "fullName,omitempty", .xml = "fullName"}),
                      base::Field("LoginTime", &UserSession::LoginTime, {.json = "loginTime,omitempty", .xml = "loginTime"}),
                      base::Field("LastActiveTime", &UserSession::LastActiveTime, {.json = "lastActiveTime,omitempty", .xml = "lastActiveTime"}),
                      base::Field("Locale", &UserSession::Locale, {.json = "locale,omitempty", .xml = "locale"})};
  }
};

struct PropertySpec {
  static constexpr std::string_view kTypeName = "dravon.PropertySpec";
  std::string Type;
  bool All = false;
  std::vector<std::string> PathSet;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Type", &PropertySpec::Type, {.json = "type,omitempty", .xml = "type"}),
                      base::Field("All", &PropertySpec::All, {.json = "all,omitempty", .xml = "all,omitempty"}),
                      base::Field("PathSet", &PropertySpec::PathSet, {.json = "pathSet,omitempty", .xml = "pathSet"})};
  }
};

struct ObjectSpec {
  static constexpr std::string_view kTypeName = "dravon.ObjectSpec";
  ManagedObjectReference Obj;
  bool Skip = false;
  std::vector<SelectionSpec> SelectSet;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Obj", &ObjectSpec::Obj, {.json = "obj,omitempty", .xml = "obj"}),
                      base::Field("Skip", &ObjectSpec::Skip, {.json = "skip,omitempty", .xml = "skip"}),
                      base::Field("SelectSet", &ObjectSpec::SelectSet, {.json = "selectSet,omitempty", .xml = "selectSet"})};
  }
};

struct PropertyFilterSpec {
  static constexpr std::string_view kTypeName = "dravon.PropertyFilterSpec";
  std::vector<PropertySpec> PropSet;
  std::vector<ObjectSpec> ObjectSet;
  bool ReportMissingObjectsInResults = false;
  static constexpr auto Fields() {
    return std::tuple{base::Field("PropSet", &PropertyFilterSpec::PropSet, {.json = "propSet,omitempty", .xml = "propSet"}),
                      base::Field("ObjectSet", &PropertyFilterSpec::ObjectSet, {.json = "objectSet,omitempty", .xml = "objectSet"}),
                      base::Field("ReportMissingObjectsInResults", &PropertyFilterSpec::ReportMissingObjectsInResults, {.json = "reportMissingObjectsInResults,omitempty", .xml = "reportMissingObjectsInResults,omitempty"})};
  }
};

struct WaitOptions {
  static constexpr std::string_view kTypeName = "dravon.WaitOptions";
  std::optional<std::int32_t> MaxWaitSeconds;
  std::optional<std::int32_t> MaxObjectUpdates;
  static constexpr auto Fields() {
    return std::tuple{base::Field("MaxWaitSeconds", &WaitOptions::MaxWaitSeconds, {.json = "maxWaitSeconds,omitempty", .xml = "maxWaitSeconds,omitempty"}),
                      base::Field("MaxObjectUpdates", &WaitOptions::MaxObjectUpdates, {.json = "maxObjectUpdates,omitempty", .xml = "maxObjectUpdates,omitempty"})};
  }
};

struct MissingProperty {
  static constexpr std::string_view kTypeName = "dravon.MissingProperty";
  std::string Path;
  LocalizedMethodFault Fault;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Path", &MissingProperty::Path, {.json = "path,omitempty", .xml = "path"}),
                      base::Field("Fault", &MissingProperty::Fault, {.json = "fault,omitempty", .xml = "fault"})};
  }
};

struct MissingObject {
  static constexpr std::string_view kTypeName = "dravon.MissingObject";
  ManagedObjectReference Obj;
  LocalizedMethodFault Fault;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Obj", &MissingObject::Obj, {.json = "obj,omitempty", .xml = "obj"}),
                      base::Field("Fault", &MissingObject::Fault, {.json = "fault,omitempty", .xml = "fault"})};
  }
};

struct PropertyChange {
  static constexpr std::string_view kTypeName = "dravon.PropertyChange";
  std::string Name;
  std::string Op;
  AnyValue Val;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Name", &PropertyChange::Name, {.json = "name,omitempty", .xml = "name"}),
                      base::Field("Op", &PropertyChange::Op, {.json = "op,omitempty", .xml = "op"}),
                      base::Field("Val", &PropertyChange::Val, {.json = "val,omitempty", .xml = "val"})};
  }
};

struct ObjectUpdate {
  static constexpr std::string_view kTypeName = "dravon.ObjectUpdate";
  std::string Kind;
  ManagedObjectReference Obj;
  std::vector<PropertyChange> ChangeSet;
  std::vector<MissingProperty> MissingSet;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Kind", &ObjectUpdate::Kind, {.json = "kind,omitempty", .xml = "kind"}),
                      base::Field("Obj", &ObjectUpdate::Obj, {.json = "obj,omitempty", .xml = "obj"}),
                      base::Field("ChangeSet", &ObjectUpdate::ChangeSet, {.json = "changeSet,omitempty", .xml = "changeSet"}),
                      base::Field("MissingSet", &ObjectUpdate::MissingSet, {.json = "missingSet,omitempty", .xml = "missingSet"})};
  }
};

struct PropertyFilterUpdate {
  static constexpr std::string_view kTypeName = "dravon.PropertyFilterUpdate";
  ManagedObjectReference Filter;
  std::vector<ObjectUpdate> ObjectSet;
  std::vector<MissingObject> MissingSet;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Filter", &PropertyFilterUpdate::Filter, {.json = "filter,omitempty", .xml = "filter"}),
                      base::Field("ObjectSet", &PropertyFilterUpdate::ObjectSet, {.json = "objectSet,omitempty", .xml = "objectSet"}),
                      base::Field("MissingSet", &PropertyFilterUpdate::MissingSet, {.json = "missingSet,omitempty", .xml = "missingSet"})};
  }
};

struct UpdateSet {
  static constexpr std::string_view kTypeName = "dravon.UpdateSet";
  std::string Version;
  std::vector<PropertyFilterUpdate> FilterSet;
  bool Truncated = false;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Version", &UpdateSet::Version, {.json = "version,omitempty", .xml = "version"}),
                      base::Field("FilterSet", &UpdateSet::FilterSet, {.json = "filterSet,omitempty", .xml = "filterSet"}),
                      base::Field("Truncated", &UpdateSet::Truncated, {.json = "truncated,omitempty", .xml = "truncated"})};
  }
};

struct DynamicProperty {
  static constexpr std::string_view kTypeName = "dravon.DynamicProperty";
  std::string Name;
  AnyValue Val;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Name", &DynamicProperty::Name, {.json = "name,omitempty", .xml = "name"}),
                      base::Field("Val", &DynamicProperty::Val, {.json = "val,omitempty", .xml = "val"})};
  }
};

struct ObjectContent {
  static constexpr std::string_view kTypeName = "dravon.ObjectContent";
  ManagedObjectReference Obj;
  std::vector<DynamicProperty> PropSet;
  std::vector<MissingProperty> MissingSet;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Obj", &ObjectContent::Obj, {.json = "obj,omitempty", .xml = "obj"}),
                      base::Field("PropSet", &ObjectContent::PropSet, {.json = "propSet,omitempty", .xml = "propSet"}),
                      base::Field("MissingSet", &ObjectContent::MissingSet, {.json = "missingSet,omitempty", .xml = "missingSet"})};
  }
};


// ---- Records of the managed objects -----------------------------------------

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

struct ClusterComputeResourceSummary {
  static constexpr std::string_view kTypeName = "dravon.ClusterComputeResourceSummary";
  std::int32_t TotalCpu = 0;
  std::int64_t TotalMemory = 0;
  std::int16_t NumCpuCores = 0;
  std::int16_t NumCpuThreads = 0;
  std::int32_t NumHosts = 0;
  std::int32_t NumEffectiveHosts = 0;
  std::string CurrentEVCModeKey;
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

struct HostListSummaryQuickStats {
  static constexpr std::string_view kTypeName = "dravon.HostListSummaryQuickStats";
  std::int32_t OverallCpuUsage = 0;
  std::int32_t OverallMemoryUsage = 0;
  static constexpr auto Fields() {
    return std::tuple{base::Field("OverallCpuUsage", &HostListSummaryQuickStats::OverallCpuUsage, {.json = "overallCpuUsage,omitempty", .xml = "overallCpuUsage"}),
                      base::Field("OverallMemoryUsage", &HostListSummaryQuickStats::OverallMemoryUsage, {.json = "overallMemoryUsage,omitempty", .xml = "overallMemoryUsage"})};
  }
};

struct HostListSummary {
  static constexpr std::string_view kTypeName = "dravon.HostListSummary";
  ManagedObjectReference Host;
  HostHardwareSummary Hardware;
  HostRuntimeInfo Runtime;
  HostConfigSummary Config;
  HostListSummaryQuickStats QuickStats;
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

struct DatastoreHostMount {
  static constexpr std::string_view kTypeName = "dravon.DatastoreHostMount";
  ManagedObjectReference Key;
  HostMountInfo MountInfo;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Key", &DatastoreHostMount::Key, {.json = "key,omitempty", .xml = "key"}),
                      base::Field("MountInfo", &DatastoreHostMount::MountInfo, {.json = "mountInfo,omitempty", .xml = "mountInfo"})};
  }
};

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

struct StrafsDatastoreInfo {
  static constexpr std::string_view kTypeName = "dravon.StrafsDatastoreInfo";
  std::string Name;
  std::string Url;
  std::int64_t FreeSpace = 0;
  HostStrafsVolume Strafs;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Name", &StrafsDatastoreInfo::Name, {.json = "name,omitempty", .xml = "name"}),
                      base::Field("Url", &StrafsDatastoreInfo::Url, {.json = "url,omitempty", .xml = "url"}),
                      base::Field("FreeSpace", &StrafsDatastoreInfo::FreeSpace, {.json = "freeSpace,omitempty", .xml = "freeSpace"}),
                      base::Field("Strafs", &StrafsDatastoreInfo::Strafs, {.json = "strafs,omitempty", .xml = "strafs"})};
  }
};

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
  std::int64_t Reservation = 0;
  bool ExpandableReservation = false;
  std::int64_t Limit = 0;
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
  ResourceAllocationInfo CpuAllocation;
  ResourceAllocationInfo MemoryAllocation;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Entity", &ResourceConfigSpec::Entity, {.json = "entity,omitempty", .xml = "entity"}),
                      base::Field("CpuAllocation", &ResourceConfigSpec::CpuAllocation, {.json = "cpuAllocation,omitempty", .xml = "cpuAllocation"}),
                      base::Field("MemoryAllocation", &ResourceConfigSpec::MemoryAllocation, {.json = "memoryAllocation,omitempty", .xml = "memoryAllocation"})};
  }
};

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

struct VirtualAppSummary {
  static constexpr std::string_view kTypeName = "dravon.VirtualAppSummary";
  dravon::ResourcePoolSummary ResourcePoolSummary;  // embedded: the fields of the base type
  static constexpr auto Fields() {
    return std::tuple{base::Embed("ResourcePoolSummary", &VirtualAppSummary::ResourcePoolSummary)};
  }
};

struct VirtualMachineRuntimeInfo {
  static constexpr std::string_view kTypeName = "dravon.VirtualMachineRuntimeInfo";
  ManagedObjectReference Host;
  std::string ConnectionState;
  std::string PowerState;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Host", &VirtualMachineRuntimeInfo::Host, {.json = "host,omitempty", .xml = "host"}),
                      base::Field("ConnectionState", &VirtualMachineRuntimeInfo::ConnectionState, {.json = "connectionState,omitempty", .xml = "connectionState"}),
                      base::Field("PowerState", &VirtualMachineRuntimeInfo::PowerState, {.json = "powerState,omitempty", .xml = "powerState"})};
  }
};

struct VirtualMachineConfigSummary {
  static constexpr std::string_view kTypeName = "dravon.VirtualMachineConfigSummary";
  std::string Name;
  bool Template = false;
  std::string VmPathName;
  std::int32_t MemorySizeMB = 0;
  std::int32_t NumCpu = 0;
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

// A VM's "config" property: of its many fields, those the inventory reads.
struct VirtualMachineConfigInfo {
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

struct VirtualMachineSummary {
  static constexpr std::string_view kTypeName = "dravon.VirtualMachineSummary";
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
  std::vector<NetIpConfigInfoIpAddress> IpAddress;
  static constexpr auto Fields() {
    return std::tuple{base::Field("IpAddress", &NetIpConfigInfo::IpAddress, {.json = "ipAddress,omitempty", .xml = "ipAddress"})};
  }
};

struct GuestNicInfo {
  static constexpr std::string_view kTypeName = "dravon.GuestNicInfo";
  std::string Network;
  std::vector<std::string> IpAddress;
  std::string MacAddress;
  bool Connected = false;
  std::int32_t DeviceConfigId = 0;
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

struct NetworkSummary {
  static constexpr std::string_view kTypeName = "dravon.NetworkSummary";
  ManagedObjectReference Network;
  std::string Name;
  bool Accessible = false;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Network", &NetworkSummary::Network, {.json = "network,omitempty", .xml = "network"}),
                      base::Field("Name", &NetworkSummary::Name, {.json = "name,omitempty", .xml = "name"}),
                      base::Field("Accessible", &NetworkSummary::Accessible, {.json = "accessible,omitempty", .xml = "accessible"})};
  }
};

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
  AnyValue Vlan;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Vlan", &KorvaneDVSPortSetting::Vlan, {.json = "vlan,omitempty", .xml = "vlan"})};
  }
};

struct DVPortgroupConfigInfo {
  static constexpr std::string_view kTypeName = "dravon.DVPortgroupConfigInfo";
  std::string Key;
  std::string Name;
  std::int32_t NumPorts = 0;
  ManagedObjectReference DistributedVirtualSwitch;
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

struct DVSSummary {
  static constexpr std::string_view kTypeName = "dravon.DVSSummary";
  std::string Name;
  std::string Uuid;
  std::int32_t NumPorts = 0;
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

struct TaskInfo {
  static constexpr std::string_view kTypeName = "dravon.TaskInfo";
  std::string Key;
  ManagedObjectReference Task;
  std::string Name;
  ManagedObjectReference Entity;
  std::string EntityName;
  std::string State;
  bool Cancelled = false;
  std::optional<LocalizedMethodFault> Error;
  AnyValue Result;
  std::string QueueTime;
  std::string StartTime;
  std::string CompleteTime;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Key", &TaskInfo::Key, {.json = "key,omitempty", .xml = "key"}),
                      base::Field("Task", &TaskInfo::Task, {.json = "task,omitempty", .xml = "task"}),
                      base::Field("Name", &TaskInfo::Name, {.json = "name,omitempty", .xml = "name"}),
                      base::Field("Entity", &TaskInfo::Entity, {.json = "entity,omitempty", .xml = "entity"}),
                      base::Field("EntityName", &TaskInfo::EntityName, {.json = "entityName,omitempty", .xml = "entityName"}),
                      base::Field("State", &TaskInfo::State, {.json = "state,omitempty", .xml = "state"}),
                      base::Field("Cancelled", &TaskInfo::Cancelled, {.json = "cancelled,omitempty", .xml = "cancelled"}),
                      base::Field("Error", &TaskInfo::Error, {.json = "error,omitempty", .xml = "error"}),
                      base::Field("Result", &TaskInfo::Result, {.json = "result,omitempty", .xml = "result"}),
                      base::Field("QueueTime", &TaskInfo::QueueTime, {.json = "queueTime,omitempty", .xml = "queueTime"}),
                      base::Field("StartTime", &TaskInfo::StartTime, {.json = "startTime,omitempty", .xml = "startTime"}),
                      base::Field("CompleteTime", &TaskInfo::CompleteTime, {.json = "completeTime,omitempty", .xml = "completeTime"})};
  }
};

struct DVPortgroupConfigSpec {
  static constexpr std::string_view kTypeName = "dravon.DVPortgroupConfigSpec";
  std::string Name;
  std::optional<KorvaneDVSPortSetting> DefaultPortConfig;
  std::string Description;
  std::string Type;
  std::string VmVnicNetworkResourcePoolKey;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Name", &DVPortgroupConfigSpec::Name, {.json = "name,omitempty", .xml = "name,omitempty"}),
                      base::Field("DefaultPortConfig", &DVPortgroupConfigSpec::DefaultPortConfig, {.json = "defaultPortConfig,omitempty", .xml = "defaultPortConfig,omitempty"}),
                      base::Field("Description", &DVPortgroupConfigSpec::Description, {.json = "description,omitempty", .xml = "description,omitempty"}),
                      base::Field("Type", &DVPortgroupConfigSpec::Type, {.json = "type,omitempty", .xml = "type,omitempty"}),
                      base::Field("VmVnicNetworkResourcePoolKey", &DVPortgroupConfigSpec::VmVnicNetworkResourcePoolKey, {.json = "vmVnicNetworkResourcePoolKey,omitempty", .xml = "vmVnicNetworkResourcePoolKey,omitempty"})};
  }
};

// Kinds of ObjectUpdate and operations of PropertyChange, as the wire writes them.
inline constexpr std::string_view kEnter = "enter", kModify = "modify", kLeave = "leave";
inline constexpr std::string_view kOpAdd = "add", kOpRemove = "remove", kOpAssign = "assign",
                                  kOpIndirectRemove = "indirectRemove";
// States of TaskInfo.
inline constexpr std::string_view kTaskQueued = "queued", kTaskRunning = "running", kTaskSuccess = "success",
                                  kTaskError = "error";

}  // namespace sdk::dravon
