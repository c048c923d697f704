// The SOAP codec of the data objects of types.h, driven by their record
// descriptions: a field's XML name is its element name, ",attr" makes it an
// attribute, ",chardata" the element's text, ",omitempty" leaves a zero value out
// of a request, "-" leaves the field off the wire. Lists are repeated elements;
// an embedded record's fields are read and written as the outer record's own.
//
// Decoding never fails: elements it does not know are ignored, a text that does
// not parse as the field's type leaves the field at its zero value, and a value
// whose xsi:type is unknown becomes an opaque AnyValue. Nesting deeper than
// kMaxDepth is not followed (the part below is left out).
#pragma once

#include <array>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <pugixml.hpp>

#include "base/error.h"
#include "base/record.h"
#include "sdk/dravon/types.h"
#include "sdk/dravon/value.h"

namespace sdk::dravon {

inline constexpr int kMaxDepth = 64;

// The local part of a node's xsi:type ("xsd:int" -> "int" is NOT done: primitive
// types keep the "xsd:" spelling, any other prefix is dropped: "ns2:HostSystem" ->
// "HostSystem"); empty when the attribute is absent.
std::string XsiType(const pugi::xml_node& node);

// Decodes a `val`-like element by its xsi:type (see value.h for what each type
// becomes). An element without xsi:type is an opaque value of type "".
AnyValue DecodeAny(const pugi::xml_node& node, int depth = 0);
// Parses `xml` (one element, any name) and decodes it with DecodeAny; an error only
// when the text is not XML or holds no element. For tests and fuzzing.
base::Result<AnyValue> DecodeAnyXML(std::string_view xml);

// Appends a value held by `v` as an element `name` with its xsi:type; an unset or
// opaque value appends nothing.
void EncodeAny(std::string& out, std::string_view name, const AnyValue& v);

std::string XmlEscape(std::string_view text);

namespace codec_detail {

bool ParseBool(std::string_view text, bool& out);
bool ParseDouble(std::string_view text, double& out);

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class M>
void DecodeInto(const pugi::xml_node& node, M& out, int depth);

template <base::Record T>
void DecodeRecordAt(const pugi::xml_node& node, T& out, int depth);

// The parsed XML tags of T's fields, in declaration order, worked out once at
// compile time so that matching an element costs a few length-and-byte compares.
template <base::Record T>
struct XmlTags {
  static constexpr std::size_t kCount = std::tuple_size_v<decltype(T::Fields())>;
  static constexpr std::array<base::TagInfo, kCount> kTags = [] {
    std::array<base::TagInfo, kCount> tags{};
    std::size_t i = 0;
    std::apply([&](const auto&... d) { ((tags[i++] = base::ParseTag(d.tags.xml, d.name)), ...); }, T::Fields());
    return tags;
  }();
  // Whether some string field is an attribute or the element's text.
  static constexpr bool kHasAttrOrText = [] {
    for (const auto& t : kTags) {
      if (t.attr || t.chardata) return true;
    }
    return false;
  }();
};

// Local name of an element ("ns:obj" -> "obj").
inline std::string_view LocalElementName(const pugi::xml_node& n) {
  std::string_view name = n.name();
  if (auto colon = name.find(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  return name;
}

// The elements from `first` on, only those of local name `name` when one is given:
// what a list is about to receive, so that it is sized once (updates carry thousands).
inline std::size_t CountElements(const pugi::xml_node& first, std::string_view name = {}) {
  std::size_t n = 0;
  for (pugi::xml_node c = first; c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && (name.empty() || LocalElementName(c) == name)) ++n;
  }
  return n;
}

// Matches one child element against the fields of T (and of its embedded records).
template <base::Record T>
bool DecodeChild(T& obj, std::string_view name, const pugi::xml_node& child, int depth) {
  const auto& tags = XmlTags<T>::kTags;
  bool done = false;
  std::size_t index = 0;
  base::VisitRecord(obj, [&](const auto& desc, auto& member) {
    const base::TagInfo& tag = tags[index++];
    if (done) return;
    using M = std::remove_cvref_t<decltype(member)>;
    if (desc.embedded) {
      if constexpr (base::Record<M>) done = DecodeChild(member, name, child, depth);
      return;
    }
    constexpr bool is_ptr = requires { typename M::element_type; } && !IsVector<M>::value;
    if constexpr (!is_ptr) {
      if (tag.skip || tag.attr || tag.chardata || tag.name != name) return;
      done = true;
      if constexpr (IsVector<M>::value) {
        if (member.empty()) member.reserve(CountElements(child, name));
        DecodeInto(child, member.emplace_back(), depth);
      } else {
        DecodeInto(child, member, depth);
      }
    }
  });
  return done;
}

template <base::Record T>
void DecodeRecordAt(const pugi::xml_node& node, T& out, int depth) {
  if (depth > kMaxDepth) return;
  if constexpr (XmlTags<T>::kHasAttrOrText) {
    std::size_t index = 0;
    base::VisitRecord(out, [&](const auto&, auto& member) {
      const base::TagInfo& tag = XmlTags<T>::kTags[index++];
      using M = std::remove_cvref_t<decltype(member)>;
      if constexpr (std::is_same_v<M, std::string>) {
        if (tag.attr) member = node.attribute(std::string(tag.name).c_str()).value();
        if (tag.chardata) member = node.text().get();
      }
    });
  }
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    DecodeChild(out, LocalElementName(c), c, depth + 1);
  }
}

template <class Int>
void ParseInt(std::string_view text, Int& out) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\n' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t')) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  Int v{};
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec == std::errc() && p == text.data() + text.size()) out = v;
}

