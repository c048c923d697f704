// The library's one JSON codec, with the rules of Go's encoding/json so that our
// bytes and our errors are those the managers' other clients see.
//
//   std::string body = base::json::Marshal(request);
//   if (auto err = base::json::Unmarshal(reply_text, reply)) return err;
//   auto doc = base::json::Parse(text);          // base::Result<base::Dynamic>
//   std::string text = base::json::Dump(*doc);
//
// Writing (Marshal, Dump), compact, no trailing line feed:
//  * records (base/record.h): public fields in declaration order under their json
//    tag names; "-" leaves a field out; ",omitempty" leaves out false, 0, "",
//    empty lists and maps, null pointers and null dynamic values (records never);
//    ",string" writes a number or truth value inside a string. A type with
//    `bool IsZero() const` is empty when that says so. An embedded record
//    without a tag name has its fields inlined at its place (a shallower field
//    hides a deeper one of the same name; equal ones at one depth hide each other,
//    unless exactly one has a tag name); behind a null pointer it adds nothing.
//  * maps with their keys sorted as texts (integer keys too: "10" before "9").
//  * an empty list or map is written as [] or {} (a C++ container has no null).
//  * std::optional, std::shared_ptr and std::unique_ptr are Go pointers: null or
//    the value. std::vector<std::uint8_t> is Go's []byte: standard Base64 text.
//  * texts: "<", ">", "&", U+2028 and U+2029 are written as \u003c, \u003e,
//    \u0026, \u2028, \u2029; other control characters as \n, \r, \t, \b, \f or
//    \u00XX; each byte that is not UTF-8 as \ufffd.
//  * numbers: integers in decimal; floating point in the shortest form that reads
//    back exactly, plain below 1e21 and from 1e-6 (3, 6.7, 0.000001), else with an
//    exponent (1e+21, 1e-7). NaN and infinities, which Go refuses, are written as
//    null.
//  * types with a text form (base/text_codec.h) as strings; types with
//    ToJSON/FromJSON as what ToJSON returns; base::Dynamic as it is (object keys
//    sorted).
//
// Reading (Unmarshal, Parse): the whole input is checked first, so a syntax error
// leaves the target untouched; its text is Go's ("unexpected end of JSON input",
// "invalid character 'x' looking for beginning of value", ...). Then:
//  * a member fills the field whose name matches exactly, else one that matches
//    regardless of ASCII letter case; unknown members are ignored; missing ones
//    leave the field as it was.
//  * null leaves scalars, records and arrays alone, empties lists and maps and
//    resets pointers and dynamic values.
//  * a member of the wrong type is reported ("json: cannot unmarshal string into
//    Go struct field ContentLibraryItem.value.size of type int64": the innermost
//    record's name, then the member names from the top) while the other members
//    are still decoded; the first such error is returned.
//  * maps are added to, not replaced; lists and arrays are overwritten (extra
//    array elements dropped, missing ones zeroed).
//  * into a dynamic value: objects, arrays, texts, truth values, null, and numbers
//    as 64-bit integers when whole and in range, else as doubles.
//  * texts: each invalid UTF-8 byte and each lone surrogate escape reads as U+FFFD.
//  * nesting deeper than 10000 is refused ("invalid character '[' exceeded max
//    depth").
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "base/dynamic.h"
#include "base/error.h"
#include "base/format.h"
#include "base/record.h"
#include "base/rfc3339.h"
#include "base/text_codec.h"

namespace base::json {

// Kinds of the errors of this codec.
inline constexpr std::string_view kSyntaxError = "json.SyntaxError";
inline constexpr std::string_view kUnmarshalTypeError = "json.UnmarshalTypeError";
inline bool IsSyntaxError(const Error& err) { return IsKind(err, kSyntaxError); }
inline bool IsUnmarshalTypeError(const Error& err) { return IsKind(err, kUnmarshalTypeError); }

// Checks that text is one JSON value (with white space around it); Go's syntax
// error texts, kind kSyntaxError.
Error Validate(std::string_view text);

// Whether two keys are equal regardless of ASCII letter case.
bool EqualFold(std::string_view a, std::string_view b);

namespace detail {

// ---- writing ----------------------------------------------------------------

void AppendString(std::string& out, std::string_view s);
void AppendInt(std::string& out, std::int64_t v);
void AppendUint(std::string& out, std::uint64_t v);
void AppendFloat(std::string& out, double v, bool is_float32);
void AppendDynamic(std::string& out, const Dynamic& v);
void AppendBase64(std::string& out, const std::vector<std::uint8_t>& bytes);

// ---- reading (over text already validated) ---------------------------------

class Decoder {
 public:
  explicit Decoder(std::string_view in) : in_(in) {}

