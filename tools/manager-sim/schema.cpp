/*
 * Parses a compact text schema once into a map from record name to ordered field definitions, then
 * uses that map in two directions. ValueFromJson, WriteRecord and WriteField turn JSON property
 * values into the escaped XML of a Value, with its xsi type, extra attributes, content and the
 * reference values it holds. SubValue reparses a stored Value's content with pugixml and walks a
 * dotted path through the same field definitions to return a nested field as its own Value. IsA
 * climbs a fixed parent table of managed object types. WriteRecord and WriteField call each other
 * recursively, and every writer shares the XML escaping helpers.
 */
#include "manager-sim/schema.h"

#include <pugixml.hpp>

#include <limits>
#include <map>
#include <mutex>
#include <sstream>

#include "base/format.h"

namespace managersim {
namespace {

// One field parsed from a schema word; a repeated field is written as one element per list item,
// each with the same name.
struct FieldDef {
  std::string name, type;  // type: string, int, long, short, boolean, double, dateTime, MOR, any, or a record
  bool repeated = false;
};
using Schema = std::map<std::string, std::vector<FieldDef>, std::less<>>;

// Records in wire order; a bare field name is a string, "*" marks a list.
constexpr const char* kSchema = R"(
AboutInfo: name fullName vendor version build osType apiType apiVersion instanceUuid
ClusterUsageSummary: totalCpuCapacityMhz:int totalMemCapacityMB:int cpuReservationMhz:int memReservationMB:int cpuDemandMhz:int memDemandMB:int cpuEntitledMhz:int memEntitledMB:int
ClusterComputeResourceSummary: totalCpu:int totalMemory:long numCpuCores:short numCpuThreads:short numHosts:int numEffectiveHosts:int currentEVCModeKey usageSummary:ClusterUsageSummary
HostHardwareSummary: vendor model uuid memorySize:long cpuModel cpuMhz:int numCpuPkgs:short numCpuCores:short numCpuThreads:short
HostRuntimeInfo: connectionState powerState inMaintenanceMode:boolean
HostConfigSummary: name port:int product:AboutInfo
HostListSummaryQuickStats: overallCpuUsage:int overallMemoryUsage:int
HostListSummary: host:MOR hardware:HostHardwareSummary runtime:HostRuntimeInfo config:HostConfigSummary quickStats:HostListSummaryQuickStats currentEVCModeKey
HostSystemInfo: vendor model uuid
HostCpuInfo: numCpuPackages:short numCpuCores:short numCpuThreads:short hz:long
HostCpuPackage: index:short vendor hz:long description
HostHardwareInfo: systemInfo:HostSystemInfo cpuInfo:HostCpuInfo cpuPkg:HostCpuPackage* memorySize:long
DatastoreSummary: datastore:MOR name url capacity:long freeSpace:long type accessible:boolean multipleHostAccess:boolean maintenanceMode
HostMountInfo: path accessMode mounted:boolean accessible:boolean
DatastoreHostMount: key:MOR mountInfo:HostMountInfo
HostStrafsVolume: name capacity:long uuid version majorVersion:int ssd:boolean local:boolean
StrafsDatastoreInfo: name url freeSpace:long strafs:HostStrafsVolume
HostNasVolume: name capacity:long remoteHost remotePath remoteHostNames* userName securityType
NasDatastoreInfo: name url freeSpace:long nas:HostNasVolume
SharesInfo: shares:int level
ResourceAllocationInfo: reservation:long expandableReservation:boolean limit:long shares:SharesInfo overheadLimit:long
ResourceConfigSpec: entity:MOR cpuAllocation:ResourceAllocationInfo memoryAllocation:ResourceAllocationInfo
ResourcePoolQuickStats: overallCpuUsage:long overallCpuDemand:long guestMemoryUsage:long hostMemoryUsage:long privateMemory:long sharedMemory:long swappedMemory:long
ResourcePoolSummary: name config:ResourceConfigSpec quickStats:ResourcePoolQuickStats
VirtualAppSummary: name config:ResourceConfigSpec quickStats:ResourcePoolQuickStats
VirtualMachineRuntimeInfo: host:MOR connectionState powerState
VirtualMachineConfigSummary: name template:boolean vmPathName memorySizeMB:int numCpu:int uuid instanceUuid guestFullName
VirtualMachineQuickStats: overallCpuUsage:int overallCpuDemand:int guestMemoryUsage:int hostMemoryUsage:int privateMemory:int sharedMemory:int swappedMemory:int
VirtualMachineSummary: vm:MOR runtime:VirtualMachineRuntimeInfo config:VirtualMachineConfigSummary quickStats:VirtualMachineQuickStats overallStatus
VirtualMachineConfigInfo: name uuid instanceUuid template:boolean guestFullName
NetIpConfigInfoIpAddress: ipAddress prefixLength:int state
NetIpConfigInfo: ipAddress:NetIpConfigInfoIpAddress*
GuestNicInfo: network ipAddress* macAddress connected:boolean deviceConfigId:int ipConfig:NetIpConfigInfo
GuestInfo: guestState hostName ipAddress net:GuestNicInfo*
NetworkSummary: network:MOR name accessible:boolean
OpaqueNetworkSummary: network:MOR name accessible:boolean opaqueNetworkId opaqueNetworkType
NumericRange: start:int end:int
VlanIdSetting: vlanId:int
TrunkVlanSetting: vlanId:NumericRange*
PvlanSetting: pvlanId:int
KorvaneDVSPortSetting: vlan:any
DVPortgroupConfigInfo: key name numPorts:int distributedVirtualSwitch:MOR defaultPortConfig:any description type uplink:boolean
DistributedVirtualSwitchProductSpec: name vendor version build
DVSSummary: name uuid numPorts:int productInfo:DistributedVirtualSwitchProductSpec hostMember:MOR* numHosts:int
LocalizedMethodFault: fault:any localizedMessage
TaskInfo: key task:MOR name entity:MOR entityName state cancelled:boolean error:LocalizedMethodFault result:any queueTime:dateTime startTime:dateTime completeTime:dateTime
)";

// Built on the first call as a function-local static, so initialisation happens once even across
// threads. A word "cpuPkg:HostCpuPackage*" becomes name cpuPkg, type HostCpuPackage, repeated; a
// bare word "vendor" becomes a single string field. Lines without ": " (the empty first and last
// lines of the raw string) are skipped; a record named on two lines would collect both lines'
// fields in one list.
const Schema& TheSchema() {
  static const Schema schema = [] {
    Schema s;
    std::istringstream lines(kSchema);
    std::string line;
    while (std::getline(lines, line)) {
      auto colon = line.find(": ");
      if (colon == std::string::npos) continue;
      auto& fields = s[line.substr(0, colon)];
      std::istringstream words(line.substr(colon + 2));
      std::string w;
      while (words >> w) {
        FieldDef f;
        if (w.back() == '*') {
          f.repeated = true;
          w.pop_back();
        }
        auto c = w.find(':');
        f.name = w.substr(0, c);
        f.type = c == std::string::npos ? "string" : w.substr(c + 1);
        fields.push_back(f);
      }
    }
    return s;
  }();
  return schema;
}

// Child-to-parent table used by IsA; a type missing from it (ManagedEntity itself, views,
// collectors, tasks) ends the climb.
const std::map<std::string, std::string, std::less<>> kParent = {
    {"Folder", "ManagedEntity"},
    {"StoragePod", "Folder"},
    {"Datacenter", "ManagedEntity"},
    {"ComputeResource", "ManagedEntity"},
    {"ClusterComputeResource", "ComputeResource"},
    {"HostSystem", "ManagedEntity"},
    {"ResourcePool", "ManagedEntity"},
    {"VirtualApp", "ResourcePool"},
    {"VirtualMachine", "ManagedEntity"},
    {"Datastore", "ManagedEntity"},
    {"Network", "ManagedEntity"},
    {"DistributedVirtualPortgroup", "Network"},
    {"OpaqueNetwork", "Network"},
    {"DistributedVirtualSwitch", "ManagedEntity"},
    {"KorvaneDistributedVirtualSwitch", "DistributedVirtualSwitch"},
};

// The types written as plain element text by PrimitiveText; "MOR", "any" and record names go
// through other paths in WriteField.
bool IsPrimitive(const std::string& t) {
  return t == "string" || t == "int" || t == "long" || t == "short" || t == "boolean" || t == "double" ||
         t == "dateTime";
}

// Declared ahead because WriteRecord and WriteField call each other.
base::Error WriteField(std::string& out, const FieldDef& f, const nlohmann::json& j, int depth);

// Accepts three spellings of a reference and returns (type, value): {"_ref": "HostSystem:host-9"}
// and the bare string "HostSystem:host-9" both give ("HostSystem", "host-9"), split at the first
// colon so the value may itself contain colons; an object with "type" and "value" is returned as
// given, without the colon check.
base::Result<std::pair<std::string, std::string>> ParseRef(const nlohmann::json& j) {
  std::string text;
  if (j.is_object() && j.contains("_ref") && j["_ref"].is_string()) text = j["_ref"];
  else if (j.is_object() && j.contains("type") && j.contains("value")) return std::pair{j.value("type", ""), j.value("value", "")};
  else if (j.is_string()) text = j;
  auto colon = text.find(':');
  // Any other JSON leaves text empty and lands here, as does text with no colon or a colon at
  // either end.
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
    return base::Errorf("a reference must be \"Type:value\" or {\"_ref\": \"Type:value\"}, got %s", j.dump());
  }
  return std::pair{text.substr(0, colon), text.substr(colon + 1)};
}

