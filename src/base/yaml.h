// YAML for described records (base/record.h), through yaml-cpp (link yaml-cpp to
// use it). The same description as JSON: public fields in declaration order under
// their yaml tag names (the field's name in lower case when the tag gives none,
// as Go's YAML writers do), "-" left out, ",omitempty" as in JSON; embedded
// records without a tag name are inlined; types with a text form are strings; an
// empty list or map is written in flow form ([] or {}).
//
//   std::string text = base::yaml::Marshal(record);
//   if (auto err = base::yaml::Unmarshal(text, record)) return err;
//
// Unmarshal reads a mapping into a record (unknown keys ignored, missing ones left
// as they were); a value of the wrong shape fails with "yaml: cannot unmarshal
// KEY into TYPE".
#pragma once

#include <yaml-cpp/yaml.h>

#include <cctype>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "base/json.h"
#include "base/record.h"
#include "base/text_codec.h"

namespace base::yaml {

namespace detail {

using json::detail::IsEmptyValue;
using json::detail::IsMap;
using json::detail::IsOptional;
using json::detail::IsSmartPtr;
using json::detail::IsVector;

// Lower-cases byte by byte, so "UserName" becomes "username"; the cast to unsigned char keeps
// std::tolower defined for bytes above 127.
inline std::string DefaultName(std::string_view field) {
  std::string s(field);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

template <class T>
YAML::Node Encode(const T& v);
template <Record T>
void EncodeFields(YAML::Node& map, const T& v);

template <Record T, std::size_t I>
void EncodeField(YAML::Node& map, const T& v) {
  static constexpr auto desc = std::get<I>(T::Fields());
  using M = typename decltype(desc)::Member;
  static constexpr TagInfo tag = ParseTag(desc.tags.yaml, desc.name);
  // True only when the text before the first comma of the yaml tag is non-empty: a tag
  // ",omitempty" gives false, so the key falls back to DefaultName; with no comma, find returns
  // npos and the whole tag is taken.
  static constexpr bool named = !desc.tags.yaml.substr(0, desc.tags.yaml.find(',')).empty();
  const M& field = v.*desc.ptr;
  if constexpr (tag.skip) {
    return;
  } else if constexpr (Record<M> && desc.embedded && !named) {
    EncodeFields(map, field);
  } else if constexpr (desc.Public()) {
    if (tag.omitempty && IsEmptyValue(field)) return;
    // Must build the key exactly as DecodeField does, or a marshalled record would not read back.
    map[named ? std::string(tag.name) : DefaultName(desc.name)] = Encode(field);
  }
}

template <Record T>
void EncodeFields(YAML::Node& map, const T& v) {
  // The fold calls EncodeField for indices 0..N-1 in order, which keeps the declaration order of
  // the fields in the output mapping.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (EncodeField<T, I>(map, v), ...);
  }(std::make_index_sequence<FieldCount<T>()>());
}

template <class T>
YAML::Node Encode(const T& v) {
  // Tested before Record, so a record that has a text form is written as one string rather than as
  // a mapping.
  if constexpr (TextMarshaler<T>) {
    return YAML::Node(MarshalText(v));
  } else if constexpr (Record<T>) {
    YAML::Node map(YAML::NodeType::Map);
    EncodeFields(map, v);
    // A record whose fields were all skipped or omitted is emitted as {} instead of an empty
    // block.
    if (map.size() == 0) map.SetStyle(YAML::EmitterStyle::Flow);
    return map;
  } else if constexpr (std::is_same_v<T, Dynamic>) {
    // A Dynamic value is dumped to JSON text and loaded back as a YAML node.
    return YAML::Load(json::Dump(v));  // JSON is YAML
  } else if constexpr (IsVector<T>::value) {
    YAML::Node seq(YAML::NodeType::Sequence);
    for (const auto& e : v) seq.push_back(Encode(e));
    if (v.empty()) seq.SetStyle(YAML::EmitterStyle::Flow);
    return seq;
  } else if constexpr (IsMap<T>::value) {
    YAML::Node map(YAML::NodeType::Map);
    for (const auto& [k, e] : v) map[json::detail::MapKeyText(k)] = Encode(e);
    if (v.empty()) map.SetStyle(YAML::EmitterStyle::Flow);
    return map;
  } else if constexpr (IsOptional<T>::value || IsSmartPtr<T>::value) {
    // An empty optional or a null pointer becomes a YAML null; otherwise the pointee is encoded in
    // its place.
    return v ? Encode(*v) : YAML::Node(YAML::NodeType::Null);
  } else if constexpr (std::is_enum_v<T>) {
    // Enums are written as their underlying integer, not by name.
    return YAML::Node(static_cast<std::underlying_type_t<T>>(v));
  } else {
    return YAML::Node(v);
  }
}

// Collects decode failures while decoding goes on through the remaining fields.
struct Ctx {
  Error first;
  void Fail(std::string_view key, std::string_view type) {
    // Only the first failure is kept; later ones are dropped.
    if (!first) first = Errorf("yaml: cannot unmarshal %s into %s", key, type);
  }
};

template <class T>
void Decode(const YAML::Node& n, T& v, std::string_view key, Ctx& c);

template <Record T>
void DecodeFields(const YAML::Node& map, T& v, Ctx& c);

template <Record T, std::size_t I>
void DecodeField(const YAML::Node& map, T& v, Ctx& c) {
  static constexpr auto desc = std::get<I>(T::Fields());
  using M = typename decltype(desc)::Member;
  static constexpr TagInfo tag = ParseTag(desc.tags.yaml, desc.name);
  static constexpr bool named = !desc.tags.yaml.substr(0, desc.tags.yaml.find(',')).empty();
  M& field = v.*desc.ptr;
  if constexpr (tag.skip) {
    return;
  } else if constexpr (Record<M> && desc.embedded && !named) {
    DecodeFields(map, field, c);
  } else if constexpr (desc.Public()) {
    std::string key = named ? std::string(tag.name) : DefaultName(desc.name);
    // A key absent from the mapping gives a node that tests false, so the field keeps its old
    // value.
    if (YAML::Node child = map[key]) Decode(child, field, key, c);
  }
}

template <Record T>
void DecodeFields(const YAML::Node& map, T& v, Ctx& c) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (DecodeField<T, I>(map, v, c), ...);
  }(std::make_index_sequence<FieldCount<T>()>());
}