  // The first character of the next value, after white space.
  char Peek() {
    SkipSpace();
    return pos_ < in_.size() ? in_[pos_] : '\0';
  }
  // Skips the next value whole.
  void Skip();
  // Consumes "null" when it is next.
  bool TryNull() {
    if (Peek() == 'n') {
      pos_ += 4;
      return true;
    }
    return false;
  }
  bool ReadBool() {
    bool v = in_[pos_] == 't';
    pos_ += v ? 4 : 5;
    return v;
  }
  // Reads the string that starts here; invalid UTF-8 and lone surrogates become
  // U+FFFD.
  void ReadString(std::string& out);
  // The number literal that starts here.
  std::string_view ReadNumber();
  // Object members: call BeginObject once, then NextKey until it returns false.
  void BeginObject() { ++pos_; first_ = true; }
  bool NextKey(std::string& key);
  void BeginArray() { ++pos_; first_ = true; }
  bool NextElement();
  // Any value as a dynamic value; ReadScalar for a text, boolean, null or number.
  Dynamic ReadDynamic();
  Dynamic ReadScalar();

  // The kind of the next value as Go's type errors name it.
  std::string_view KindWord();
  // Records a type error (the first one wins) and skips the value.
  void TypeError(std::string_view what, std::string_view type);
  void TypeErrorSkip(std::string_view type) {
    TypeError(KindWord(), type);
    Skip();
  }
  void SaveError(Error err) {
    if (!first_error_) first_error_ = std::move(err);
  }
  Error TakeError() { return std::move(first_error_); }

  // Error context: the innermost record's bare name and the member path.
  std::string_view struct_name;
  std::vector<std::string_view> fields;