// Appends the text form of j for the primitive type. It unwraps {"_value": ...}, so {"_type":
// "xsd:long", "_value": 5} reaches the checks with v = 5.
base::Error PrimitiveText(const std::string& type, const nlohmann::json& j, std::string& out) {
  const nlohmann::json& v = j.is_object() && j.contains("_value") ? j["_value"] : j;
  if (type == "string" || type == "dateTime") {
    if (!v.is_string()) return base::Errorf("want text, got %s", v.dump());
    out += XmlText(v.get<std::string>());
  } else if (type == "boolean") {
    if (!v.is_boolean()) return base::Errorf("want true or false, got %s", v.dump());
    out += v.get<bool>() ? "true" : "false";
  } else if (type == "double") {
    if (!v.is_number()) return base::Errorf("want a number, got %s", v.dump());
    out += base::Sprintf("%v", v.get<double>());
  } else {
    // short, int, long and any other type name reaching this branch go through the whole-number
    // check: 40000 fails as short because it exceeds 32767, but is written as "40000" for int.
    if (!v.is_number_integer()) return base::Errorf("want a whole number, got %s", v.dump());
    long long n = v.get<long long>();
    long long lo = type == "short" ? -32768 : type == "int" ? std::numeric_limits<std::int32_t>::min() : LLONG_MIN;
    long long hi = type == "short" ? 32767 : type == "int" ? std::numeric_limits<std::int32_t>::max() : LLONG_MAX;
    if (n < lo || n > hi) return base::Errorf("%d is out of range for %s", n, type);
    out += std::to_string(n);
  }
  return {};
}

