// The registry of wire types that AnyValue decodes, encodes and prints, and the
// codec's helpers that are not templates.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <functional>
#include <memory>
#include <unordered_map>

#include "sdk/dravon/codec.h"
#include "sdk/dravon/soap.h"
#include "sdk/dravon/types.h"
#include "sdk/dravon/value.h"

namespace sdk::dravon {
namespace {

using TypeName = std::shared_ptr<const std::string>;
using base::xml::Node;
using DecodeFn = AnyValue (*)(Node, const TypeName& type, base::xml::Decoder& d, int depth);
using EncodeFn = void (*)(std::string& out, std::string_view name, const AnyValue& v);
using PrintFn = void (*)(std::string& out, const void* p, bool plus);

// Hashing that lets a string_view look up a std::string key without a copy.
struct TextHash {
  using is_transparent = void;
  // Paired with std::equal_to<> in Registry's maps, this makes find accept a string_view, so
  // DecodeAny can look up the local part of an attribute value without building a std::string.
  // Both must stay transparent or that lookup no longer compiles.
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct Decoder {
  // Called as fn(node, name, decoder, depth). Add is the only place an entry is made, and it
  // always sets fn.
  DecodeFn fn = nullptr;
  TypeName name;  // the wire type name, shared by every value decoded under it
};

// Built once by TheRegistry and only read afterwards. Decoders are keyed by wire type name.
// Encoders and printers are keyed by the tag AnyValue::TagOf<T>() gives for the held C++ type, so
// writing and printing follow what a value holds, not its wire name.
struct Registry {
  std::unordered_map<std::string, Decoder, TextHash, std::equal_to<>> decoders;  // by wire type name
  // The same decoders by the local part of an xsi:type ("int" for "xsd:int"), for
  // DecodeAny's one lookup per value.
  std::unordered_map<std::string, Decoder, TextHash, std::equal_to<>> by_local;
  // When v's tag is missing here, EncodeAny writes nothing for it.
  std::unordered_map<const void*, EncodeFn> encoders;  // by held C++ type
  // When a tag is missing here, the AnyValue formatter prints only <TypeName>.
  std::unordered_map<const void*, PrintFn> printers;
};

// These are the xsd types whose local part counts under any prefix. XsiType turns such a name back
// into "xsd:NAME", and an xsd decoder reaches by_local only if its name is listed here.
constexpr std::string_view kPrimitives[] = {"string", "int",    "long",     "short",  "byte",
                                            "boolean", "double", "float",    "dateTime", "anyURI"};

// ---- Printing (Go's %v and %+v) ------------------------------------------------

template <class M>
void Print(std::string& out, const M& v, bool plus);

// Writes a record's fields in description order, one space apart. `first` is passed by reference
// so the separator goes only between fields. An embedded record prints as one braced group with
// its own flag, e.g. {A:1 Base:{X:2 Y:3}} with plus.
template <base::Record T>
void PrintFields(std::string& out, const T& v, bool plus, bool& first) {
  base::VisitRecord(v, [&](const auto& desc, const auto& member) {
    using M = std::remove_cvref_t<decltype(member)>;
    // This sits inside `if constexpr` because recursing into PrintFields only compiles for members
    // that are records.
    if constexpr (base::Record<M>) {
      if (desc.embedded) {
        if (!first) out += ' ';
        first = false;
        if (plus) out.append(desc.name).append(":");
        bool inner = true;
        out += '{';
        PrintFields(out, member, plus, inner);
        out += '}';
        return;
      }
    }
    if (!first) out += ' ';
    first = false;
    // With plus, each field is prefixed by its description's name and a colon.
    if (plus) out.append(desc.name).append(":");
    Print(out, member, plus);
  });
}

// Formats a value in the style of %v (plus=false) or %+v (plus=true). Branch order matters: bool
// is tested before the integral branch, or true would print as 1. Every integer, int8_t included,
// goes through long long, so an int8_t of 65 prints "65", not a character.
template <class M>
void Print(std::string& out, const M& v, bool plus) {
  if constexpr (std::is_same_v<M, std::string>) {
    out += v;
  } else if constexpr (std::is_same_v<M, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_integral_v<M>) {
    out += std::to_string(static_cast<long long>(v));
  } else if constexpr (std::is_floating_point_v<M>) {
    out += base::Sprintf("%v", static_cast<double>(v));
  } else if constexpr (std::is_same_v<M, AnyValue>) {
    // A nested AnyValue goes back through its formatter, which finds that value's own printer in
    // the registry.
    base::Formatter<AnyValue>::Format(out, v, base::FmtSpec{.verb = 'v', .plus_v = plus});
  } else if constexpr (base::xml::detail::IsVector<M>::value) {
    // Vectors print as [a b c], and an empty one as [].
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out += ' ';
      Print(out, v[i], plus);
    }
    out += ']';
  } else if constexpr (requires { v.has_value(); *v; }) {
    if (v) Print(out, *v, plus);
    else out += "<nil>";
  } else if constexpr (requires { v.get(); *v; }) {
    if (v) {
      out += '&';
      Print(out, *v, plus);
    } else {
      out += "<nil>";
    }
  } else {
    // Any other type must be a record. Registering a held type that fits no branch fails to
    // compile here.
    static_assert(base::Record<M>);
    bool first = true;
    out += '{';
    PrintFields(out, v, plus, first);
    out += '}';
  }
}

// ---- Registration ------------------------------------------------------------

template <class T>
AnyValue DecodeOne(Node n, const TypeName& type, base::xml::Decoder& d, int depth) {
  // Value-initialized, so fields the element lacks keep their zero values.
  T v{};
  base::xml::DecodeValue(n, v, d, depth);
  return AnyValue::Of(type, std::move(v));
}

// Decodes an ArrayOfX element, turning each child element into one T one level deeper. Past
// kMaxDepth it returns an empty list under the type name instead of descending.
template <class T>
AnyValue DecodeList(Node n, const TypeName& type, base::xml::Decoder& d, int depth) {
  std::vector<T> list;
  if (depth <= kMaxDepth) {
    Node first = n.FirstElement();
    // Counting children first lets the vector allocate once. With no child element the reserve is
    // 0.
    list.reserve(first ? first.CountElements() : 0);
    for (Node c = first; c; c = c.NextElement()) base::xml::DecodeValue(c, list.emplace_back(), d, depth + 1);
  }
  return AnyValue::Of(type, std::move(list));
}

// The whole text must be one base-10 number that fits T. For xsd:byte, "12" gives 12. "300" (out
// of range), "12a" (trailing text), "+12" or " 12" (from_chars accepts neither) and "" each give
// an opaque value with only the type name.
template <class T>
AnyValue DecodeNumber(Node n, const TypeName& type, base::xml::Decoder&, int) {
  T v{};
  std::string_view text = n.Text();
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || p != text.data() + text.size()) return AnyValue::Opaque(type);
  return AnyValue::Of(type, v);
}

// Only true, false, 1 and 0 decode. Anything else is opaque.
AnyValue DecodeBool(Node n, const TypeName& type, base::xml::Decoder&, int) {
  bool b = false;
  if (!ParseBool(n.Text(), b)) return AnyValue::Opaque(type);
  return AnyValue::Of(type, b);
}

// Parses as double and then converts to T, so xsd:float accepts the same spellings as xsd:double,
// INF and NaN included.
template <class T>
AnyValue DecodeFloat(Node n, const TypeName& type, base::xml::Decoder&, int) {
  double d = 0;
  if (!ParseDouble(n.Text(), d)) return AnyValue::Opaque(type);
  return AnyValue::Of(type, static_cast<T>(d));
}

// xsd:string, xsd:dateTime and xsd:anyURI all keep their text unchanged, so a dateTime is held as
// a string.
AnyValue DecodeText(Node n, const TypeName& type, base::xml::Decoder&, int) {
  return AnyValue::Of(type, std::string(n.Text()));
}

// The reference's kind comes from the element's unprefixed `type` attribute and its value from the
// element's text.
AnyValue DecodeRef(Node n, const TypeName& type, base::xml::Decoder&, int) {
  return AnyValue::Of(type, ManagedObjectReference{std::string(n.AttributeValue("type")), std::string(n.Text())});
}

// Writes a held value as element `name`, tagged with its wire type. As<T>() is dereferenced
// directly because this function is only reached through v's own tag.
template <class T>
void EncodeHeld(std::string& out, std::string_view name, const AnyValue& v) {
  const T& value = *v.As<T>();
  std::string xsi = v.TypeName();
  if constexpr (base::xml::detail::IsVector<T>::value) {
    // ArrayOfNAME: the elements are named after NAME (or the primitive's name).
    std::string item = xsi.starts_with("ArrayOf") ? xsi.substr(7) : "item";
    // The primitive arrays get lower-case item names: "ArrayOfString" gives "string", "ArrayOfInt"
    // gives "int" and "ArrayOfLong" gives "long".
    if (item == "String") item = "string";
    else if (item == "Int") item = "int";
    else if (item == "Long") item = "long";
    out.append("<").append(name).append(" xsi:type=\"").append(xsi).append("\">");
    base::xml::AppendValue(out, item, value);
    out.append("</").append(name).append(">");
  } else if constexpr (base::Record<T>) {
    EncodeElement(out, name, value, xsi);
  } else {
    std::string elem;
    base::xml::AppendValue(elem, name, value);
    // <name>text</name> -> <name xsi:type="T">text</name>
    elem.insert(1 + name.size(), " xsi:type=\"" + xsi + "\"");
    out += elem;
  }
}

template <class T>
void PrintHeld(std::string& out, const void* p, bool plus) {
  // p must point at a T. The formatter ensures this by choosing the printer with v's own tag.
  Print(out, *static_cast<const T*>(p), plus);
}

template <class T>
void Held(Registry& r) {
  r.encoders[AnyValue::TagOf<T>()] = &EncodeHeld<T>;
  r.printers[AnyValue::TagOf<T>()] = &PrintHeld<T>;
}

// Registering a name twice replaces the first entry. Each entry owns one shared name string, and
// every value it decodes points at that string.
void Add(Registry& r, const std::string& name, DecodeFn fn) {
  r.decoders[name] = Decoder{fn, std::make_shared<const std::string>(name)};
}

template <class T>
void Rec(Registry& r) {
  // Strips everything up to the first dot, so "dravon.HostCpuInfo" gives "HostCpuInfo". Without a
  // dot, find returns npos and npos + 1 wraps to 0, so the whole name is kept.
  std::string name(T::kTypeName.substr(T::kTypeName.find('.') + 1));
  Add(r, name, &DecodeOne<T>);
  // Each record also decodes as ArrayOfNAME, and both the record and a vector of it become
  // encodable and printable.
  Add(r, "ArrayOf" + name, &DecodeList<T>);
  Held<T>(r);
  Held<std::vector<T>>(r);
}

template <class... T>
void Records(Registry& r) {
  (Rec<T>(r), ...);
}

// Builds the registry on first use. A function-local static is initialized once even when threads
// arrive together, and it is never changed afterwards.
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
    // References are registered under their bare name, so by_local keys them as
    // "ManagedObjectReference".
    Add(r, "ManagedObjectReference", &DecodeRef);
    Add(r, "ArrayOfManagedObjectReference", &DecodeList<ManagedObjectReference>);
    Add(r, "ArrayOfString", &DecodeList<std::string>);
    Add(r, "ArrayOfInt", &DecodeList<std::int32_t>);
    Add(r, "ArrayOfLong", &DecodeList<std::int64_t>);
    // Each C++ type the decoders above produce gets an encoder and a printer, so decoded values
    // can be written back and printed.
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
    // A record left out of this list decodes as opaque, prints as <TypeName> and is skipped by
    // EncodeAny.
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
                   ClusterUsageSummary,
                   ClusterComputeResourceSummary,
                   HostHardwareSummary,
                   HostRuntimeInfo,
                   HostConfigSummary,
                   HostListSummaryQuickStats,
                   HostListSummary,
                   HostSystemInfo,
                   HostCpuInfo,
                   HostCpuPackage,
                   HostHardwareInfo,
                   DatastoreSummary,
                   HostMountInfo,
                   DatastoreHostMount,
                   HostStrafsVolume,
                   StrafsDatastoreInfo,
                   HostNasVolume,
                   NasDatastoreInfo,
                   SharesInfo,
                   ResourceAllocationInfo,
                   ResourceConfigSpec,
                   ResourcePoolQuickStats,
                   ResourcePoolSummary,
                   VirtualAppSummary,
                   VirtualMachineRuntimeInfo,
                   VirtualMachineConfigSummary,
                   VirtualMachineQuickStats,
                   VirtualMachineSummary,
                   NetIpConfigInfoIpAddress,
                   NetIpConfigInfo,
                   GuestNicInfo,
                   NetworkSummary,
                   OpaqueNetworkSummary,
                   NumericRange,
                   VlanIdSetting,
                   TrunkVlanSetting,
                   PvlanSetting,
                   KorvaneDVSPortSetting,
                   DVPortgroupConfigInfo,
                   DistributedVirtualSwitchProductSpec,
                   DVSSummary,
                   TaskInfo,
                   DVPortgroupConfigSpec>(r);
    // Runs after every Add. "xsd:int" is keyed as "int", names without the prefix stay as they
    // are, and an xsd name not in kPrimitives is left out. emplace keeps the first entry when two
    // names share a local part.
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

}  // namespace