 private:
  void SkipSpace() {
    while (pos_ < in_.size() && (in_[pos_] == ' ' || in_[pos_] == '\t' || in_[pos_] == '\n' || in_[pos_] == '\r')) {
      ++pos_;
    }
  }
  std::string_view in_;
  std::size_t pos_ = 0;
  bool first_ = false;
  Error first_error_;
};

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsStdArray : std::false_type {};
template <class T, std::size_t N>
struct IsStdArray<std::array<T, N>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsSmartPtr : std::false_type {};
template <class T>
struct IsSmartPtr<std::shared_ptr<T>> : std::true_type {};
template <class T, class D>
struct IsSmartPtr<std::unique_ptr<T, D>> : std::true_type {};

template <class T>
struct ElementOf {
  using type = typename T::value_type;
};
template <class T, class D>
struct ElementOf<std::unique_ptr<T, D>> {
  using type = T;
};
template <class T>
struct ElementOf<std::shared_ptr<T>> {
  using type = T;
};

template <class T>
concept Formattable = requires { Formatter<T>::TypeName(); };

// Go's name of T in type errors.
template <class T>
std::string GoTypeName() {
  if constexpr (Formattable<T>) {
    return Formatter<T>::TypeName();
  } else if constexpr (IsOptional<T>::value || IsSmartPtr<T>::value) {
    return "*" + GoTypeName<typename ElementOf<T>::type>();
  } else if constexpr (IsVector<T>::value) {
    return "[]" + GoTypeName<typename T::value_type>();
  } else if constexpr (std::is_enum_v<T>) {
    return GoTypeName<std::underlying_type_t<T>>();
  } else {
    return "value";
  }
}

template <class T>
bool IsEmptyValue(const T& v);
template <class T>
void EncodeValue(std::string& out, const T& v);
template <class T>
void DecodeValue(Decoder& d, T& v);

// ---- record layout: the flattened field list of a record type -----------------

// Steps from a record to one of its embedded records: returns the embedded record,
// or null when it sits behind a null pointer and `alloc` is false.
using Hop = void* (*)(void* obj, bool alloc);

struct FieldEntry {
  std::string name;    // key
  std::string quoted;  // "\"key\":" as written
  TagInfo tag;
  int depth = 0;
  bool tagged = false;
  std::vector<Hop> hops;
  std::string_view owner;  // bare name of the record that declares the field
  void (*encode)(std::string& out, const void* obj, const TagInfo& tag) = nullptr;
  bool (*empty)(const void* obj) = nullptr;
  void (*decode)(Decoder& d, void* obj, const TagInfo& tag) = nullptr;
};

struct RecordLayout {
  std::vector<FieldEntry> fields;
  std::string_view bare_name;
};

std::string_view BareName(std::string_view type_name);
// Applies Go's hiding rules to a raw list (in declaration order).
void Dominate(std::vector<FieldEntry>& fields);
// Index of the field for a member key: exact match first, then case-insensitive;
// -1 when none.
int FindField(const RecordLayout& layout, std::string_view key);

template <class T>
bool ScalarEmpty(const void* obj) {
  return IsEmptyValue(*static_cast<const T*>(obj));
}

template <class M>
constexpr bool kQuotable = std::is_arithmetic_v<M> && !std::is_same_v<M, char>;

template <class T, std::size_t I>
void EncodeField(std::string& out, const void* obj, const TagInfo& tag) {
  constexpr auto desc = std::get<I>(T::Fields());
  const auto& m = static_cast<const T*>(obj)->*desc.ptr;
  using M = std::remove_cvref_t<decltype(m)>;
  if constexpr (kQuotable<M>) {
    if (tag.as_string) {
      std::string inner;
      EncodeValue(inner, m);
      out += '"';
      out += inner;
      out += '"';
      return;
    }
  }
  EncodeValue(out, m);
}

template <class T, std::size_t I>
bool EmptyField(const void* obj) {
  constexpr auto desc = std::get<I>(T::Fields());
  return IsEmptyValue(static_cast<const T*>(obj)->*desc.ptr);
}

template <class T, std::size_t I>
void DecodeField(Decoder& d, void* obj, const TagInfo& tag) {
  constexpr auto desc = std::get<I>(T::Fields());
  auto& m = static_cast<T*>(obj)->*desc.ptr;
  using M = std::remove_cvref_t<decltype(m)>;
  if constexpr (kQuotable<M>) {
    if (tag.as_string && d.Peek() == '"') {
      std::string inner;
      d.ReadString(inner);
      if (Validate(inner)) {
        d.TypeError("string", GoTypeName<M>());
        return;
      }
      Decoder sub(inner);
      sub.struct_name = d.struct_name;
      sub.fields = d.fields;
      DecodeValue(sub, m);
      if (Error e = sub.TakeError()) d.SaveError(std::move(e));
      return;
    }
  }
  DecodeValue(d, m);
}

template <class T, std::size_t I>
void* EnterEmbedded(void* obj, bool alloc) {
  constexpr auto desc = std::get<I>(T::Fields());
  auto& m = static_cast<T*>(obj)->*desc.ptr;
  using M = std::remove_cvref_t<decltype(m)>;
  if constexpr (base::Record<M>) {
    return &m;
  } else if constexpr (IsSmartPtr<M>::value) {
    if (!m) {
      if (!alloc) return nullptr;
      m.reset(new typename ElementOf<M>::type());
    }
    return m.get();
  } else if constexpr (IsOptional<M>::value) {
    if (!m) {
      if (!alloc) return nullptr;
      m.emplace();
    }
    return &*m;
  } else {
    return nullptr;
  }
}

template <class M>
struct EmbeddedRecord {
  using type = void;
};
template <base::Record M>
struct EmbeddedRecord<M> {
  using type = M;
};
template <class M>
  requires(IsSmartPtr<M>::value || IsOptional<M>::value)
struct EmbeddedRecord<M> {
  using type = std::conditional_t<base::Record<typename ElementOf<M>::type>, typename ElementOf<M>::type, void>;
};

template <class T>
void CollectFields(std::vector<FieldEntry>& out, int depth, const std::vector<Hop>& hops);

template <class T, std::size_t I>
void CollectOne(std::vector<FieldEntry>& out, int depth, const std::vector<Hop>& hops) {
  static constexpr auto desc = std::get<I>(T::Fields());
  using M = typename decltype(desc)::Member;
  // Left-out and non-public fields are decided here, so their member types need
  // no JSON form at all.
  static constexpr TagInfo tag = ParseTag(desc.tags.json, desc.name);
  static constexpr bool tagged = !desc.tags.json.substr(0, desc.tags.json.find(',')).empty();
  if constexpr (tag.skip) {
    return;
  } else if constexpr (!std::is_void_v<typename EmbeddedRecord<M>::type> && desc.embedded && !tagged) {
    if (depth >= 16) return;  // a record that embeds itself through pointers
    std::vector<Hop> deeper = hops;
    deeper.push_back(&EnterEmbedded<T, I>);
    CollectFields<typename EmbeddedRecord<M>::type>(out, depth + 1, deeper);
  } else if constexpr (desc.Public()) {
    FieldEntry f;
    f.name = std::string(tag.name);
    AppendString(f.quoted, f.name);
    f.quoted += ':';
    f.tag = tag;
    f.tag.name = {};
    f.depth = depth;
    f.tagged = tagged;
    f.hops = hops;
    f.owner = BareName(T::kTypeName);
    f.encode = &EncodeField<T, I>;
    f.empty = &EmptyField<T, I>;
    f.decode = &DecodeField<T, I>;
    out.push_back(std::move(f));
  }
}

template <class T>
void CollectFields(std::vector<FieldEntry>& out, int depth, const std::vector<Hop>& hops) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (CollectOne<T, I>(out, depth, hops), ...);
  }(std::make_index_sequence<FieldCount<T>()>());
}