// Writes the fields of record `type` from the JSON object `j`, in wire order.
base::Error WriteRecord(std::string& out, const std::string& type, const nlohmann::json& j, int depth) {
  // Bounds recursion to 32 levels of nested records; WriteField passes depth + 1 each time it
  // descends into a record field.
  if (depth > 32) return base::Errorf("%s: nested too deeply", type);
  const Schema& schema = TheSchema();
  auto it = schema.find(type);
  if (it == schema.end()) return base::Errorf("unknown record type %q", type);
  if (!j.is_object()) return base::Errorf("%s: want an object, got %s", type, j.dump());
  // Every key is checked before anything is written, so an unknown field is refused by name;
  // "_type" is let through because ValueFromJson hands over the whole typed object.
  for (const auto& [key, _] : j.items()) {
    if (key == "_type") continue;
    bool known = false;
    for (const auto& f : it->second) known = known || f.name == key;
    if (!known) return base::Errorf("%s has no field %q", type, key);
  }
  // Output follows the schema's field order, not the JSON key order; absent and null fields
  // produce no element at all.
  for (const auto& f : it->second) {
    if (!j.contains(f.name) || j[f.name].is_null()) continue;
    const nlohmann::json& v = j[f.name];
    if (f.repeated) {
      if (!v.is_array()) return base::Errorf("%s.%s: want a list", type, f.name);
      // One <name> element per list item; an empty list writes nothing.
      for (const auto& e : v) {
        if (auto err = WriteField(out, f, e, depth)) return base::Errorf("%s.%s: %s", type, f.name, err.message());
      }
    } else if (auto err = WriteField(out, f, v, depth)) {
      return base::Errorf("%s.%s: %s", type, f.name, err.message());
    }
  }
  return {};
}

