// The manager's references, the property collector's selection and update records,
// the service content, session and task records (see types.h for what every record
// holds and how it travels).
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
  // Registered by TheRegistry under the bare name "ManagedObjectReference", with DecodeRef as its
  // decoder.
  static constexpr std::string_view kTypeName = "dravon.ManagedObjectReference";
  std::string Type;
  std::string Value;
  // The tags put Type in the unprefixed `type` attribute and Value in the character data, matching
  // DecodeRef. XsiTypeValue skips this attribute because it has no prefix.
  static constexpr auto Fields() {
    return std::tuple{base::Field("Type", &ManagedObjectReference::Type, {.json = "type", .xml = "type,attr"}),
                      base::Field("Value", &ManagedObjectReference::Value, {.json = "value", .xml = ",chardata"})};
  }
  // The defaulted comparisons compare Type first and then Value, so references sort by kind, then
  // by value, and can key ordered containers.
  bool operator==(const ManagedObjectReference&) const = default;
  auto operator<=>(const ManagedObjectReference&) const = default;
};

// Declared ahead because SelectionSpec points at a TraversalSpec while TraversalSpec holds a
// vector of SelectionSpec. The pointer breaks the cycle.
struct TraversalSpec;

// One entry of a `selectSet`: either a traversal rule (Traversal set; sent
// as xsi:type="TraversalSpec") or a reference by name to the traversal of that name
// in the same filter (only Name; sent as xsi:type="SelectionSpec").
struct SelectionSpec {
  static constexpr std::string_view kTypeName = "dravon.SelectionSpec";
  std::string Name;
  // Shared and const, so copies of a SelectionSpec share one traversal and none can change it.
  // Null marks a reference by name.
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
  // Type, Path and Skip carry no omitempty, unlike Name, so they are sent even when empty or
  // false.
  bool Skip = false;
  // Entries may nest further TraversalSpecs. DecodeSelection stops expanding them past kMaxDepth
  // and keeps only their names.
  std::vector<SelectionSpec> SelectSet;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Name", &TraversalSpec::Name, {.json = "name,omitempty", .xml = "name,omitempty"}),
                      base::Field("Type", &TraversalSpec::Type, {.json = "type", .xml = "type"}),
                      base::Field("Path", &TraversalSpec::Path, {.json = "path", .xml = "path"}),
                      base::Field("Skip", &TraversalSpec::Skip, {.json = "skip", .xml = "skip"}),
                      base::Field("SelectSet", &TraversalSpec::SelectSet, {.json = "selectSet,omitempty", .xml = "selectSet"})};
  }
};

// Traversal is null, so EncodeSelection writes this entry as a SelectionSpec with only Name.
inline SelectionSpec SelectionSpec::Named(std::string name) { return SelectionSpec{std::move(name), nullptr}; }
// spec.Name is copied before spec is moved. A braced list evaluates its elements left to right, so
// reordering them would read a moved-from name.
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

// Reused as ServiceContent::About and HostConfigSummary::Product. Every field is a string, so a
// missing element leaves it empty.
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

// Each reference decodes from its element's type attribute and text. About nests the AboutInfo
// record.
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

// LoginTime and LastActiveTime are kept as text, just as DecodeText keeps xsd:dateTime values.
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
  // Tagged omitempty for XML, so false is left off the wire.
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
  // Each entry is a SelectionSpec, which DecodeSelection and EncodeSelection read and write by its
  // xsi:type.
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
  // Tagged omitempty for XML, so false is not sent.
  bool ReportMissingObjectsInResults = false;
  static constexpr auto Fields() {
    return std::tuple{base::Field("PropSet", &PropertyFilterSpec::PropSet, {.json = "propSet,omitempty", .xml = "propSet"}),
                      base::Field("ObjectSet", &PropertyFilterSpec::ObjectSet, {.json = "objectSet,omitempty", .xml = "objectSet"}),
                      base::Field("ReportMissingObjectsInResults", &PropertyFilterSpec::ReportMissingObjectsInResults, {.json = "reportMissingObjectsInResults,omitempty", .xml = "reportMissingObjectsInResults,omitempty"})};
  }
};

struct WaitOptions {
  static constexpr std::string_view kTypeName = "dravon.WaitOptions";
  // Unset and 0 differ: an empty optional prints as <nil>, and a set one prints its number.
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
  // Nests LocalizedMethodFault, whose own Fault keeps only the fault's type name.
  LocalizedMethodFault Fault;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Path", &MissingProperty::Path, {.json = "path,omitempty", .xml = "path"}),
                      base::Field("Fault", &MissingProperty::Fault, {.json = "fault,omitempty", .xml = "fault"})};
  }
};

struct MissingObject {
  static constexpr std::string_view kTypeName = "dravon.MissingObject";
  ManagedObjectReference Obj;
  // As in MissingProperty, the fault here keeps only its type name and message.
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
  // An AnyValue prints through the registry printer for what it holds. When the type is not
  // registered it stays opaque and prints as <TypeName>.
  AnyValue Val;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Name", &PropertyChange::Name, {.json = "name,omitempty", .xml = "name"}),
                      base::Field("Op", &PropertyChange::Op, {.json = "op,omitempty", .xml = "op"}),
                      base::Field("Val", &PropertyChange::Val, {.json = "val,omitempty", .xml = "val"})};
  }
};

struct ObjectUpdate {
  static constexpr std::string_view kTypeName = "dravon.ObjectUpdate";
  // Text compared against kEnter, kModify or kLeave.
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
  // Tagged omitempty for JSON only, so the XML side has no omit rule for it.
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
  // Holds a run-time-typed value, as PropertyChange::Val does.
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

// State is text compared with the kTask* constants, and the three times stay as text. Error is
// optional, so under %+v a task without one shows Error:<nil>.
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
  // An opaque or unregistered result prints as <TypeName>, and EncodeAny writes nothing for it.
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

// Kinds of ObjectUpdate and operations of PropertyChange, as the wire writes them.
inline constexpr std::string_view kEnter = "enter", kModify = "modify", kLeave = "leave";
// Compared against PropertyChange::Op. As string_view constants they compare with std::string
// fields without allocating.
inline constexpr std::string_view kOpAdd = "add", kOpRemove = "remove", kOpAssign = "assign",
                                  kOpIndirectRemove = "indirectRemove";
// States of TaskInfo.
inline constexpr std::string_view kTaskQueued = "queued", kTaskRunning = "running", kTaskSuccess = "success",
                                  kTaskError = "error";

}  // namespace sdk::dravon
