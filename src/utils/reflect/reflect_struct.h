// Records as maps from field name to value, and ordered sets of property names
// resolved against a record's field names and codec tag names.
//
//   utils::PropertySet props;
//   props.Extend({"display_name", "Description"});
//   auto [m, err] = props.ExtractFilter(&router, utils::FilterOmitEmptyStrict);
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "utils/reflect/reflect.h"

namespace utils {

// Keeps an entry when it returns true: filter(field name, empty flag, value).
using StructFilter = std::function<bool(std::string_view name, bool empty, const Value& value)>;

// Drops empty values, false, and zero numbers; keeps anything else.
bool FilterOmitEmptyStrict(std::string_view name, bool empty, const Value& value);

struct [[nodiscard]] StructMapResult {
  std::optional<std::map<std::string, Value>> map;  // none: no field selected
  base::Error error;
};

// The public, non-embedded fields of the record reached from object (all of them,
// or those named), by field name, normalised, kept when filter (if any) says so.
// Errors: "cannot reflect %T into a map: %s", "cannot reflect %T to map: missing
// one or more properties: 'a', 'b'".
StructMapResult StructToMapFunc(const Value& object, const StructFilter& filter,
                                const std::vector<std::string>& names = {});

// An ordered set of property names without duplicates (case matters).
class PropertySet {
 public:
  PropertySet() = default;
  PropertySet(std::initializer_list<std::string_view> names) { Extend(names); }

  // Adds the name trimmed of white space; false for an empty result or a duplicate.
  bool Append(std::string_view name);
  // Appends each; returns how many were added.
  int Extend(std::initializer_list<std::string_view> names);
  int Extend(const std::vector<std::string>& names);
  // Exactly this name (no trimming).
  bool Contains(std::string_view name) const;
  const std::vector<std::string>& Names() const { return names_; }
  std::size_t size() const { return names_.size(); }
  bool empty() const { return names_.empty(); }
  bool operator==(const PropertySet&) const = default;

  // Which names denote fields of the object's record type (by field name, by that
  // name with its first letter upper-cased, or by a json, yaml or xml tag name).
  // Errors: "no properties to resolve in utils.PropertySet", "cannot resolve
  // properties: %s".
  struct Resolution;
  Resolution Resolve(const Value& object) const;

  StructMapResult Extract(const Value& object) const { return StructToMapFunc(object, nullptr, names_); }
  StructMapResult ExtractFilter(const Value& object, const StructFilter& filter) const {
    return StructToMapFunc(object, filter, names_);
  }

 private:
  std::vector<std::string> names_;
};

struct [[nodiscard]] PropertySet::Resolution {
  std::optional<PropertySet> resolved;  // none when the record has no described field
  PropertySet unresolved;
  std::optional<std::map<std::string, std::string>> translations;  // name -> field name
  base::Error error;
};

// The record type behind object (a null pointer still names its type). Errors:
// "object type is invalid (nil type)", "object type %T is not a struct or struct
// pointer".
[[nodiscard]] base::Result<const TypeInfo*> getStructTypeInfo(const Value& object);

// Field name -> (tag key -> tag name) for the public, non-embedded fields; a field
// without a usable tag name has no inner map.
using StructDescription = std::map<std::string, std::optional<std::map<std::string, std::string>>>;
std::optional<StructDescription> describeStruct(const TypeInfo* type);
// One field's name under "json", "yaml" or "xml" (none for "" and "-").
std::optional<std::string> getStructTagKeyName(const FieldInfo* field, std::string_view key);

}  // namespace utils

template <>
struct base::Formatter<utils::PropertySet> {
  static void Format(std::string& out, const utils::PropertySet& p, const FmtSpec& s) {
    base::Formatter<std::vector<std::string>>::Format(out, p.Names(), s);
  }
  static std::string TypeName() { return "utils.PropertySet"; }
};