template <base::Record T>
const RecordLayout& LayoutOf() {
  static const RecordLayout layout = [] {
    RecordLayout l;
    CollectFields<T>(l.fields, 0, {});
    Dominate(l.fields);
    l.bare_name = BareName(T::kTypeName);
    return l;
  }();
  return layout;
}

// Follows the hops of a field from the outer record; null when one is null and
// `alloc` is false.
inline void* Reach(void* obj, const FieldEntry& f, bool alloc) {
  for (Hop h : f.hops) {
    obj = h(obj, alloc);
    if (obj == nullptr) return nullptr;
  }
  return obj;
}

template <base::Record T>
void EncodeRecord(std::string& out, const T& v) {
  const RecordLayout& layout = LayoutOf<T>();
  out += '{';
  bool first = true;
  for (const FieldEntry& f : layout.fields) {
    const void* obj = Reach(const_cast<T*>(&v), f, false);
    if (obj == nullptr) continue;
    if (f.tag.omitempty && f.empty(obj)) continue;
    if (!first) out += ',';
    first = false;
    out += f.quoted;
    f.encode(out, obj, f.tag);
  }
  out += '}';
}

template <base::Record T>
void DecodeRecord(Decoder& d, T& v) {
  const RecordLayout& layout = LayoutOf<T>();
  std::string key;
  d.BeginObject();
  while (d.NextKey(key)) {
    int i = FindField(layout, key);
    if (i < 0) {
      d.Skip();
      continue;
    }
    const FieldEntry& f = layout.fields[static_cast<std::size_t>(i)];
    void* obj = Reach(&v, f, true);
    std::string_view saved = d.struct_name;
    d.struct_name = f.owner;
    d.fields.push_back(f.name);
    f.decode(d, obj, f.tag);
    d.fields.pop_back();
    d.struct_name = saved;
  }
}

// ---- values -------------------------------------------------------------------

template <class T>
bool IsEmptyValue(const T& v) {
  if constexpr (requires { { v.IsZero() } -> std::same_as<bool>; }) {
    return v.IsZero();  // a type that says when it is empty (a digest with no bytes)
  } else if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == 0;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return v.empty();
  } else if constexpr (std::is_same_v<T, Dynamic>) {
    return v.is_null();
  } else if constexpr (IsVector<T>::value || IsMap<T>::value) {
    return v.empty();
  } else if constexpr (IsStdArray<T>::value) {
    return std::tuple_size_v<T> == 0;
  } else if constexpr (IsOptional<T>::value || IsSmartPtr<T>::value) {
    return !v;
  } else if constexpr (std::is_enum_v<T> && !TextMarshaler<T>) {
    return static_cast<std::underlying_type_t<T>>(v) == 0;
  } else {
    return false;
  }
}