void DecodeSelection(const pugi::xml_node& node, SelectionSpec& out, int depth);

template <class M>
void DecodeInto(const pugi::xml_node& node, M& out, int depth) {
  if constexpr (std::is_same_v<M, std::string>) {
    out = node.text().get();
  } else if constexpr (std::is_same_v<M, bool>) {
    ParseBool(node.text().get(), out);
  } else if constexpr (std::is_integral_v<M>) {
    ParseInt(node.text().get(), out);
  } else if constexpr (std::is_floating_point_v<M>) {
    double d = 0;
    if (ParseDouble(node.text().get(), d)) out = static_cast<M>(d);
  } else if constexpr (std::is_same_v<M, AnyValue>) {
    out = DecodeAny(node, depth);
  } else if constexpr (std::is_same_v<M, SelectionSpec>) {
    DecodeSelection(node, out, depth);
  } else if constexpr (requires { typename M::value_type; out.emplace(); } && !IsVector<M>::value &&
                       !std::is_same_v<M, std::string>) {
    DecodeInto(node, out.emplace(), depth);  // std::optional
  } else if constexpr (base::Record<M>) {
    DecodeRecordAt(node, out, depth);
  } else {
    static_assert(sizeof(M) == 0, "no SOAP decoding for this field type");
  }
}

template <class M>
bool IsZero(const M& v) {
  if constexpr (std::is_same_v<M, std::string> || IsVector<M>::value) {
    return v.empty();
  } else if constexpr (std::is_arithmetic_v<M>) {
    return v == M{};
  } else if constexpr (std::is_same_v<M, AnyValue>) {
    return !v.Valid();
  } else if constexpr (requires { v.has_value(); }) {
    return !v.has_value();
  } else {
    return false;
  }
}

template <class M>
void EncodeValue(std::string& out, std::string_view name, const M& v);

template <base::Record T>
void EncodeFields(std::string& out, const T& v) {
  std::size_t index = 0;
  base::VisitRecord(v, [&](const auto& desc, const auto& member) {
    const base::TagInfo& tag = XmlTags<T>::kTags[index++];
    using M = std::remove_cvref_t<decltype(member)>;
    if (desc.embedded) {
      if constexpr (base::Record<M>) EncodeFields(out, member);
      return;
    }
    if (tag.skip || tag.attr || tag.chardata) return;
    if (tag.omitempty && IsZero(member)) return;
    if constexpr (requires { typename M::element_type; }) {
      return;  // pointers are not written (a selection's traversal is written by EncodeSelection)
    } else if constexpr (IsVector<M>::value) {
      for (const auto& e : member) EncodeValue(out, tag.name, e);
    } else if constexpr (requires { member.has_value(); *member; }) {
      if (member) EncodeValue(out, tag.name, *member);
    } else {
      EncodeValue(out, tag.name, member);
    }
  });
}

void EncodeSelection(std::string& out, std::string_view name, const SelectionSpec& s);

template <class M>
void EncodeValue(std::string& out, std::string_view name, const M& v) {
  if constexpr (std::is_same_v<M, ManagedObjectReference>) {
    out.append("<").append(name).append(" type=\"").append(XmlEscape(v.Type)).append("\">");
    out.append(XmlEscape(v.Value)).append("</").append(name).append(">");
  } else if constexpr (std::is_same_v<M, SelectionSpec>) {
    EncodeSelection(out, name, v);
  } else if constexpr (std::is_same_v<M, AnyValue>) {
    EncodeAny(out, name, v);
  } else if constexpr (base::Record<M>) {
    out.append("<").append(name).append(">");
    EncodeFields(out, v);
    out.append("</").append(name).append(">");
  } else {
    out.append("<").append(name).append(">");
    if constexpr (std::is_same_v<M, std::string>) {
      out += XmlEscape(v);
    } else if constexpr (std::is_same_v<M, bool>) {
      out += v ? "true" : "false";
    } else if constexpr (std::is_integral_v<M>) {
      out += std::to_string(static_cast<long long>(v));
    } else {
      static_assert(std::is_floating_point_v<M>, "no SOAP encoding for this field type");
      char buf[64];
      auto [p, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<double>(v));
      out.append(buf, p);
    }
    out.append("</").append(name).append(">");
  }
}

}  // namespace codec_detail

// Decodes the child elements of `node` into `out` (see the top of this file).
template <base::Record T>
void DecodeRecord(const pugi::xml_node& node, T& out) {
  codec_detail::DecodeRecordAt(node, out, 0);
}

// Appends <name xsi:type="TYPE">fields</name> (no xsi:type when `xsi_type` is empty).
template <base::Record T>
void EncodeElement(std::string& out, std::string_view name, const T& value, std::string_view xsi_type = {}) {
  out.append("<").append(name);
  if (!xsi_type.empty()) out.append(" xsi:type=\"").append(xsi_type).append("\"");
  if constexpr (std::is_same_v<T, ManagedObjectReference>) {
    out.append(" type=\"").append(XmlEscape(value.Type)).append("\">").append(XmlEscape(value.Value));
  } else {
    out.append(">");
    codec_detail::EncodeFields(out, value);
  }
  out.append("</").append(name).append(">");
}

}  // namespace sdk::dravon
