// Reading and writing values of records, maps, lists and pointers by a textual
// path or by field name, over the dynamic views of utils/reflect_value.h.
//
//   Host h;
//   auto [v, empty, err] = utils::GetValue(&h, "Datastores[0].Name");
//   if (err) return err;
//   auto [name, none, err2] = utils::GetValueAsStr(object.Object(), "spec.neutron.name");
//   if (auto err = utils::SetAttr(&h, "Name", std::string("host-2.dc1.lab"))) return err;
//
// Results are views into the object walked (see Value), except booleans and
// numbers, which come back as plain values of their kind and width.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/error.h"
#include "utils/reflect/object_path.h"
#include "utils/reflect/reflect_value.h"

namespace utils {

// A value, whether it is empty, and the error. The empty flag follows the rules of
// normalisation: null pointers, empty texts, lists and maps, and values of kinds
// that cannot be read are empty; a missing map key is empty too.
struct [[nodiscard]] ValueResult {
  Value value;
  bool empty = false;
  base::Error error;
};

struct [[nodiscard]] StringResult {
  std::string value;
  bool empty = false;
  base::Error error;
};

// Reads the value at path (a step, a text or an integer, see
// NewObjectPathFromInterface). Parse errors and step errors come back unchanged;
// a step after an empty value fails with "cannot retrieve remaining path '%s' from
// nil object %T".
[[gnu::always_inline]] inline ValueResult GetValue(const Value& object, const Value& path);
// GetValue for a text: the text, ("", true, no error) when empty, or "value %v is
// of type %T, not a string".
StringResult GetValueAsStr(const Value& object, const Value& path);

// A field, or a dotted chain of fields ("Spec.Name"), of the record reached from
// object. A name that is not found is tried with its first letter in upper case.
ValueResult GetAttr(const Value& object, std::string_view name);
// Stores value (no value: the field's zero value) into one field of the record
// that object points to. The value must be of the field's type, of its kind and
// width when the field is a boolean, number or text (so what GetAttr returned can
// be stored back), or have a dynamic form when the field is a dynamic value.
[[nodiscard]] base::Error SetAttr(const Value& object, std::string_view name, const Value& value = Value());
// An element of a list or array; a negative index counts from the end.
ValueResult GetIndex(const Value& object, std::int64_t index);
// The element of a map under key; a missing key is (no value, empty, no error).
ValueResult GetKey(const Value& object, const Value& key);

// Follows pointers and dynamic values from object until one of the kinds is
// reached (the value itself when it already is). Errors: "object %T is nil",
// "object type %T is a %s" (also after 64 steps, so no chain is followed forever).
[[nodiscard]] base::Result<Value> ReflectUntil(const Value& object, std::initializer_list<Kind> kinds);

// Value normalisation: dynamic values are unwrapped; booleans, numbers and texts
// come back as plain values of their kind and width; see ValueResult for the empty
// flag. Also used by the structure maps.
std::pair<Value, bool> reflectRouter(const Value& value);

namespace reflect_detail {

// GetValue's whole work, for any path form.
ValueResult WalkPath(const Value& object, const Value& path);
// The chain a path text parses to, from the thread's cache of parsed texts
// (valid until the thread's next walk by text); null when the text does not parse.
const ObjectPath* CachedText(std::string_view text);
// Runs (compiling first when needed) the program the chain from `first` compiles
// to for the root's type (utils/path_program.h). Returns `&first` when nothing was
// done, null when the whole path was read into out.value and out.empty, or the
// step the general walk goes on with from out.value and out.empty.
const ObjectPath* RunCompiled(const ObjectPath& first, const Value& root, ValueResult& out);
// The general walk of the chain from `step` on (see RunCompiled), into r.
void WalkRest(const Value& root, const ObjectPath& first, const ObjectPath* step, ValueResult& r);

}  // namespace reflect_detail

// The compiled case is decided here, so that the caller's Values and the result
// are built in place.
[[gnu::always_inline]] inline ValueResult GetValue(const Value& object, const Value& path) {
  ValueResult r;
  const ObjectPath* first = nullptr;
  if (const ObjectPathPtr* given = path.As<ObjectPathPtr>()) {
    first = given->get();
  } else if (path.kind() == Kind::kString) {
    first = reflect_detail::CachedText(path.Str());
  }
  if (first != nullptr && object.kind() != Kind::kInterface) {
    const ObjectPath* step = reflect_detail::RunCompiled(*first, object, r);
    if (step != nullptr) reflect_detail::WalkRest(object, *first, step, r);
  } else {
    r = reflect_detail::WalkPath(object, path);
  }
  return r;
}

}  // namespace utils