namespace {

// The local part of the xsi:type attribute's value; false when there is none.
bool XsiTypeValue(Node node, std::string_view& local) {
  // Takes the first attribute whose name has a prefix and the local part "type". An unprefixed
  // `type` attribute, like the one a ManagedObjectReference carries, is skipped, so it is never
  // read as a wire type.
  for (base::xml::Attribute a = node.FirstAttribute(); a; a = a.Next()) {
    std::string_view name = a.Name();
    auto colon = name.find(':');
    if (colon == std::string_view::npos || name.substr(colon + 1) != "type") continue;
    local = a.Value();
    // Drops the value's prefix: "xsd:int" gives "int", and a value with no colon is kept whole.
    if (auto c = local.find(':'); c != std::string_view::npos) local.remove_prefix(c + 1);
    return true;
  }
  return false;
}

}  // namespace

// Primitives under any prefix come back as "xsd:NAME" ("xs:int" gives "xsd:int"), and other types
// as their bare local part. A node without a prefixed type attribute gives an empty string.
std::string XsiType(Node node) {
  std::string_view local;
  if (!XsiTypeValue(node, local)) return {};
  for (std::string_view p : kPrimitives) {
    if (local == p) return "xsd:" + std::string(local);
  }
  return std::string(local);
}

// With no type attribute the result is opaque with an empty type name. An unknown type is opaque
// under its local name. Past kMaxDepth, a known type is opaque under its registered name, so the
// subtree is not decoded.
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