// A MOR becomes <name type="T">value</name>; "any" is delegated to ValueFromJson and written with
// its own xsi:type; otherwise primitive text or a nested record is wrapped in <name>...</name>.
base::Error WriteField(std::string& out, const FieldDef& f, const nlohmann::json& j, int depth) {
  if (f.type == "MOR") {
    auto ref = ParseRef(j);
    if (!ref) return ref.error();
    out += base::Sprintf("<%s type=\"%s\">%s</%s>", f.name, XmlText(ref->first), XmlText(ref->second), f.name);
    return {};
  }
  if (f.type == "any") {
    auto v = ValueFromJson(j);
    if (!v) return v.error();
    v->Write(out, f.name.c_str());
    return {};
  }
  out += "<" + f.name + ">";
  base::Error err = IsPrimitive(f.type) ? PrimitiveText(f.type, j, out) : WriteRecord(out, f.type, j, depth + 1);
  if (err) return err;
  out += "</" + f.name + ">";
  return {};
}

// Linear search through the record's fields; the returned pointer points into the static schema,
// so it stays valid for the life of the program.
const FieldDef* FindField(const std::string& record, std::string_view name) {
  const Schema& schema = TheSchema();
  auto it = schema.find(record);
  if (it == schema.end()) return nullptr;
  for (const auto& f : it->second) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// Prints n's children without indentation or newlines, giving compact XML that can be placed back
// inside another element.
std::string InnerXml(const pugi::xml_node& n) {
  std::ostringstream out;
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) c.print(out, "", pugi::format_raw);
  return out.str();
}

// Drops a namespace prefix: "xsi:type" gives "type"; a name without a colon comes back whole.
std::string LocalName(const char* name) {
  std::string_view s = name;
  auto colon = s.find(':');
  return std::string(colon == std::string_view::npos ? s : s.substr(colon + 1));
}

// Only a prefixed attribute counts, so xsi:type="xsd:int" gives "xsd:int" while a reference's
// plain type attribute is ignored; the result is empty when there is none.
std::string XsiTypeOf(const pugi::xml_node& n) {
  for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
    if (LocalName(a.name()) == "type" && std::string_view(a.name()).find(':') != std::string_view::npos) {
      return a.value();
    }
  }
  return "";
}

// "int" gives "xsd:int", the xsi type SubValue reports for a primitive field.
std::string PrimitiveXsi(const std::string& t) { return "xsd:" + t; }

// A few primitives get capitalised names; any other item type is appended as it is, e.g.
// HostCpuPackage gives ArrayOfHostCpuPackage.
std::string ArrayType(const std::string& t) {
  if (t == "MOR") return "ArrayOfManagedObjectReference";
  if (t == "string") return "ArrayOfString";
  if (t == "int") return "ArrayOfInt";
  if (t == "long") return "ArrayOfLong";
  return "ArrayOf" + t;
}

// Element name for each item of an array rebuilt by SubValue: references become
// ManagedObjectReference, and every other type keeps its own name.
std::string ItemName(const std::string& t) {
  if (t == "MOR") return "ManagedObjectReference";
  if (IsPrimitive(t)) return t;
  return t;
}

}  // namespace

// Copies each run between special characters with one append, then the entity; the default case is
// the apostrophe, because find_first_of stops only at these five characters. "a<b" becomes
// "a&lt;b".
void AppendXmlText(std::string& out, std::string_view text) {
  std::size_t done = 0;
  for (std::size_t i = text.find_first_of("&<>\"'"); i != std::string_view::npos;
       i = text.find_first_of("&<>\"'", i + 1)) {
    out.append(text, done, i - done);
    switch (text[i]) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += "&apos;"; break;
    }
    done = i + 1;
  }
  out.append(text, done);
}

// Reserving the input length covers text with nothing to escape without reallocation.
std::string XmlText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  AppendXmlText(out, text);
  return out;
}

// With a null v the changeSet carries only name and op, with no <val>.
void WriteChange(std::string& out, std::string_view name, const Value* v) {
  out += "<changeSet><name>";
  AppendXmlText(out, name);
  out += "</name><op>assign</op>";
  if (v != nullptr) v->Write(out, "val");
  out += "</changeSet>";
}