template <class T>
void Decode(const YAML::Node& n, T& v, std::string_view key, Ctx& c) {
  // A null value resets an optional or pointer and leaves every other type unchanged.
  if (n.IsNull()) {
    if constexpr (IsOptional<T>::value || IsSmartPtr<T>::value) v.reset();
    return;
  }
  if constexpr (TextMarshaler<T>) {
    if (!n.IsScalar()) return c.Fail(key, json::detail::GoTypeName<T>());
    // A text-form parse error is stored only when no earlier failure was recorded.
    if (Error e = UnmarshalText(n.Scalar(), v); e && !c.first) c.first = e;
  } else if constexpr (Record<T>) {
    if (!n.IsMap()) return c.Fail(key, json::detail::GoTypeName<T>());
    DecodeFields(n, v, c);
  } else if constexpr (std::is_same_v<T, Dynamic>) {
    YAML::Emitter out;
    // The node is written again in flow form with double-quoted scalars and then parsed as JSON; a
    // parse failure reports the key as not fitting "interface {}".
    out << YAML::DoubleQuoted << YAML::Flow << n;
    auto parsed = json::Parse(out.c_str());
    if (parsed) v = std::move(*parsed);
    else c.Fail(key, "interface {}");
  } else if constexpr (IsVector<T>::value) {
    if (!n.IsSequence()) return c.Fail(key, "[]" + std::string(key));
    // The vector is resized to the sequence length with default elements before each is decoded,
    // so earlier contents are discarded.
    v.assign(n.size(), typename T::value_type{});
    for (std::size_t i = 0; i < n.size(); ++i) Decode(n[i], v[i], key, c);
  } else if constexpr (IsMap<T>::value) {
    if (!n.IsMap()) return c.Fail(key, "map");
    // Entries are merged into the existing map; a key that cannot convert stops the loop, and
    // entries already decoded stay.
    for (const auto& kv : n) {
      typename T::key_type k{};
      if (!YAML::convert<typename T::key_type>::decode(kv.first, k)) return c.Fail(key, "map key");
      Decode(kv.second, v[k], key, c);
    }
  } else if constexpr (IsOptional<T>::value || IsSmartPtr<T>::value) {
    // Storage is created only when empty, so an existing value is decoded into in place.
    if (!v) {
      if constexpr (IsOptional<T>::value) v.emplace();
      else v.reset(new typename json::detail::ElementOf<T>::type());
    }
    Decode(n, *v, key, c);
  } else if constexpr (std::is_enum_v<T>) {
    // Enums are read through their underlying integer and cast back without a range check.
    std::underlying_type_t<T> u{};
    Decode(n, u, key, c);
    v = static_cast<T>(u);
  } else {
    if (!n.IsScalar() || !YAML::convert<T>::decode(n, v)) c.Fail(key, json::detail::GoTypeName<T>());
  }
}

}  // namespace detail

template <class T>
std::string Marshal(const T& v) {
  YAML::Emitter out;
  out << detail::Encode(v);
  // A trailing newline is appended to the emitter's text.
  return std::string(out.c_str()) + "\n";
}

template <class T>
Error Unmarshal(std::string_view text, T& v) {
  YAML::Node root;
  try {
    // yaml-cpp reports syntax errors by throwing; they are returned as "yaml: ..." errors.
    root = YAML::Load(std::string(text));
  } catch (const std::exception& e) {
    return Errorf("yaml: %s", std::string(e.what()));
  }
  detail::Ctx c;
  try {
    // "document" is the key named in errors about the top-level value.
    detail::Decode(root, v, "document", c);
  } catch (const std::exception& e) {
    return Errorf("yaml: %s", std::string(e.what()));
  }
  // The first decode failure, or an empty error; v may already be partly filled when a failure is
  // returned.
  return c.first;
}

}  // namespace base::yaml