// Fails only when the text is not XML or has no root element. An unknown or missing type still
// yields an opaque value.
base::Result<AnyValue> DecodeAnyXML(std::string_view xml) {
  auto doc = base::xml::Document::Parse(std::string(xml), base::xml::Document::Encoding::kUTF8);
  if (!doc) return base::Error("soap: the value is not XML");
  if (!doc->Root()) return base::Error("soap: the value holds no element");
  return DecodeAny(doc->Root());
}

void EncodeAny(std::string& out, std::string_view name, const AnyValue& v) {
  // Writes nothing for a value that is not Valid, and nothing for a held type without an encoder.
  if (!v.Valid()) return;
  const Registry& r = TheRegistry();
  auto it = r.encoders.find(v.Tag());
  if (it != r.encoders.end()) it->second(out, name, v);
}

// Accepts exactly these four spellings. "True" or " true" fails and leaves out untouched.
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

// Accepts INF, -INF and NaN as literal text, then any number std::from_chars reads in full. out is
// written only on success: "1e3" gives 1000, while "+1" and "" fail.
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
  // A TraversalSpec decodes in full only within kMaxDepth. Any other entry, and a TraversalSpec
  // past the limit, becomes a reference named by its `name` child's text, or an empty name when
  // there is no such child.
  if (XsiType(node) == "TraversalSpec" && depth <= kMaxDepth) {
    TraversalSpec t;
    base::xml::DecodeValue(node, t, d, depth);
    out = SelectionSpec::Of(std::move(t));
  } else {
    Node name = node.Child("name");
    out = SelectionSpec::Named(std::string(name ? name.Text() : std::string_view()));
  }
}

// A traversal is written from the TraversalSpec itself. A named entry is written from the
// SelectionSpec, whose "-" tag keeps Traversal out, so only Name is sent.
void EncodeSelection(std::string& out, std::string_view name, const SelectionSpec& s) {
  if (s.Traversal) {
    EncodeElement(out, name, *s.Traversal, "TraversalSpec");
  } else {
    EncodeElement(out, name, s, "SelectionSpec");
  }
}

}  // namespace sdk::dravon

// Prints <nil> for an unset value, and <TypeName> for a value that is not Valid or whose held type
// has no printer. Otherwise it uses the held value's printer, and either plus_v or plus selects
// the Name: form.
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
