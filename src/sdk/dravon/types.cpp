// The primitive wire types and the core records in the registry of wire types,
// and the SOAP codec's helpers that are not templates.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "sdk/dravon/codec.h"
#include "sdk/dravon/registry.h"
#include "sdk/dravon/soap.h"
#include "sdk/dravon/types_core.h"
#include "sdk/dravon/value.h"

namespace sdk::dravon {
namespace registry {
namespace {

template <class T>
AnyValue DecodeNumber(Node n, const TypeName& type, base::xml::Decoder&, int) {
  T v{};
  std::string_view text = n.Text();
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || p != text.data() + text.size()) return AnyValue::Opaque(type);
  return AnyValue::Of(type, v);
}

AnyValue DecodeBool(Node n, const TypeName& type, base::xml::Decoder&, int) {
  bool b = false;
  if (!ParseBool(n.Text(), b)) return AnyValue::Opaque(type);
  return AnyValue::Of(type, b);
}

template <class T>
AnyValue DecodeFloat(Node n, const TypeName& type, base::xml::Decoder&, int) {
  double d = 0;
  if (!ParseDouble(n.Text(), d)) return AnyValue::Opaque(type);
  return AnyValue::Of(type, static_cast<T>(d));
}

AnyValue DecodeText(Node n, const TypeName& type, base::xml::Decoder&, int) {
  return AnyValue::Of(type, std::string(n.Text()));
}

AnyValue DecodeRef(Node n, const TypeName& type, base::xml::Decoder&, int) {
  return AnyValue::Of(type, ManagedObjectReference{std::string(n.AttributeValue("type")), std::string(n.Text())});
}


}  // namespace

void AddCoreTypes(Registry& r) {
  Records<LocalizedMethodFault,
          AboutInfo,
          ServiceContent,
          UserSession,
          PropertySpec,
          ObjectSpec,
          PropertyFilterSpec,
          WaitOptions,
          MissingProperty,
          MissingObject,
          PropertyChange,
          ObjectUpdate,
          PropertyFilterUpdate,
          UpdateSet,
          DynamicProperty,
          ObjectContent,
          TaskInfo>(r);
}

const Registry& TheRegistry() {
  static const Registry r = [] {
    Registry r;
    Add(r, "xsd:string", &DecodeText);
    Add(r, "xsd:dateTime", &DecodeText);
    Add(r, "xsd:anyURI", &DecodeText);
    Add(r, "xsd:int", &DecodeNumber<std::int32_t>);
    Add(r, "xsd:long", &DecodeNumber<std::int64_t>);
    Add(r, "xsd:short", &DecodeNumber<std::int16_t>);
    Add(r, "xsd:byte", &DecodeNumber<std::int8_t>);
    Add(r, "xsd:boolean", &DecodeBool);
    Add(r, "xsd:double", &DecodeFloat<double>);
    Add(r, "xsd:float", &DecodeFloat<float>);
    Add(r, "ManagedObjectReference", &DecodeRef);
    Add(r, "ArrayOfManagedObjectReference", &DecodeList<ManagedObjectReference>);
    Add(r, "ArrayOfString", &DecodeList<std::string>);
    Add(r, "ArrayOfInt", &DecodeList<std::int32_t>);
    Add(r, "ArrayOfLong", &DecodeList<std::int64_t>);
    Held<std::string>(r);
    Held<std::int32_t>(r);
    Held<std::int64_t>(r);
    Held<std::int16_t>(r);
    Held<std::int8_t>(r);
    Held<bool>(r);
    Held<double>(r);
    Held<float>(r);
    Held<ManagedObjectReference>(r);
    Held<std::vector<ManagedObjectReference>>(r);
    Held<std::vector<std::string>>(r);
    Held<std::vector<std::int32_t>>(r);
    Held<std::vector<std::int64_t>>(r);
    AddCoreTypes(r);
    AddComputeTypes(r);
    AddStorageTypes(r);
    AddPoolTypes(r);
    AddVmTypes(r);
    AddNetworkTypes(r);
    for (const auto& [name, decoder] : r.decoders) {
      std::string_view local = name;
      if (local.starts_with("xsd:")) {
        local.remove_prefix(4);
        if (std::find(std::begin(kPrimitives), std::end(kPrimitives), local) == std::end(kPrimitives)) continue;
      }
      r.by_local.emplace(std::string(local), decoder);
    }
    return r;
  }();
  return r;
}

}  // namespace registry