// attrs is appended straight after the closing quote, so it must begin with a space (`
// type="HostSystem"`); inner is copied as is and must already be escaped.
void Value::Write(std::string& out, const char* name) const {
  out += '<';
  out += name;
  out += " xsi:type=\"";
  out += type;
  out += '"';
  out += attrs;
  out += '>';
  out += inner;
  out += "</";
  out += name;
  out += '>';
}

// The xsi type is chosen from the JSON shape, tested in order: string, boolean, integer, other
// number, array, reference object, typed object. For example 5 gives xsd:int "5", and 3000000000
// exceeds the int32 range and gives xsd:long.
base::Result<Value> ValueFromJson(const nlohmann::json& j) {
  Value v;
  if (j.is_string()) {
    v.type = "xsd:string";
    v.inner = XmlText(j.get<std::string>());
  } else if (j.is_boolean()) {
    v.type = "xsd:boolean";
    v.inner = j.get<bool>() ? "true" : "false";
  } else if (j.is_number_integer()) {
    long long n = j.get<long long>();
    v.type = n >= std::numeric_limits<std::int32_t>::min() && n <= std::numeric_limits<std::int32_t>::max() ? "xsd:int"
                                                                                                           : "xsd:long";
    v.inner = std::to_string(n);
  } else if (j.is_number()) {
    v.type = "xsd:double";
    v.inner = base::Sprintf("%v", j.get<double>());
  } else if (j.is_array()) {
    // An array is typed by what all of its elements share. Because the reference test comes first,
    // an empty array satisfies it and becomes an ArrayOfManagedObjectReference with no content.
    bool refs = true, strings = true, ints = true;
    for (const auto& e : j) {
      refs = refs && e.is_object() && e.contains("_ref");
      strings = strings && e.is_string();
      ints = ints && e.is_number_integer();
    }
    if (refs) {
      v.type = "ArrayOfManagedObjectReference";
      for (const auto& e : j) {
        auto ref = ParseRef(e);
        if (!ref) return ref.error();
        v.inner += base::Sprintf("<ManagedObjectReference type=\"%s\">%s</ManagedObjectReference>", XmlText(ref->first),
                                 XmlText(ref->second));
        // Each reference value is also collected in refs for traversal.
        v.refs.push_back(ref->second);
      }
    } else if (strings) {
      v.type = "ArrayOfString";
      for (const auto& e : j) v.inner += "<string>" + XmlText(e.get<std::string>()) + "</string>";
    } else if (ints) {
      v.type = "ArrayOfInt";
      for (const auto& e : j) v.inner += "<int>" + std::to_string(e.get<long long>()) + "</int>";
    } else {
      return base::Errorf("a list must hold only references, texts or whole numbers (or use _type/_items): %s",
                          j.dump());
    }
  } else if (j.is_object() && j.contains("_ref")) {
    auto ref = ParseRef(j);
    if (!ref) return ref.error();
    v.type = "ManagedObjectReference";
    v.attrs = " type=\"" + XmlText(ref->first) + "\"";
    v.inner = XmlText(ref->second);
    v.refs.push_back(ref->second);
  } else if (j.is_object() && j.contains("_type") && j["_type"].is_string()) {
    std::string type = j["_type"];
    v.type = type;
    // "xsd:long" is passed on as type "long", and PrimitiveText reads the object's "_value".
    if (type.starts_with("xsd:")) {
      if (auto err = PrimitiveText(type.substr(4), j, v.inner)) return err;
    } else if (type.starts_with("ArrayOf")) {
      // The part after "ArrayOf" names the items: ManagedObjectReference, String, Int and Long map
      // to schema types and element names, while any other name, e.g. GuestNicInfo, is written as
      // a record whose element name is the type itself.
      std::string item = type.substr(7);
      if (!j.contains("_items") || !j["_items"].is_array()) return base::Errorf("%s: want \"_items\": [...]", type);
      FieldDef f{item, item, false};
      if (item == "ManagedObjectReference") f = {item, "MOR", false};
      else if (item == "String") f = {"string", "string", false};
      else if (item == "Int") f = {"int", "int", false};
      else if (item == "Long") f = {"long", "long", false};
      for (const auto& e : j["_items"]) {
        if (auto err = WriteField(v.inner, f, e, 0)) return base::Errorf("%s: %s", type, err.message());
        // WriteField has just parsed this same element as a reference, so ParseRef succeeds here.
        if (f.type == "MOR") v.refs.push_back(ParseRef(e)->second);
      }
    } else if (!TheSchema().count(type) && j.size() == 1) {
      // A data object this schema does not describe, without fields (a fault).
    } else if (auto err = WriteRecord(v.inner, type, j, 0)) {
      // A type unknown to the schema with fields besides "_type" reaches WriteRecord, which
      // reports it as an unknown record type.
      return err;
    }
  } else {
    return base::Errorf("cannot tell the type of %s (give \"_type\")", j.dump());
  }
  return v;
}

