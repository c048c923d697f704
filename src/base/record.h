// Record descriptions: each record of the library states once its type name, its
// fields in declaration order, their names under the JSON, YAML and XML codecs
// with their options, and which fields are embedded. The formatter (%v, %+v, %T),
// the codecs and reflection all read this one description.
//
// A record:
//   struct Host {
//     static constexpr std::string_view kTypeName = "entity.Host";
//     ManagedEntity Entity;          // embedded: its fields read as Host's own
//     std::string Name;
//     std::int64_t NumCPU = 0;
//     std::string note;              // non-public (lower-case first letter)
//     static constexpr auto Fields() {
//       return std::tuple{
//           base::Embed("ManagedEntity", &Host::Entity),
//           base::Field("Name", &Host::Name, {.json = "name"}),
//           base::Field("NumCPU", &Host::NumCPU, {.json = "numCPU,omitempty", .yaml = "numCPU"}),
//           base::Field("note", &Host::note)};
//     }
//   };
//
// Tags are written as Go writes struct tags: "name", "name,omitempty", ",omitempty"
// (the field's own name), "-" (left out), "-," (the name "-"). An empty tag means
// the codec's default: the field's own name.
// A pointer to a record prints and is named "*" + kTypeName.
#pragma once

#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace base {

// The raw tag texts of one field under each codec.
struct Tags {
  std::string_view json{};
  std::string_view yaml{};
  std::string_view xml{};
};

// One field of record C with member type M.
template <class C, class M>
struct FieldDesc {
  using Class = C;
  using Member = M;
  std::string_view name;  // the field's own name, as %+v prints it
  M C::*ptr;
  Tags tags{};
  bool embedded = false;

  // A field is public when its name begins with an upper-case ASCII letter.
  constexpr bool Public() const { return !name.empty() && name[0] >= 'A' && name[0] <= 'Z'; }
  M& Of(C& obj) const { return obj.*ptr; }
  const M& Of(const C& obj) const { return obj.*ptr; }
};

template <class C, class M>
constexpr FieldDesc<C, M> Field(std::string_view name, M C::*ptr, Tags tags = {}) {
  return FieldDesc<C, M>{name, ptr, tags, false};
}

// An embedded record (or pointer to one): its fields are found by name as if they
// were the outer record's own.
template <class C, class M>
constexpr FieldDesc<C, M> Embed(std::string_view name, M C::*ptr, Tags tags = {}) {
  return FieldDesc<C, M>{name, ptr, tags, true};
}

template <class T>
concept Record = requires {
  { T::kTypeName } -> std::convertible_to<std::string_view>;
  T::Fields();
};

// A parsed tag: the name under the codec ("" when the field is left out, with
// `skip` set) and its options.
struct TagInfo {
  std::string_view name;
  bool skip = false;       // "-": the codec leaves the field out
  bool omitempty = false;  // ",omitempty"
  bool as_string = false;  // ",string"
  bool attr = false;       // XML ",attr"
  bool chardata = false;   // XML ",chardata"
};

// Parses a tag text for a field named `field`.
constexpr TagInfo ParseTag(std::string_view tag, std::string_view field) {
  TagInfo info;
  if (tag == "-") {
    info.skip = true;
    return info;
  }
  std::size_t comma = tag.find(',');
  std::string_view name = tag.substr(0, comma);
  info.name = name.empty() ? field : name;
  while (comma != std::string_view::npos) {
    std::size_t next = tag.find(',', comma + 1);
    std::string_view opt = tag.substr(comma + 1, next == std::string_view::npos ? next : next - comma - 1);
    if (opt == "omitempty") info.omitempty = true;
    else if (opt == "string") info.as_string = true;
    else if (opt == "attr") info.attr = true;
    else if (opt == "chardata") info.chardata = true;
    comma = next;
  }
  return info;
}

// Calls f(desc) for each field description of record T, in declaration order.
template <Record T, class F>
constexpr void ForEachField(F&& f) {
  std::apply([&](const auto&... d) { (f(d), ...); }, T::Fields());
}

// Calls f(desc, member) for each field of obj, in declaration order; member is a
// reference (const when obj is const).
template <Record T, class F>
void VisitRecord(T& obj, F&& f) {
  std::apply([&](const auto&... d) { (f(d, obj.*(d.ptr)), ...); }, T::Fields());
}
template <Record T, class F>
void VisitRecord(const T& obj, F&& f) {
  std::apply([&](const auto&... d) { (f(d, obj.*(d.ptr)), ...); }, T::Fields());
}

template <Record T>
constexpr std::size_t FieldCount() {
  return std::tuple_size_v<decltype(T::Fields())>;
}

}  // namespace base
