// XML for described records (base/record.h), beside base::json and base::yaml. The
// parser stays inside base (xml.cpp); this header holds a small view of a parsed
// document and the record codec over it.
//
//   Peer reply;
//   if (auto err = base::xml::Unmarshal(body, reply)) return err;
//   std::string body = base::xml::Marshal("peer", reply);
//
// A field's XML tag gives its element name; ",attr" makes it an attribute of the
// record's element, ",chardata" the element's text, ",omitempty" leaves a zero value
// out when writing, "-" leaves the field off the wire. A list is one element per
// entry. An embedded record's fields are read and written as the outer record's own
// (behind a pointer it is made when one of its elements arrives). Pointers and
// std::optional are made when their element arrives and written only when set.
//
// Reading matches elements by their local name (the part after a namespace
// prefix) and ignores elements the record does not name; the root element's name
// is not examined. Under Options::strict (the default) a value whose text does not
// parse as its field's type fails the decode with the text Go's strconv gives
// ("strconv.ParseInt: parsing \"x\": value out of range"); an empty number reads 0
// and an empty truth value false. Without strict such a field keeps its zero value
// and only malformed XML fails. Nesting deeper than Options::max_depth is an error
// under strict and is cut (left out) otherwise.
//
// Types of their own take part through a specialisation of base::xml::Codec<T>
// (see below), which reads through Node and writes text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/record.h"

namespace base::xml {

// Kind of the errors of malformed XML.
inline constexpr std::string_view kSyntaxError = "xml.SyntaxError";

// One attribute of an element, or none.
class Attribute {
 public:
  Attribute() = default;
  explicit operator bool() const { return p_ != nullptr; }
  std::string_view Name() const;
  std::string_view Value() const;
  Attribute Next() const;

 private:
  friend class Node;
  explicit Attribute(void* p) : p_(p) {}
  void* p_ = nullptr;
};

// One element of a parsed document, or none (false). A view: valid while its
// Document lives; copying it is copying a pointer.
class Node {
 public:
  Node() = default;
  explicit operator bool() const { return p_ != nullptr; }
  // The element's name as written ("ns:obj") and without its prefix ("obj").
  std::string_view Name() const;
  std::string_view LocalName() const;
  // The element's first text (or CDATA) child, entities resolved; empty when none.
  std::string_view Text() const;
  // The first child element, and the next element after this one.
  Node FirstElement() const;
  Node NextElement() const;
  // The first child element of that local name; none when there is none.
  Node Child(std::string_view local) const;
  // The value of the attribute of exactly that name; empty when absent.
  std::string_view AttributeValue(std::string_view name) const;
  Attribute FirstAttribute() const;
  // Child elements from `this` on (this one included), only those of local name
  // `local` when it is given: what a list is about to receive.
  std::size_t CountElements(std::string_view local = {}) const;
  // The element and what it holds, written back as XML without added space.
  std::string OuterXML() const;

  bool operator==(const Node& o) const { return p_ == o.p_; }

