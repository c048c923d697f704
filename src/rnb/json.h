// JSON for the manager's REST records, with the decoding rules of the manager's
// own clients: a member fills the field whose key matches exactly or, failing
// that, regardless of letter case; unknown members are ignored; missing ones leave
// the field as it was; null leaves a scalar or record alone and empties a list; a
// member of the wrong type is an error ("json: cannot unmarshal string into Go
// struct field ContentLibraryItem.value.size of type int64"), while the other
// members are still decoded.
//
// A record takes part by declaring its members once:
//   static constexpr std::string_view kTypeName = "rnb.ContentLibrary";
//   template <class S, class F> static void Members(S& s, F&& f) {
//     f("ID", "id", s.ID); f("Name", "name", s.Name);
//   }
//   RNB_VISIT_FIELDS   // VisitFields for "%+v" from the same list
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

#define RNB_VISIT_FIELDS                                                          \
  template <class F>                                                              \
  void VisitFields(F&& f) const {                                                 \
    Members(*this, [&](std::string_view name, std::string_view, const auto& v) { \
      f(name, v);                                                                 \
    });                                                                           \
  }

namespace rnb::json {

using Doc = nlohmann::ordered_json;

template <class T>
concept Record = requires(T& t) {
  { T::kTypeName } -> std::convertible_to<std::string_view>;
  T::Members(t, [](std::string_view, std::string_view, auto&) {});
};

// Parses a whole reply body; syntax errors read "unexpected end of JSON input" or
// "invalid character 'x' looking for beginning of value". Invalid UTF-8 inside a
// string reads as U+FFFD (one per bad byte), as the manager's other clients read
// it. A number that is not a whole number within 64 bits is kept as its literal
// (a binary value of subtype kNumberLiteral) so that errors can quote it.
base::Result<Doc> Parse(std::string_view body);
inline constexpr std::uint64_t kNumberLiteral = 0x4e;
inline bool IsNumberLiteral(const Doc& v) {
  return v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == kNumberLiteral;
}
// Compact JSON text with "<", ">", "&", U+2028 and U+2029 escaped and invalid UTF-8
// replaced, so the bytes on the wire are those of the manager's other clients.
std::string Dump(const Doc& doc);
// Whether two keys are equal regardless of ASCII letter case.
bool EqualFold(std::string_view a, std::string_view b);

namespace detail {

struct Ctx {
  std::string struct_name;          // innermost record being filled (bare name)
  std::vector<std::string> fields;  // JSON keys from the top record down
  base::Error first;

  void Fail(std::string_view what, const std::string& type);
};

std::string_view KindOf(const Doc& v);

template <class T> struct IsVector : std::false_type {};
template <class T> struct IsVector<std::vector<T>> : std::true_type {};
template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
std::string GoType() {
  if constexpr (std::is_same_v<T, std::string>) return "string";
  else if constexpr (std::is_same_v<T, bool>) return "bool";
  else if constexpr (std::is_same_v<T, std::int64_t>) return "int64";
  else if constexpr (Record<T>) return std::string(T::kTypeName);
  else if constexpr (IsOptional<T>::value) return "*" + GoType<typename T::value_type>();
  else return "[]" + GoType<typename T::value_type>();
}

// Strings are moved out of the document.
void DecodeScalar(Doc& v, std::string& out, Ctx& c);
void DecodeScalar(Doc& v, bool& out, Ctx& c);
void DecodeScalar(Doc& v, std::int64_t& out, Ctx& c);

template <class T>
void DecodeValue(Doc& v, T& out, Ctx& c);

template <Record R>
void DecodeRecord(Doc& obj, R& rec, Ctx& c) {
  std::string_view type = R::kTypeName;
  std::string bare(type.substr(type.find('.') + 1));
  for (auto& [key, val] : obj.items()) {
    bool done = false;
    auto fill = [&](bool exact) {
      R::Members(rec, [&](std::string_view, std::string_view k, auto& field) {
        if (done || !(exact ? k == key : EqualFold(k, key))) return;
        done = true;
        std::string saved = c.struct_name;
        c.struct_name = bare;
        c.fields.emplace_back(k);
        DecodeValue(val, field, c);
        c.fields.pop_back();
        c.struct_name = saved;
      });
    };
    fill(true);
    if (!done) fill(false);
  }
}

template <class T>
void DecodeValue(Doc& v, T& out, Ctx& c) {
  if constexpr (Record<T>) {
    if (v.is_null()) return;
    if (!v.is_object()) return c.Fail(KindOf(v), GoType<T>());
    DecodeRecord(v, out, c);
  } else if constexpr (IsOptional<T>::value) {
    if (v.is_null()) {
      out.reset();
      return;
    }
    if (!out) out.emplace();
    DecodeValue(v, *out, c);
  } else if constexpr (IsVector<T>::value) {
    if (v.is_null()) {
      out.clear();
      return;
    }
    if (!v.is_array()) return c.Fail(KindOf(v), GoType<T>());
    out.assign(v.size(), typename T::value_type{});
    for (std::size_t i = 0; i < v.size(); ++i) DecodeValue(v[i], out[i], c);
  } else {
    DecodeScalar(v, out, c);
  }
}

template <class T>
Doc EncodeValue(const T& v) {
  if constexpr (Record<T>) {
    Doc obj = Doc::object();
    T::Members(v, [&](std::string_view, std::string_view key, const auto& field) {
      obj[std::string(key)] = EncodeValue(field);
    });
    return obj;
  } else if constexpr (IsOptional<T>::value) {
    return v ? EncodeValue(*v) : Doc(nullptr);
  } else if constexpr (IsVector<T>::value) {
    Doc arr = Doc::array();  // an empty list is written as [], never null
    for (const auto& e : v) arr.push_back(EncodeValue(e));
    return arr;
  } else {
    return Doc(v);
  }
}

}  // namespace detail

// Decodes a parsed document into a record; see the rules at the top. The strings
// of doc are moved into the record.
template <class T>
base::Error Decode(Doc& doc, T& out) {
  detail::Ctx c;
  detail::DecodeValue(doc, out, c);
  return c.first;
}

// Parse, then Decode.
template <class T>
base::Error Unmarshal(std::string_view body, T& out) {
  auto doc = Parse(body);
  if (!doc) return doc.error();
  return Decode(*doc, out);
}

// The record as a JSON object, keys in declaration order.
template <class T>
std::string Marshal(const T& v) {
  return Dump(detail::EncodeValue(v));
}

}  // namespace rnb::json
