// A value of the manager's SOAP interface whose type is only known at run time: the
// `val` of a property change or of a dynamic property, a task's result, a port
// setting's VLAN. It keeps the wire type name (its `xsi:type`) beside the decoded
// value, so a reader can accept a value only when it has the type it expects:
//
//   const sdk::dravon::AnyValue& v = change.Val;
//   if (auto* s = v.As<sdk::dravon::VirtualMachineSummary>()) use(s->Runtime.PowerState);
//   else if (auto* name = v.As<std::string>()) use(*name);
//
// What a wire type decodes to (As<T> succeeds for exactly this T):
//   xsd:string, xsd:dateTime, xsd:anyURI   std::string
//   xsd:int / xsd:long / xsd:short / xsd:byte   std::int32_t / std::int64_t / std::int16_t / std::int8_t
//   xsd:boolean / xsd:double / xsd:float   bool / double / float
//   ManagedObjectReference                 ManagedObjectReference
//   ArrayOfManagedObjectReference          std::vector<ManagedObjectReference>
//   ArrayOfString / ArrayOfInt / ArrayOfLong   std::vector<std::string> / <std::int32_t> / <std::int64_t>
//   NAME (a record of types.h)             the record NAME
//   ArrayOfNAME                            std::vector<NAME>
// A value of an unknown type, or one whose text does not parse as its type (a
// number out of range, "maybe" for a boolean), keeps its type name but holds
// nothing: Valid() is false and every As<T> gives null. Decoding never fails.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/format.h"

namespace sdk::dravon {

class AnyValue {
 public:
  // Unset: the property has no value (a change without `val`).
  AnyValue() = default;

  // A value of C++ type T under the wire type name `type_name`.
  template <class T>
  static AnyValue Of(std::string type_name, T value) {
    return Of(std::make_shared<const std::string>(std::move(type_name)), std::move(value));
  }
  // The same with a type name shared by many values (the decoder's, one per wire type).
  template <class T>
  static AnyValue Of(std::shared_ptr<const std::string> type_name, T value) {
    AnyValue v;
    v.type_ = std::move(type_name);
    v.tag_ = &kTag<T>;
    v.data_ = std::make_shared<const T>(std::move(value));
    return v;
  }
  // A value of a type this SDK does not decode (or whose text was bad).
  static AnyValue Opaque(std::string type_name) {
    return Opaque(std::make_shared<const std::string>(std::move(type_name)));
  }
  static AnyValue Opaque(std::shared_ptr<const std::string> type_name) {
    AnyValue v;
    v.type_ = std::move(type_name);
    return v;
  }

  // False for the unset value.
  bool IsSet() const { return type_ && !type_->empty(); }
  // True when a decoded value is held.
  bool Valid() const { return data_ != nullptr; }
  // The wire type name: "xsd:string", "ManagedObjectReference", "ArrayOfGuestNicInfo",
  // "VirtualMachineSummary", ...; empty when unset.
  const std::string& TypeName() const { return type_ ? *type_ : Empty(); }

  // The held value when it is exactly a T, else null.
  template <class T>
  const T* As() const {
    return tag_ == &kTag<T> ? static_cast<const T*>(data_.get()) : nullptr;
  }

  // Identity of the held C++ type (null when nothing is held), comparable with TagOf<T>().
  const void* Tag() const { return tag_; }
  const void* Data() const { return data_.get(); }
  template <class T>
  static const void* TagOf() {
    return &kTag<T>;
  }

 private:
  template <class T>
  static constexpr char kTag = 0;

  static const std::string& Empty() {
    static const std::string empty;
    return empty;
  }

  std::shared_ptr<const std::string> type_;
  const void* tag_ = nullptr;
  std::shared_ptr<const void> data_;
};

}  // namespace sdk::dravon

// %v prints the held value as its own type prints ("<nil>" when unset, the type
// name in angle brackets when opaque); %T prints "dravon.AnyValue".
template <>
struct base::Formatter<sdk::dravon::AnyValue> {
  static void Format(std::string& out, const sdk::dravon::AnyValue& v, const FmtSpec& spec);
  static std::string TypeName() { return "dravon.AnyValue"; }
};
