// The registry of wire types that AnyValue decodes, encodes and prints: for the
// SDK's own .cpp files. Each record family registers its records from a unit of
// its own (types_*.cpp), so no one unit instantiates every record's codec.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "base/format.h"
#include "base/xml.h"
#include "sdk/dravon/codec.h"
#include "sdk/dravon/value.h"

namespace sdk::dravon::registry {

using TypeName = std::shared_ptr<const std::string>;
using base::xml::Node;
using DecodeFn = AnyValue (*)(Node, const TypeName& type, base::xml::Decoder& d, int depth);
using EncodeFn = void (*)(std::string& out, std::string_view name, const AnyValue& v);
using PrintFn = void (*)(std::string& out, const void* p, bool plus);

// Hashing that lets a string_view look up a std::string key without a copy.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct Decoder {
  DecodeFn fn = nullptr;
  TypeName name;  // the wire type name, shared by every value decoded under it
};

struct Registry {
  std::unordered_map<std::string, Decoder, TextHash, std::equal_to<>> decoders;  // by wire type name
  // The same decoders by the local part of an xsi:type ("int" for "xsd:int"), for
  // DecodeAny's one lookup per value.
  std::unordered_map<std::string, Decoder, TextHash, std::equal_to<>> by_local;
  std::unordered_map<const void*, EncodeFn> encoders;  // by held C++ type
  std::unordered_map<const void*, PrintFn> printers;
};

inline constexpr std::string_view kPrimitives[] = {"string", "int",    "long",     "short",  "byte",
                                            "boolean", "double", "float",    "dateTime", "anyURI"};

// ---- Printing (Go's %v and %+v) ------------------------------------------------

template <class M>
void Print(std::string& out, const M& v, bool plus);

template <base::Record T>
void PrintFields(std::string& out, const T& v, bool plus, bool& first) {
  base::VisitRecord(v, [&](const auto& desc, const auto& member) {
    using M = std::remove_cvref_t<decltype(member)>;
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
    if (plus) out.append(desc.name).append(":");
    Print(out, member, plus);
  });
}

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
    base::Formatter<AnyValue>::Format(out, v, base::FmtSpec{.verb = 'v', .plus_v = plus});
  } else if constexpr (base::xml::detail::IsVector<M>::value) {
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
  T v{};
  base::xml::DecodeValue(n, v, d, depth);
  return AnyValue::Of(type, std::move(v));
}

template <class T>
AnyValue DecodeList(Node n, const TypeName& type, base::xml::Decoder& d, int depth) {
  std::vector<T> list;
  if (depth <= kMaxDepth) {
    Node first = n.FirstElement();
    list.reserve(first ? first.CountElements() : 0);
    for (Node c = first; c; c = c.NextElement()) base::xml::DecodeValue(c, list.emplace_back(), d, depth + 1);
  }
  return AnyValue::Of(type, std::move(list));
}

template <class T>
void EncodeHeld(std::string& out, std::string_view name, const AnyValue& v) {
  const T& value = *v.As<T>();
  std::string xsi = v.TypeName();
  if constexpr (base::xml::detail::IsVector<T>::value) {
    // ArrayOfNAME: the elements are named after NAME (or the primitive's name).
    std::string item = xsi.starts_with("ArrayOf") ? xsi.substr(7) : "item";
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
  Print(out, *static_cast<const T*>(p), plus);
}

template <class T>
void Held(Registry& r) {
  r.encoders[AnyValue::TagOf<T>()] = &EncodeHeld<T>;
  r.printers[AnyValue::TagOf<T>()] = &PrintHeld<T>;
}

inline void Add(Registry& r, const std::string& name, DecodeFn fn) {
  r.decoders[name] = Decoder{fn, std::make_shared<const std::string>(name)};
}

template <class T>
void Rec(Registry& r) {
  std::string name(T::kTypeName.substr(T::kTypeName.find('.') + 1));
  Add(r, name, &DecodeOne<T>);
  Add(r, "ArrayOf" + name, &DecodeList<T>);
  Held<T>(r);
  Held<std::vector<T>>(r);
}

template <class... T>
void Records(Registry& r) {
  (Rec<T>(r), ...);
}

// The registry, made once: the primitive types and every family's records.
const Registry& TheRegistry();

// Each family's records (types.cpp and types_FAMILY.cpp).
void AddCoreTypes(Registry& r);
void AddComputeTypes(Registry& r);
void AddStorageTypes(Registry& r);
void AddPoolTypes(Registry& r);
void AddVmTypes(Registry& r);
void AddNetworkTypes(Registry& r);

}  // namespace sdk::dravon::registry
