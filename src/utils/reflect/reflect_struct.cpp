/*
 * Turns records into maps from field name to value, and matches property names to a record's
 * fields. StructToMapFunc reaches the record through ReflectUntil, picks fields with CheckProps,
 * normalises each one through reflectRouter and then applies the filter. PropertySet::Resolve
 * finds the record type with getStructTypeInfo and builds a StructDescription with describeStruct,
 * which reads tags through getStructTagKeyName. It then tries each name as a field name, then with
 * its first letter upper-cased, then as a tag name. Both paths skip embedded fields and fields
 * whose name does not start with an ASCII upper-case letter.
 */
#include "utils/reflect/reflect_struct.h"

#include <set>

#include "base/format.h"
#include "utils/strings.h"

namespace utils {

namespace {

// ResolveTagName tries these keys in this order for each field, and describeStruct stores a tag
// name under each of them.
constexpr std::string_view kTagKeys[] = {"json", "yaml", "xml"};

bool IsUpperASCII(char c) { return c >= 'A' && c <= 'Z'; }

std::string_view TagOf(const FieldInfo& f, std::string_view key) {
  if (key == "json") return f.tags.json;
  if (key == "yaml") return f.tags.yaml;
  if (key == "xml") return f.tags.xml;
  return {};
}

// Selected fields keep declaration order, whatever order the names come in. Duplicate names
// collapse in the set. A name that matches only a skipped field (embedded or lower-case) stays
// wanted and is reported as missing.
base::Result<std::vector<const FieldInfo*>> CheckProps(const TypeInfo* type, const std::vector<std::string>& names) {
  std::vector<const FieldInfo*> selected;
  if (type->fields.empty() && names.empty()) return selected;
  std::set<std::string, std::less<>> wanted(names.begin(), names.end());
  for (const FieldInfo& f : type->fields) {
    if (f.embedded || f.name.empty() || !IsUpperASCII(f.name[0])) continue;
    if (names.empty()) {
      selected.push_back(&f);
    } else if (auto it = wanted.find(f.name); it != wanted.end()) {
      selected.push_back(&f);
      wanted.erase(it);
    }
  }
  if (!wanted.empty()) {
    std::string list;
    // The set is sorted, so names {"Zed", "Abc"} that match no field are reported as "'Abc',
    // 'Zed'".
    for (const std::string& n : wanted) list += (list.empty() ? "'" : ", '") + n + "'";
    return base::Errorf("missing one or more properties: %s", list);
  }
  return selected;
}

// The upper-cased form is tried only when the first letter is not already upper case, so
// "description" can resolve to "Description".
std::optional<std::string> ResolvePropName(const StructDescription& d, std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (d.contains(std::string(name))) return std::string(name);
  if (!IsUpperASCII(name[0])) {
    std::string upper = UpperFirstLetter(name);
    if (d.contains(upper)) return upper;
  }
  return std::nullopt;
}

// Fields are scanned in the description's key order, which is sorted by field name. The first
// field with a json, yaml or xml tag name equal to name wins.
std::optional<std::string> ResolveTagName(const StructDescription& d, std::string_view name) {
  if (name.empty()) return std::nullopt;
  for (const auto& [field, tags] : d) {
    if (!tags) continue;
    for (std::string_view key : kTagKeys) {
      auto it = tags->find(std::string(key));
      if (it != tags->end() && it->second == name) return field;
    }
  }
  return std::nullopt;
}

}  // namespace

// An invalid value counts as non-empty here. Texts, lists and maps are judged only by the empty
// flag that normalisation set.
bool FilterOmitEmptyStrict(std::string_view, bool empty, const Value& value) {
  if (empty) return false;
  if (!value.IsValid()) return true;
  Kind k = value.kind();
  if (k == Kind::kBool) return value.Bool();
  if (IsSignedKind(k)) return value.Int() != 0;
  if (IsUnsignedKind(k)) return value.Uint() != 0;
  if (IsFloatKind(k)) return value.Float() != 0;
  return true;
}

StructMapResult StructToMapFunc(const Value& object, const StructFilter& filter, const std::vector<std::string>& names) {
  auto rec = ReflectUntil(object, {Kind::kStruct});
  if (!rec) return {std::nullopt, base::Errorf("cannot reflect %s into a map: %s", object.TypeName(), rec.error())};
  auto selected = CheckProps(rec->type(), names);
  if (!selected) return {std::nullopt, base::Errorf("cannot reflect %s to map: %s", object.TypeName(), selected.error())};
  if (selected->empty()) return {std::nullopt, base::Error()};
  std::map<std::string, Value> out;
  for (const FieldInfo* f : *selected) {
    // The field is writable only when the record reached is. Non-scalar results stay views into
    // object, so object must outlive the map.
    Value field = Value::At(f->type(), f->addr(rec->mutable_ptr()), rec->CanSet());
    auto [v, empty] = reflectRouter(field);
    // A null filter keeps every selected field.
    if (!filter || filter(f->name, empty, v)) out.emplace(std::string(f->name), v);
  }
  return {std::move(out), base::Error()};
}

// Names are stored trimmed, so " a " and "a" count as the same name.
bool PropertySet::Append(std::string_view name) {
  std::string trimmed(unicode::TrimSpace(name));
  if (trimmed.empty() || Contains(trimmed)) return false;
  names_.push_back(std::move(trimmed));
  return true;
}

int PropertySet::Extend(std::initializer_list<std::string_view> names) {
  int added = 0;
  for (std::string_view n : names) added += Append(n) ? 1 : 0;
  return added;
}

int PropertySet::Extend(const std::vector<std::string>& names) {
  int added = 0;
  for (const std::string& n : names) added += Append(n) ? 1 : 0;
  return added;
}

bool PropertySet::Contains(std::string_view name) const {
  for (const std::string& n : names_) {
    if (n == name) return true;
  }
  return false;
}

PropertySet::Resolution PropertySet::Resolve(const Value& object) const {
  Resolution r;
  if (names_.empty()) {
    // %T of a PropertySet prints "utils.PropertySet" through its Formatter.
    r.error = base::Errorf("no properties to resolve in %T", *this);
    return r;
  }
  auto type = getStructTypeInfo(object);
  if (!type) {
    r.error = base::Errorf("cannot resolve properties: %s", type.error());
    return r;
  }
  // A record with no eligible field leaves resolved and translations empty (none), and every name
  // ends up unresolved.
  StructDescription d = describeStruct(*type).value_or(StructDescription{});
  if (d.empty()) {
    r.unresolved.Extend(names_);
    return r;
  }
  r.resolved.emplace();
  r.translations.emplace();
  for (const std::string& name : names_) {
    std::optional<std::string> field = ResolvePropName(d, name);
    if (!field) field = ResolveTagName(d, name);
    if (!field) {
      r.unresolved.Append(name);
      continue;
    }
    // Two names that reach the same field add it once to resolved, but each of them gets its own
    // translation. For example, "display_name" matching a json tag records display_name ->
    // DisplayName.
    r.resolved->Append(*field);
    if (*field != name) (*r.translations)[name] = *field;
  }
  return r;
}

base::Result<const TypeInfo*> getStructTypeInfo(const Value& object) {
  if (!object.IsValid()) return base::Error("object type is invalid (nil type)");
  const TypeInfo* t = object.type();
  Value cur = object;
  // A pointer step moves only the type, not cur. An interface is unwrapped only while cur still is
  // that value, so an interface behind a pointer ends the walk with the error below.
  for (int i = 0; i < 64; ++i) {
    if (t->kind == Kind::kStruct) return t;
    if (t->kind == Kind::kPtr) {
      t = t->elem();  // a null pointer still names its element type
      continue;
    }
    if (t->kind == Kind::kInterface && cur.type() == t) {
      cur = t->held(cur.ptr(), false);
      if (!cur.IsValid()) return base::Error("object type is invalid (nil type)");
      t = cur.type();
      continue;
    }
    break;
  }
  return base::Errorf("object type %s is not a struct or struct pointer", object.TypeName());
}

std::optional<StructDescription> describeStruct(const TypeInfo* type) {
  if (type == nullptr || type->kind != Kind::kStruct) return std::nullopt;
  StructDescription d;
  for (const FieldInfo& f : type->fields) {
    if (f.embedded || f.name.empty() || !IsUpperASCII(f.name[0])) continue;
    std::map<std::string, std::string> tags;
    for (std::string_view key : kTagKeys) {
      if (auto name = getStructTagKeyName(&f, key)) tags[std::string(key)] = *name;
    }
    d[std::string(f.name)] = tags.empty() ? std::nullopt : std::optional(tags);
  }
  return d;
}

// Examples: json:"name,omitempty" gives "name"; json:",omitempty" gives the field name; "-" hides
// the field; "-," names it "-".
std::optional<std::string> getStructTagKeyName(const FieldInfo* field, std::string_view key) {
  if (field == nullptr || key.empty()) return std::nullopt;
  std::string_view tag = TagOf(*field, key);
  if (tag.empty() || tag == "-") return std::nullopt;
  if (tag == "-,") return std::string("-");
  std::string_view name = tag.substr(0, tag.find(','));
  return std::string(name.empty() ? field->name : name);
}

}  // namespace utils