template <class K>
std::string MapKeyText(const K& k) {
  if constexpr (std::is_same_v<K, std::string>) {
    return k;
  } else if constexpr (TextMarshaler<K>) {
    return MarshalText(k);
  } else {
    static_assert(std::is_integral_v<K>, "map keys are texts, integers or types with a text form");
    return std::to_string(k);
  }
}

template <class T>
void EncodeValue(std::string& out, const T& v) {
  if constexpr (std::is_same_v<T, Dynamic>) {
    AppendDynamic(out, v);
  } else if constexpr (JSONMarshaler<T>) {
    AppendDynamic(out, v.ToJSON());
  } else if constexpr (TextMarshaler<T>) {
    AppendString(out, MarshalText(v));
  } else if constexpr (base::Record<T>) {
    EncodeRecord(out, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_floating_point_v<T>) {
    AppendFloat(out, static_cast<double>(v), sizeof(T) == 4);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    AppendInt(out, static_cast<std::int64_t>(v));
  } else if constexpr (std::is_integral_v<T>) {
    AppendUint(out, static_cast<std::uint64_t>(v));
  } else if constexpr (std::is_enum_v<T>) {
    EncodeValue(out, static_cast<std::underlying_type_t<T>>(v));
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    AppendString(out, v);
  } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
    AppendBase64(out, v);
  } else if constexpr (IsVector<T>::value || IsStdArray<T>::value) {
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ',';
      first = false;
      EncodeValue(out, e);
    }
    out += ']';
  } else if constexpr (IsMap<T>::value) {
    using K = typename T::key_type;
    out += '{';
    bool first = true;
    if constexpr (std::is_same_v<K, std::string>) {
      for (const auto& [k, e] : v) {
        if (!first) out += ',';
        first = false;
        AppendString(out, k);
        out += ':';
        EncodeValue(out, e);
      }
    } else {
      std::vector<std::pair<std::string, const typename T::mapped_type*>> sorted;
      sorted.reserve(v.size());
      for (const auto& [k, e] : v) sorted.emplace_back(MapKeyText(k), &e);
      std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      for (const auto& [k, e] : sorted) {
        if (!first) out += ',';
        first = false;
        AppendString(out, k);
        out += ':';
        EncodeValue(out, *e);
      }
    }
    out += '}';
  } else if constexpr (IsOptional<T>::value || IsSmartPtr<T>::value) {
    if (!v) {
      out += "null";
    } else {
      EncodeValue(out, *v);
    }
  } else {
    static_assert(sizeof(T) == 0, "type has no JSON form");
  }
}

bool DecodeBase64(std::string_view text, std::vector<std::uint8_t>& out);

template <class T>
void DecodeInteger(Decoder& d, T& v) {
  char c = d.Peek();
  if (c != '-' && (c < '0' || c > '9')) return d.TypeErrorSkip(GoTypeName<T>());
  std::string_view lit = d.ReadNumber();
  T parsed{};
  auto [p, ec] = std::from_chars(lit.data(), lit.data() + lit.size(), parsed);
  if (ec != std::errc() || p != lit.data() + lit.size()) {
    d.TypeError("number " + std::string(lit), GoTypeName<T>());
    return;
  }
  v = parsed;
}

bool ParseFloat(std::string_view lit, double& out);

template <class K>
bool MapKeyFromText(Decoder& d, const std::string& text, K& key) {
  if constexpr (std::is_same_v<K, std::string>) {
    key = text;
    return true;
  } else if constexpr (TextMarshaler<K>) {
    if (Error e = UnmarshalText(text, key)) {
      d.SaveError(std::move(e));
      return false;
    }
    return true;
  } else {
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), key);
    if (ec != std::errc() || p != text.data() + text.size() || text.empty()) {
      d.TypeError("number " + text, GoTypeName<K>());
      return false;
    }
    return true;
  }
}

