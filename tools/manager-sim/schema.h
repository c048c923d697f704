// The simulator's own statement of the manager's records: which fields each record
// has, in wire order, and their types. It turns property values given as JSON (by
// the configuration file, the generator and /_sim/inventory) into the XML that the
// SOAP service sends, and reads sub-paths ("summary.runtime.host") out of a stored
// value. Kept apart from the client library on purpose: a peer must not share the
// client's reading of the protocol.
//
// Property values as JSON:
//   "text" / 12 / true / 1.5         xsd:string / xsd:int (xsd:long when larger) / xsd:boolean / xsd:double
//   {"_ref": "HostSystem:host-9"}    a managed object reference
//   [{"_ref": ...}, ...]             ArrayOfManagedObjectReference ([] as well)
//   ["a", "b"] / [1, 2]              ArrayOfString / ArrayOfInt
//   {"_type": "VirtualMachineSummary", "runtime": {"powerState": "poweredOn"}, ...}
//                                    a record; nested fields take their types from
//                                    this schema (a reference may be "Type:value")
//   {"_type": "ArrayOfGuestNicInfo", "_items": [{...}, ...]}
//   {"_type": "xsd:long", "_value": 5}  a primitive of a given type
// Polymorphic fields (a port setting's vlan, a task's result) need "_type".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace managersim {

// A property value as the SOAP service writes it inside <val ...>...</val>.
struct Value {
  std::string type;   // the xsi:type ("xsd:string", "ManagedObjectReference", "HostListSummary", ...)
  std::string attrs;  // further attributes of the element (a reference's ` type="HostSystem"`)
  std::string inner;  // the element's content, escaped
  std::vector<std::string> refs;  // values of the references it is (for traversal)

  // <NAME xsi:type="T" ...>inner</NAME>
  void Write(std::string& out, const char* name) const;
};

// Turns a JSON property value into a Value; the error names the offending field.
base::Result<Value> ValueFromJson(const nlohmann::json& j);

// The value at `rest` (the part of a property path after the property, e.g.
// "runtime.host") inside a stored value; none when the record has no such field or
// it is absent.
std::optional<Value> SubValue(const Value& top, const std::string& rest);

// True when `type` is `base` or one of its subtypes in the managed object hierarchy.
bool IsA(const std::string& type, const std::string& base);
// True for the managed entity types (views, collectors, filters and tasks are not).
bool IsManagedEntity(const std::string& type);

// One property of an update: <changeSet><name>NAME</name><op>assign</op>, then the
// value as <val> when there is one, and </changeSet>.
void WriteChange(std::string& out, std::string_view name, const Value* v);

std::string XmlText(const std::string& text);
// Appends `text` escaped for XML content or an attribute value.
void AppendXmlText(std::string& out, std::string_view text);

}  // namespace managersim