using registry::Node;
using registry::Registry;
using registry::TheRegistry;
using registry::kPrimitives;

namespace {

// The local part of the xsi:type attribute's value; false when there is none.
bool XsiTypeValue(Node node, std::string_view& local) {
  for (base::xml::Attribute a = node.FirstAttribute(); a; a = a.Next()) {
    std::string_view name = a.Name();
    auto colon = name.find(':');
    if (colon == std::string_view::npos || name.substr(colon + 1) != "type") continue;
    local = a.Value();
    if (auto c = local.find(':'); c != std::string_view::npos) local.remove_prefix(c + 1);
    return true;
  }
  return false;
}

}  // namespace

std::string XsiType(Node node) {
  std::string_view local;
  if (!XsiTypeValue(node, local)) return {};
  for (std::string_view p : kPrimitives) {
    if (local == p) return "xsd:" + std::string(local);
  }
  return std::string(local);
}

AnyValue DecodeAny(Node node, base::xml::Decoder& d, int depth) {
  const Registry& r = TheRegistry();
  std::string_view local;
  if (!XsiTypeValue(node, local)) return AnyValue::Opaque(std::string());
  // Primitive types are known by their local part under any prefix; records by name.
  auto it = r.by_local.find(local);
  if (it == r.by_local.end()) return AnyValue::Opaque(std::string(local));
  if (depth > kMaxDepth) return AnyValue::Opaque(it->second.name);
  return it->second.fn(node, it->second.name, d, depth);
}

AnyValue DecodeAny(Node node) {
  base::xml::Decoder d(kSoapDecoding);
  return DecodeAny(node, d, 0);
}

base::Result<AnyValue> DecodeAnyXML(std::string_view xml) {
  auto doc = base::xml::Document::Parse(std::string(xml), base::xml::Document::Encoding::kUTF8);
  if (!doc) return base::Error("soap: the value is not XML");
  if (!doc->Root()) return base::Error("soap: the value holds no element");
  return DecodeAny(doc->Root());
}

void EncodeAny(std::string& out, std::string_view name, const AnyValue& v) {
  if (!v.Valid()) return;
  const Registry& r = TheRegistry();
  auto it = r.encoders.find(v.Tag());
  if (it != r.encoders.end()) it->second(out, name, v);
}

bool ParseBool(std::string_view text, bool& out) {
  if (text == "true" || text == "1") {
    out = true;
    return true;
  }
  if (text == "false" || text == "0") {
    out = false;
    return true;
  }
  return false;
}

bool ParseDouble(std::string_view text, double& out) {
  if (text == "INF") {
    out = HUGE_VAL;
    return true;
  }
  if (text == "-INF") {
    out = -HUGE_VAL;
    return true;
  }
  if (text == "NaN") {
    out = std::nan("");
    return true;
  }
  double d = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  if (text.empty() || ec != std::errc() || p != text.data() + text.size()) return false;
  out = d;
  return true;
}

void DecodeSelection(Node node, SelectionSpec& out, base::xml::Decoder& d, int depth) {
  if (XsiType(node) == "TraversalSpec" && depth <= kMaxDepth) {
    TraversalSpec t;
    base::xml::DecodeValue(node, t, d, depth);
    out = SelectionSpec::Of(std::move(t));
  } else {
    Node name = node.Child("name");
    out = SelectionSpec::Named(std::string(name ? name.Text() : std::string_view()));
  }
}

void EncodeSelection(std::string& out, std::string_view name, const SelectionSpec& s) {
  if (s.Traversal) {
    EncodeElement(out, name, *s.Traversal, "TraversalSpec");
  } else {
    EncodeElement(out, name, s, "SelectionSpec");
  }
}

}  // namespace sdk::dravon

void base::Formatter<sdk::dravon::AnyValue>::Format(std::string& out, const sdk::dravon::AnyValue& v,
                                                      const FmtSpec& spec) {
  using sdk::dravon::AnyValue;
  if (!v.IsSet()) {
    out += "<nil>";
    return;
  }
  if (!v.Valid()) {
    out += "<" + v.TypeName() + ">";
    return;
  }
  const auto& printers = sdk::dravon::TheRegistry().printers;
  auto it = printers.find(v.Tag());
  if (it == printers.end()) {
    out += "<" + v.TypeName() + ">";
    return;
  }
  it->second(out, v.Data(), spec.plus_v || spec.plus);
}
