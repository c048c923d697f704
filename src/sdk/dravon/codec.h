// The SOAP codec of the data objects of types.h: base's XML codec (base/xml.h) over
// their record descriptions, plus what only SOAP has: values typed by xsi:type
// (AnyValue) and the polymorphic selection entries of a filter.
//
// Decoding never fails: elements it does not know are ignored, a text that does
// not parse as the field's type leaves the field at its zero value, and a value
// whose xsi:type is unknown becomes an opaque AnyValue. Nesting deeper than
// kMaxDepth is not followed (the part below is left out).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/record.h"
#include "base/xml.h"
#include "sdk/dravon/types.h"
#include "sdk/dravon/value.h"

namespace sdk::dravon {

inline constexpr int kMaxDepth = 64;
// What decoding a reply means here: lenient, texts as they are.
inline constexpr base::xml::Options kSoapDecoding{.strict = false, .trim_text = false, .max_depth = kMaxDepth};

// The local part of a node's xsi:type ("xsd:int" -> "int" is NOT done: primitive
// types keep the "xsd:" spelling, any other prefix is dropped: "ns2:HostSystem" ->
// "HostSystem"); empty when the attribute is absent.
std::string XsiType(base::xml::Node node);

// Decodes a `val`-like element by its xsi:type (see value.h for what each type
// becomes). An element without xsi:type is an opaque value of type "".
AnyValue DecodeAny(base::xml::Node node, base::xml::Decoder& d, int depth = 0);
AnyValue DecodeAny(base::xml::Node node);
// Parses `xml` (one element, any name) and decodes it with DecodeAny; an error only
// when the text is not XML or holds no element. For tests and fuzzing.
base::Result<AnyValue> DecodeAnyXML(std::string_view xml);

// Appends a value held by `v` as an element `name` with its xsi:type; an unset or
// opaque value appends nothing.
void EncodeAny(std::string& out, std::string_view name, const AnyValue& v);

// xsd:boolean ("true", "false", "1", "0") and xsd:double (with "INF", "-INF",
// "NaN"); false when the text is not one.
bool ParseBool(std::string_view text, bool& out);
bool ParseDouble(std::string_view text, double& out);

void DecodeSelection(base::xml::Node node, SelectionSpec& out, base::xml::Decoder& d, int depth);
void EncodeSelection(std::string& out, std::string_view name, const SelectionSpec& s);

// Decodes the child elements (and attributes) of `node` into `out`.
template <base::Record T>
void DecodeRecord(base::xml::Node node, T& out) {
  base::xml::Decoder d(kSoapDecoding);
  (void)base::xml::DecodeRecord(node, out, d);
}

// Appends <name xsi:type="TYPE">fields</name> (no xsi:type when `xsi_type` is empty).
template <base::Record T>
void EncodeElement(std::string& out, std::string_view name, const T& value, std::string_view xsi_type = {}) {
  base::xml::AppendElement(out, name, value, xsi_type);
}

}  // namespace sdk::dravon

template <>
struct base::xml::Codec<sdk::dravon::AnyValue> {
  static void Decode(Node n, sdk::dravon::AnyValue& out, Decoder& d, int depth) {
    out = sdk::dravon::DecodeAny(n, d, depth);
  }
  static void Encode(std::string& out, std::string_view name, const sdk::dravon::AnyValue& v) {
    sdk::dravon::EncodeAny(out, name, v);
  }
  static bool IsZero(const sdk::dravon::AnyValue& v) { return !v.Valid(); }
};

template <>
struct base::xml::Codec<sdk::dravon::SelectionSpec> {
  static void Decode(Node n, sdk::dravon::SelectionSpec& out, Decoder& d, int depth) {
    sdk::dravon::DecodeSelection(n, out, d, depth);
  }
  static void Encode(std::string& out, std::string_view name, const sdk::dravon::SelectionSpec& s) {
    sdk::dravon::EncodeSelection(out, name, s);
  }
  static bool IsZero(const sdk::dravon::SelectionSpec&) { return false; }
};
