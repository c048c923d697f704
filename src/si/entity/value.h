// The values an entity keeps under its property paths: the manager's records as
// received (with their type kept, so reads can insist on the record they expect),
// plain texts, numbers and truth values, and the entities and reference lists that
// replaced received references.
//
//   entity::Value v = entity::Value::Of(summary);      // any record of the SDK
//   if (const auto* s = v.As<sdk::dravon::HostListSummary>()) ...
//
// Values share their payload; copying one is cheap and never copies the record.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/record.h"
#include "sdk/dravon/value.h"
#include "si/entity/references.h"

namespace si::entity {

class Object;
using EntityPtr = std::shared_ptr<Object>;
using Json = nlohmann::ordered_json;

// JSON of a reference as the entity forms write it: {"Type":..,"Value":..}.
Json RefJSON(const MoRef& ref);
// A double as Go writes it (3 stays 3, not 3.0).
Json FloatJSON(double v);
// The compact text of j as Go's encoder writes it: "<", ">", "&", U+2028 and
// U+2029 escaped, bytes that are not UTF-8 replaced by U+FFFD (never an error).
std::string DumpJSON(const Json& j);

namespace value_detail {
template <class T> struct IsVector : std::false_type {};
template <class T, class A> struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> struct IsShared : std::false_type {};
template <class T> struct IsShared<std::shared_ptr<T>> : std::true_type {};
template <class T> struct IsUnique : std::false_type {};
template <class T> struct IsUnique<std::unique_ptr<T>> : std::true_type {};

Json EntityJSON(const EntityPtr& e);
// JSON of the payload of a manager value (records of the SDK, lists, scalars).
Json AnyJSON(const sdk::dravon::AnyValue& v);
Json ListJSON(const ReferenceList& l);

// True when the JSON form counts as empty for omitempty.
bool EmptyJSON(const Json& j);

template <class T>
Json ToJSON(const T& v);

// Types with a JSON form of their own (the SDK's polymorphic values).
template <class T>
concept HasToJSON = requires(const T& v) {
  { v.ToJSON() } -> std::convertible_to<Json>;
};

template <class T>
Json ToJSON(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return Json(v);
  } else if constexpr (std::is_integral_v<T>) {
    return Json(static_cast<std::int64_t>(v));
  } else if constexpr (std::is_floating_point_v<T>) {
    return FloatJSON(static_cast<double>(v));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return Json(std::string(std::string_view(v)));
  } else if constexpr (std::is_same_v<T, MoRef>) {
    return RefJSON(v);
  } else if constexpr (std::is_same_v<T, EntityPtr>) {
    return EntityJSON(v);
  } else if constexpr (std::is_same_v<T, std::shared_ptr<ReferenceList>>) {
    return v ? ListJSON(*v) : Json();
  } else if constexpr (IsVector<T>::value) {
    Json a = Json::array();
    for (const auto& x : v) a.push_back(ToJSON(x));
    return a;
  } else if constexpr (IsOptional<T>::value) {
    return v ? ToJSON(*v) : Json();
  } else if constexpr (IsShared<T>::value || IsUnique<T>::value) {
    return v ? ToJSON(*v) : Json();
  } else if constexpr (std::is_same_v<T, sdk::dravon::AnyValue>) {
    return AnyJSON(v);
  } else if constexpr (HasToJSON<T>) {
    return v.ToJSON();
  } else if constexpr (base::Record<T>) {
    Json o = Json::object();
    base::VisitRecord(v, [&](const auto& d, const auto& member) {
      if (!d.Public()) return;
      base::TagInfo tag = base::ParseTag(d.tags.json, d.name);
      if (tag.skip) return;
      Json j = ToJSON(member);
      if (d.embedded && j.is_object()) {
        for (auto& [k, x] : j.items()) o[k] = x;
        return;
      }
      if (tag.omitempty && EmptyJSON(j)) return;
      o[std::string(tag.name)] = std::move(j);
    });
    return o;
  } else {
    return Json();
  }
}

template <class T>
std::string NameOf() {
  if constexpr (base::Record<T>) {
    return std::string(T::kTypeName);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return "int64";
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return "int32";
  } else if constexpr (std::is_same_v<T, double>) {
    return "float64";
  } else if constexpr (std::is_same_v<T, MoRef>) {
    return "types.ManagedObjectReference";
  } else if constexpr (std::is_same_v<T, std::shared_ptr<ReferenceList>>) {
    return "*entity.ReferenceList";
  } else if constexpr (IsVector<T>::value) {
    return "[]" + NameOf<typename T::value_type>();
  } else {
    return typeid(T).name();
  }
}

struct Ops {
  std::type_index type;
  std::string (*name)();
  Json (*json)(const void*);
};

template <class T>
const Ops* OpsFor() {
  static const Ops ops{std::type_index(typeid(T)), &NameOf<T>,
                       [](const void* p) { return ToJSON(*static_cast<const T*>(p)); }};
  return &ops;
}
}  // namespace value_detail

class Value {
 public:
  Value() = default;
  Value(bool b) : Value(Of(b)) {}                               // NOLINT
  Value(const char* s) : Value(Of(std::string(s))) {}           // NOLINT
  Value(std::string s) : Value(Of(std::move(s))) {}             // NOLINT
  Value(std::int64_t n) : Value(Of(n)) {}                       // NOLINT
  Value(EntityPtr e) : Value(Of(std::move(e))) {}               // NOLINT
  Value(std::shared_ptr<ReferenceList> l) : Value(Of(std::move(l))) {}  // NOLINT
  // A value as the manager sent it (its wire type kept).
  Value(sdk::dravon::AnyValue v) : any_(std::move(v)) {}  // NOLINT

  // Any value kept with its own type (records of the SDK, references, lists).
  template <class T>
  static Value Of(T v) {
    Value out;
    out.p_ = std::make_shared<const T>(std::move(v));
    out.ops_ = value_detail::OpsFor<T>();
    return out;
  }
  // A record already held by a shared pointer (no copy).
  template <class T>
  static Value Shared(std::shared_ptr<const T> p) {
    Value out;
    if (!p) return out;
    out.p_ = std::move(p);
    out.ops_ = value_detail::OpsFor<T>();
    return out;
  }

  // The payload when it is exactly a T; null otherwise.
  template <class T>
  const T* As() const {
    if (ops_ == nullptr) return any_.As<T>();
    if (ops_->type != std::type_index(typeid(T))) return nullptr;
    return static_cast<const T*>(p_.get());
  }
  template <class T>
  bool Is() const { return As<T>() != nullptr; }

  bool IsSet() const { return ops_ != nullptr || any_.IsSet(); }
  // The manager's value, when this is one.
  const sdk::dravon::AnyValue& Any() const { return any_; }
  // The entity this value holds, or null.
  EntityPtr Entity() const;
  // The reference list this value holds, or null.
  std::shared_ptr<ReferenceList> List() const;
  // %T of the payload; "<nil>" when unset.
  std::string TypeName() const {
    if (ops_) return ops_->name();
    return any_.IsSet() ? any_.TypeName() : "<nil>";
  }
  // The JSON form; entities and lists of them are written as references.
  Json ToJSON() const;

 private:
  std::shared_ptr<const void> p_;
  const value_detail::Ops* ops_ = nullptr;
  sdk::dravon::AnyValue any_;
};

// One property change as the entity model applies it.
struct PropertyChange {
  std::string Name;  // the property path
  std::string Op;    // "add", "remove", "assign", "indirectRemove"
  Value Val;         // unset when the property became unset
};

}  // namespace si::entity