template <class T>
void DecodeValue(Decoder& d, T& v) {
  if constexpr (std::is_same_v<T, Dynamic>) {
    v = d.ReadDynamic();
  } else if constexpr (IsOptional<T>::value || IsSmartPtr<T>::value) {
    if (d.TryNull()) {
      v.reset();
      return;
    }
    if (!v) {
      if constexpr (IsOptional<T>::value) {
        v.emplace();
      } else {
        v.reset(new typename ElementOf<T>::type());
      }
    }
    DecodeValue(d, *v);
  } else if constexpr (JSONMarshaler<T>) {
    if (Error e = v.FromJSON(d.ReadDynamic())) d.SaveError(std::move(e));
  } else if constexpr (TextMarshaler<T>) {
    if (d.TryNull()) return;
    if (d.Peek() != '"') return d.TypeErrorSkip(GoTypeName<T>());
    std::string text;
    d.ReadString(text);
    if (Error e = UnmarshalText(text, v)) d.SaveError(std::move(e));
  } else {
    if (d.TryNull()) {
      if constexpr (IsVector<T>::value || IsMap<T>::value) v.clear();
      return;
    }
    char c = d.Peek();
    if constexpr (base::Record<T>) {
      if (c != '{') return d.TypeErrorSkip(GoTypeName<T>());
      DecodeRecord(d, v);
    } else if constexpr (std::is_same_v<T, bool>) {
      if (c != 't' && c != 'f') return d.TypeErrorSkip("bool");
      v = d.ReadBool();
    } else if constexpr (std::is_floating_point_v<T>) {
      if (c != '-' && (c < '0' || c > '9')) return d.TypeErrorSkip(GoTypeName<T>());
      std::string_view lit = d.ReadNumber();
      double parsed = 0;
      if (!ParseFloat(lit, parsed) ||
          (sizeof(T) == 4 && std::isfinite(parsed) && std::fabs(parsed) > std::numeric_limits<float>::max())) {
        d.TypeError("number " + std::string(lit), GoTypeName<T>());
        return;
      }
      v = static_cast<T>(parsed);
    } else if constexpr (std::is_integral_v<T>) {
      DecodeInteger(d, v);
    } else if constexpr (std::is_enum_v<T>) {
      std::underlying_type_t<T> u{};
      DecodeInteger(d, u);
      v = static_cast<T>(u);
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (c != '"') return d.TypeErrorSkip("string");
      d.ReadString(v);
    } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
      if (c != '"') return d.TypeErrorSkip("[]uint8");
      std::string text;
      d.ReadString(text);
      if (!DecodeBase64(text, v)) d.SaveError(Error("illegal base64 data in JSON text", std::string(kUnmarshalTypeError)));
    } else if constexpr (IsVector<T>::value) {
      if (c != '[') return d.TypeErrorSkip(GoTypeName<T>());
      v.clear();
      d.BeginArray();
      while (d.NextElement()) {
        v.emplace_back();
        DecodeValue(d, v.back());
      }
    } else if constexpr (IsStdArray<T>::value) {
      if (c != '[') return d.TypeErrorSkip(GoTypeName<T>());
      std::size_t i = 0;
      d.BeginArray();
      while (d.NextElement()) {
        if (i < v.size()) {
          DecodeValue(d, v[i]);
        } else {
          d.Skip();
        }
        ++i;
      }
      for (; i < v.size(); ++i) v[i] = typename T::value_type{};
    } else if constexpr (IsMap<T>::value) {
      if (c != '{') return d.TypeErrorSkip(GoTypeName<T>());
      std::string key_text;
      d.BeginObject();
      while (d.NextKey(key_text)) {
        typename T::key_type key{};
        if (!MapKeyFromText(d, key_text, key)) {
          d.Skip();
          continue;
        }
        typename T::mapped_type elem{};
        DecodeValue(d, elem);
        v.insert_or_assign(std::move(key), std::move(elem));
      }
    } else {
      static_assert(sizeof(T) == 0, "type has no JSON form");
    }
  }
}

}  // namespace detail

// The JSON text of v (see the rules at the top).
template <class T>
std::string Marshal(const T& v) {
  std::string out;
  detail::EncodeValue(out, v);
  return out;
}

// Decodes text into v (see the rules at the top). Returns the syntax error, or the
// first type error while the rest was still decoded.
template <class T>
Error Unmarshal(std::string_view text, T& v) {
  if (Error err = Validate(text)) return err;
  detail::Decoder d(text);
  detail::DecodeValue(d, v);
  return d.TakeError();
}

// Reads text as a dynamic value.
Result<Dynamic> Parse(std::string_view text);
// The JSON text of a dynamic value, with the writing rules above.
std::string Dump(const Dynamic& v);

}  // namespace base::json