 private:
  friend class Document;
  explicit Node(void* p) : p_(p) {}
  void* p_ = nullptr;
};

// Where a document failed to parse (for callers that word the error themselves).
struct SyntaxErrorDetail {
  std::string description;  // "Start-end tags mismatch", ...
  std::size_t offset = 0;   // byte offset in the text
  int line = 0;             // 1-based
};

// A parsed document that owns its text (parsed in place, so the views point into it).
class Document {
 public:
  // Parses `text`. kUTF8 reads the bytes as UTF-8 whatever they declare; kDetect
  // honours a byte order mark and the declared encoding (UTF-16, UTF-32,
  // ISO-8859-1), converting to UTF-8. Malformed XML is an error of kind
  // kSyntaxError, "XML syntax error on line N: DESCRIPTION" (with the details in
  // `detail` when given).
  enum class Encoding { kUTF8, kDetect };
  static Result<Document> Parse(std::string text, Encoding encoding = Encoding::kDetect,
                                SyntaxErrorDetail* detail = nullptr);
  // The root element (none in a document of no element).
  Node Root() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Escapes text for an element or attribute value (& < > " ').
std::string Escape(std::string_view text);
void AppendEscaped(std::string& out, std::string_view text);

struct Options {
  bool strict = true;      // see the top of this file
  bool trim_text = false;  // texts lose their surrounding white space too (numbers and truth values always do)
  int max_depth = 64;
};

// The state of one decode: its options and the first error under strict.
class Decoder {
 public:
  explicit Decoder(Options options = {}) : options_(options) {}
  const Options& options() const { return options_; }
  void Fail(Error err) {
    if (options_.strict && !first_) first_ = std::move(err);
  }
  bool failed() const { return static_cast<bool>(first_); }
  Error TakeError() { return std::move(first_); }

  // Leaf values; each leaves `out` alone (and records an error under strict) when
  // the text does not parse.
  void String(Node n, std::string& out);
  void Bool(Node n, bool& out);
  void Signed(Node n, std::int64_t min, std::int64_t max, std::int64_t& out);
  void Unsigned(Node n, std::uint64_t max, std::uint64_t& out);
  void Float(Node n, bool is_float32, double& out);
  // The same over attribute texts.
  void StringText(std::string_view text, std::string& out);
  void BoolText(std::string_view text, bool& out);
  void SignedText(std::string_view text, std::int64_t min, std::int64_t max, std::int64_t& out);
  void UnsignedText(std::string_view text, std::uint64_t max, std::uint64_t& out);
  void FloatText(std::string_view text, bool is_float32, double& out);
  // Reports nesting deeper than max_depth; true when the element may be entered.
  bool Enter(int depth);

 private:
  Options options_;
  Error first_;
};

// Number texts as the writer puts them (shortest form that reads back).
void AppendDouble(std::string& out, double v);

// A type of its own on the wire:
//   template <> struct base::xml::Codec<Money> {
//     static void Decode(base::xml::Node n, Money& out, base::xml::Decoder& d, int depth);
//     static void Encode(std::string& out, std::string_view name, const Money& v);
//     static bool IsZero(const Money& v);   // for ",omitempty"
//   };
template <class T>
struct Codec;

namespace detail {

template <class T>
concept HasCodec = requires(Node n, T& v, Decoder& d) { Codec<T>::Decode(n, v, d, 0); };

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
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

// The parsed XML tags of T's fields, worked out once at compile time so that
// matching an element costs a few length-and-byte compares.
template <Record T>
struct Tags {
  static constexpr std::size_t kCount = std::tuple_size_v<decltype(T::Fields())>;
  static constexpr std::array<TagInfo, kCount> kTags = [] {
    std::array<TagInfo, kCount> tags{};
    std::size_t i = 0;
    std::apply([&](const auto&... d) { ((tags[i++] = ParseTag(d.tags.xml, d.name)), ...); }, T::Fields());
    return tags;
  }();
  static constexpr bool kHasAttrOrText = [] {
    for (const auto& t : kTags) {
      if (!t.skip && (t.attr || t.chardata)) return true;
    }
    return false;
  }();
};

// What a pointer or optional holds (void for other types).
template <class M>
struct Pointee {
  using type = void;
};
template <class T>
struct Pointee<std::shared_ptr<T>> {
  using type = std::remove_const_t<T>;
};
template <class T, class D>
struct Pointee<std::unique_ptr<T, D>> {
  using type = T;
};
template <class T>
struct Pointee<std::optional<T>> {
  using type = T;
};

// The record an embedded field stands for (itself, or what its pointer holds);
// void for a field that cannot be embedded.
template <class M>
using EmbeddedRecord = typename std::conditional_t<Record<M>, std::type_identity<M>, Pointee<M>>::type;

template <class M>
void DecodeAt(Node n, M& out, Decoder& d, int depth);

// Whether T (or a record it embeds) has an element field of local name `name`.
template <Record T>
bool Names(std::string_view name) {
  bool found = false;
  std::size_t index = 0;
  ForEachField<T>([&](const auto& desc) {
    const TagInfo& tag = Tags<T>::kTags[index++];
    using M = typename std::remove_cvref_t<decltype(desc)>::Member;
    if (found || tag.skip) return;
    if (desc.embedded) {
      if constexpr (Record<EmbeddedRecord<M>>) found = Names<EmbeddedRecord<M>>(name);
    } else if (!tag.attr && !tag.chardata) {
      found = tag.name == name;
    }
  });
  return found;
}

// The object behind a pointer or optional, made when absent.
template <class M>
auto& Make(M& m) {
  if constexpr (Record<M>) {
    return m;
  } else if constexpr (IsOptional<M>::value) {
    if (!m) m.emplace();
    return *m;
  } else {
    using E = typename Pointee<M>::type;
    if (!m) {
      if constexpr (std::is_same_v<M, std::shared_ptr<E>>) m = std::make_shared<E>();
      else if constexpr (std::is_same_v<M, std::unique_ptr<E>>) m = std::make_unique<E>();
      else m = std::make_shared<E>();  // shared_ptr<const E>: made once, filled below
    }
    return const_cast<E&>(*m);
  }
}

// Matches one child element against the fields of T (and of its embedded records).
template <Record T>
bool DecodeChild(T& obj, std::string_view name, Node child, Decoder& d, int depth) {
  bool done = false;
  std::size_t index = 0;
  VisitRecord(obj, [&](const auto& desc, auto& member) {
    const TagInfo& tag = Tags<T>::kTags[index++];
    if (done || tag.skip) return;
    using M = std::remove_cvref_t<decltype(member)>;
    if (desc.embedded) {
      if constexpr (Record<EmbeddedRecord<M>>) {
        if constexpr (Record<M>) {
          done = DecodeChild(member, name, child, d, depth);
        } else if (Names<EmbeddedRecord<M>>(name)) {
          done = DecodeChild(Make(member), name, child, d, depth);
        }
      }
      return;
    }
    if (tag.attr || tag.chardata || tag.name != name) return;
    done = true;
    if constexpr (IsVector<M>::value) {
      if (member.empty()) member.reserve(child.CountElements(name));
      DecodeAt(child, member.emplace_back(), d, depth);
    } else {
      DecodeAt(child, member, d, depth);
    }
  });
  return done;
}

template <class M>
void DecodeText(std::string_view text, M& out, Decoder& d) {
  if constexpr (std::is_same_v<M, std::string>) {
    d.StringText(text, out);
  } else if constexpr (std::is_same_v<M, bool>) {
    d.BoolText(text, out);
  } else if constexpr (std::is_integral_v<M> && std::is_signed_v<M>) {
    std::int64_t v = out;
    d.SignedText(text, std::numeric_limits<M>::min(), std::numeric_limits<M>::max(), v);
    out = static_cast<M>(v);
  } else if constexpr (std::is_integral_v<M>) {
    std::uint64_t v = out;
    d.UnsignedText(text, std::numeric_limits<M>::max(), v);
    out = static_cast<M>(v);
  } else if constexpr (std::is_floating_point_v<M>) {
    double v = out;
    d.FloatText(text, std::is_same_v<M, float>, v);
    out = static_cast<M>(v);
  }
}

template <Record T>
void DecodeRecordAt(Node node, T& out, Decoder& d, int depth) {
  if (!d.Enter(depth)) return;
  if constexpr (Tags<T>::kHasAttrOrText) {
    std::size_t index = 0;
    VisitRecord(out, [&](const auto& desc, auto& member) {
      const TagInfo& tag = Tags<T>::kTags[index++];
      using M = std::remove_cvref_t<decltype(member)>;
      if constexpr (std::is_arithmetic_v<M> || std::is_same_v<M, std::string>) {
        if (tag.skip || desc.embedded) return;
        if (tag.attr) {
          // An absent attribute leaves the field as it is, as an absent element does.
          for (Attribute a = node.FirstAttribute(); a; a = a.Next()) {
            if (a.Name() == tag.name) {
              DecodeText(a.Value(), member, d);
              break;
            }
          }
        } else if (tag.chardata) {
          DecodeText(node.Text(), member, d);
        }
      }
    });
  }
  for (Node c = node.FirstElement(); c; c = c.NextElement()) DecodeChild(out, c.LocalName(), c, d, depth + 1);
}

template <class M>
void DecodeAt(Node n, M& out, Decoder& d, int depth) {
  if constexpr (HasCodec<M>) {
    Codec<M>::Decode(n, out, d, depth);
  } else if constexpr (std::is_same_v<M, std::string>) {
    d.String(n, out);
  } else if constexpr (std::is_same_v<M, bool>) {
    d.Bool(n, out);
  } else if constexpr (std::is_arithmetic_v<M>) {
    DecodeText(n.Text(), out, d);
  } else if constexpr (IsOptional<M>::value || IsSmartPtr<M>::value) {
    DecodeAt(n, Make(out), d, depth);
  } else if constexpr (Record<M>) {
    DecodeRecordAt(n, out, d, depth);
  } else {
    static_assert(sizeof(M) == 0, "no XML decoding for this field type");
  }
}

// ---- writing ----------------------------------------------------------------

template <class M>
bool IsZero(const M& v) {
  if constexpr (HasCodec<M>) {
    return Codec<M>::IsZero(v);
  } else if constexpr (std::is_same_v<M, std::string> || IsVector<M>::value) {
    return v.empty();
  } else if constexpr (std::is_arithmetic_v<M>) {
    return v == M{};
  } else if constexpr (IsOptional<M>::value || IsSmartPtr<M>::value) {
    return !v;
  } else {
    return false;
  }
}

template <class M>
void AppendText(std::string& out, const M& v) {
  if constexpr (std::is_same_v<M, std::string>) {
    AppendEscaped(out, v);
  } else if constexpr (std::is_same_v<M, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_integral_v<M> && std::is_signed_v<M>) {
    out += std::to_string(static_cast<long long>(v));
  } else if constexpr (std::is_integral_v<M>) {
    out += std::to_string(static_cast<unsigned long long>(v));
  } else {
    static_assert(std::is_floating_point_v<M>, "no XML text for this field type");
    AppendDouble(out, static_cast<double>(v));
  }
}

template <class M>
void EncodeAt(std::string& out, std::string_view name, const M& v);

// The attributes of T's element (` name="value"`), then '>' and its text.
template <Record T>
void EncodeOpen(std::string& out, const T& v) {
  if constexpr (Tags<T>::kHasAttrOrText) {
    std::size_t index = 0;
    VisitRecord(v, [&](const auto& desc, const auto& member) {
      const TagInfo& tag = Tags<T>::kTags[index++];
      using M = std::remove_cvref_t<decltype(member)>;
      if constexpr (std::is_arithmetic_v<M> || std::is_same_v<M, std::string>) {
        if (tag.skip || desc.embedded || !tag.attr || (tag.omitempty && IsZero(member))) return;
        out.append(" ").append(tag.name).append("=\"");
        AppendText(out, member);
        out += '"';
      }
    });
    out += '>';
    index = 0;
    VisitRecord(v, [&](const auto& desc, const auto& member) {
      const TagInfo& tag = Tags<T>::kTags[index++];
      using M = std::remove_cvref_t<decltype(member)>;
      if constexpr (std::is_arithmetic_v<M> || std::is_same_v<M, std::string>) {
        if (!tag.skip && !desc.embedded && tag.chardata) AppendText(out, member);
      }
    });
  } else {
    out += '>';
  }
}

template <Record T>
void EncodeFields(std::string& out, const T& v) {
  std::size_t index = 0;
  VisitRecord(v, [&](const auto& desc, const auto& member) {
    const TagInfo& tag = Tags<T>::kTags[index++];
    using M = std::remove_cvref_t<decltype(member)>;
    if (tag.skip) return;
    if (desc.embedded) {
      if constexpr (Record<M>) {
        EncodeFields(out, member);
      } else if constexpr (Record<EmbeddedRecord<M>>) {
        if (member) EncodeFields(out, *member);
      }
      return;
    }
    if (tag.attr || tag.chardata) return;
    if (tag.omitempty && IsZero(member)) return;
    if constexpr (IsVector<M>::value) {
      for (const auto& e : member) EncodeAt(out, tag.name, e);
    } else {
      EncodeAt(out, tag.name, member);
    }
  });
}

template <class M>
void EncodeAt(std::string& out, std::string_view name, const M& v) {
  if constexpr (HasCodec<M>) {
    Codec<M>::Encode(out, name, v);
  } else if constexpr (IsOptional<M>::value || IsSmartPtr<M>::value) {
    if (v) EncodeAt(out, name, *v);
  } else if constexpr (Record<M>) {
    out.append("<").append(name);
    EncodeOpen(out, v);
    EncodeFields(out, v);
    out.append("</").append(name).append(">");
  } else {
    out.append("<").append(name).append(">");
    AppendText(out, v);
    out.append("</").append(name).append(">");
  }
}

}  // namespace detail

// Decodes the attributes, text and child elements of `node` into `out` (see the top
// of this file); the first error under strict.
template <Record T>
Error DecodeRecord(Node node, T& out, Decoder& d, int depth = 0) {
  detail::DecodeRecordAt(node, out, d, depth);
  return d.TakeError();
}
// The same for any value the codec knows (a record, a list element, a number, ...).
template <class M>
void DecodeValue(Node node, M& out, Decoder& d, int depth = 0) {
  detail::DecodeAt(node, out, d, depth);
}

// Parses `text` and decodes its root element into `out`; a text without an element
// is "EOF".
template <Record T>
Error Unmarshal(std::string_view text, T& out, Options options = {}) {
  auto doc = Document::Parse(std::string(text));
  if (!doc) return doc.error();
  if (!doc->Root()) return Error("EOF", std::string(kSyntaxError));
  Decoder d(options);
  return DecodeRecord(doc->Root(), out, d);
}

// Appends <name attrs>text children</name> for a record; `xsi_type` (when given)
// is written as the first attribute, xsi:type="TYPE".
template <Record T>
void AppendElement(std::string& out, std::string_view name, const T& value, std::string_view xsi_type = {}) {
  out.append("<").append(name);
  if (!xsi_type.empty()) out.append(" xsi:type=\"").append(xsi_type).append("\"");
  detail::EncodeOpen(out, value);
  detail::EncodeFields(out, value);
  out.append("</").append(name).append(">");
}
// Appends any value the codec knows as element(s) `name` (a list as one per entry).
template <class M>
void AppendValue(std::string& out, std::string_view name, const M& value) {
  if constexpr (detail::IsVector<M>::value) {
    for (const auto& e : value) detail::EncodeAt(out, name, e);
  } else {
    detail::EncodeAt(out, name, value);
  }
}

// The record as one element `name`, without an XML declaration.
template <Record T>
std::string Marshal(std::string_view name, const T& value) {
  std::string out;
  AppendElement(out, name, value);
  return out;
}

}  // namespace base::xml