// Wraps the stored content in a <v> root so pugixml can parse it, then follows rest one dotted
// segment at a time; each segment must be a schema field of the current type and must be present
// as a child element. With top type VirtualMachineSummary and rest "runtime.host", the walk enters
// the runtime element (a VirtualMachineRuntimeInfo), then returns its host reference.
std::optional<Value> SubValue(const Value& top, const std::string& rest) {
  std::string doc_text = "<v>" + top.inner + "</v>";
  pugi::xml_document doc;
  if (!doc.load_buffer(doc_text.data(), doc_text.size())) return std::nullopt;
  pugi::xml_node node = doc.first_child();
  std::string type = top.type;
  std::size_t pos = 0;
  for (;;) {
    auto dot = rest.find('.', pos);
    std::string seg = rest.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
    const FieldDef* f = FindField(type, seg);
    if (f == nullptr) return std::nullopt;
    std::vector<pugi::xml_node> hits;
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
      // Child names are compared without their namespace prefix.
      if (c.type() == pugi::node_element && LocalName(c.name()) == seg) hits.push_back(c);
    }
    if (hits.empty()) return std::nullopt;
    if (dot == std::string::npos) {
      Value v;
      // A repeated field at the end of the path is rebuilt as an array of every matching element;
      // cpuPkg, for example, gives ArrayOfHostCpuPackage with <HostCpuPackage> items.
      if (f->repeated) {
        v.type = ArrayType(f->type);
        std::string item = ItemName(f->type);
        for (const auto& h : hits) {
          std::string attrs;
          if (f->type == "MOR") {
            attrs = " type=\"" + XmlText(h.attribute("type").value()) + "\"";
            v.refs.push_back(h.text().get());
          }
          v.inner += "<" + item + attrs + ">" + InnerXml(h) + "</" + item + ">";
        }
        return v;
      }
      pugi::xml_node h = hits.front();
      v.inner = InnerXml(h);
      if (f->type == "MOR") {
        v.type = "ManagedObjectReference";
        v.attrs = " type=\"" + XmlText(h.attribute("type").value()) + "\"";
        v.refs.push_back(h.text().get());
      } else if (f->type == "any") {
        // The schema gives no type for an "any" field, so the stored xsi:type is used.
        v.type = XsiTypeOf(h);
      } else {
        v.type = IsPrimitive(f->type) ? PrimitiveXsi(f->type) : f->type;
      }
      return v;
    }
    // Only a single record, or an "any" field holding one, can be stepped into; a path that
    // continues through a list, a primitive or a reference gives none.
    if (f->repeated || IsPrimitive(f->type) || f->type == "MOR") return std::nullopt;
    node = hits.front();
    // For "any", the stored xsi:type names the record whose fields the next segment is looked up
    // in; if it names no record, FindField fails on the next pass.
    type = f->type == "any" ? XsiTypeOf(node) : f->type;
    pos = dot + 1;
  }
}

// Climbs at most eight parent links, which covers the deepest chain in kParent (three steps, e.g.
// VirtualApp to ResourcePool to ManagedEntity).
bool IsA(const std::string& type, const std::string& base) {
  const std::string* t = &type;
  for (int i = 0; i < 8; ++i) {
    if (*t == base) return true;
    auto it = kParent.find(*t);
    if (it == kParent.end()) return false;
    t = &it->second;
  }
  return false;
}

// A type missing from kParent counts only if it is "ManagedEntity" itself.
bool IsManagedEntity(const std::string& type) { return IsA(type, "ManagedEntity"); }

}  // namespace managersim
