// The parser behind base/xml.h (pugixml), and the leaf values' texts.
#include "base/xml.h"

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

#include "base/format.h"

namespace base::xml {
namespace {

// Node and Attribute hold pugixml objects as void*; these rebuild the handles, and a null pointer
// gives pugixml's empty handle, which converts to false.
pugi::xml_node N(void* p) { return pugi::xml_node(static_cast<pugi::xml_node_struct*>(p)); }
pugi::xml_attribute A(void* p) { return pugi::xml_attribute(static_cast<pugi::xml_attribute_struct*>(p)); }

// "ns:obj" gives "obj"; a name without a colon is returned whole, and only the first colon splits.
std::string_view LocalPart(std::string_view name) {
  if (auto colon = name.find(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  return name;
}

// The six ASCII white-space bytes, independent of the C locale.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// A number's digits, as from_chars takes them: a leading '+' is dropped, a sign
// after it refused (empty result).
std::string_view Digits(std::string_view s) {
  // from_chars takes '-' but not '+': "+12" becomes "12", while "+-1" and a lone "+" give an empty
  // view that callers report as invalid syntax.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (s.empty() || s.front() == '-' || s.front() == '+') return {};
  }
  return s;
}

}  // namespace

// ---- the document view --------------------------------------------------------

std::string_view Attribute::Name() const { return A(p_).name(); }
std::string_view Attribute::Value() const { return A(p_).value(); }
Attribute Attribute::Next() const { return Attribute(A(p_).next_attribute().internal_object()); }

std::string_view Node::Name() const { return N(p_).name(); }
std::string_view Node::LocalName() const { return LocalPart(N(p_).name()); }
std::string_view Node::Text() const { return N(p_).text().get(); }

// Skips text, comments and processing instructions between elements.
Node Node::FirstElement() const {
  for (pugi::xml_node c = N(p_).first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element) return Node(c.internal_object());
  }
  return Node();
}

Node Node::NextElement() const {
  for (pugi::xml_node c = N(p_).next_sibling(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element) return Node(c.internal_object());
  }
  return Node();
}

// Compares local names, so <a:x> and <b:x> both match "x"; the first match wins.
Node Node::Child(std::string_view local) const {
  for (Node c = FirstElement(); c; c = c.NextElement()) {
    if (c.LocalName() == local) return c;
  }
  return Node();
}

// Unlike Child, the name must match with its prefix; an absent attribute and an empty value both
// give "".
std::string_view Node::AttributeValue(std::string_view name) const {
  for (pugi::xml_attribute a = N(p_).first_attribute(); a; a = a.next_attribute()) {
    if (name == a.name()) return a.value();
  }
  return {};
}

Attribute Node::FirstAttribute() const { return Attribute(N(p_).first_attribute().internal_object()); }

// Counts from this node through its later siblings: starting at the first of <a/><b/><a/> with "a"
// gives 2.
std::size_t Node::CountElements(std::string_view local) const {
  std::size_t n = 0;
  for (pugi::xml_node c = N(p_); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && (local.empty() || LocalPart(c.name()) == local)) ++n;
  }
  return n;
}

// An empty indent with format_raw writes no line breaks or indentation.
std::string Node::OuterXML() const {
  if (!p_) return {};
  std::ostringstream out;
  N(p_).print(out, "", pugi::format_raw);
  return out.str();
}

// The text must outlive the document because parsing happens in place; sharing the state lets
// copies of a Document keep the views valid.
struct Document::State {
  std::string text;
  pugi::xml_document doc;
};

Result<Document> Document::Parse(std::string text, Encoding encoding, SyntaxErrorDetail* detail) {
  auto st = std::make_shared<State>();
  st->text = std::move(text);
  // In place: the views point into `text` (or into pugixml's copy when the
  // encoding is converted), which the state keeps alive.
  pugi::xml_parse_result parsed =
      st->doc.load_buffer_inplace(st->text.data(), st->text.size(), pugi::parse_default,
                                  encoding == Encoding::kUTF8 ? pugi::encoding_utf8 : pugi::encoding_auto);
  if (!parsed) {
    SyntaxErrorDetail d;
    d.description = parsed.description();
    d.offset = static_cast<std::size_t>(parsed.offset);
    // The offset counts in the parsed buffer; for UTF-8 input that is the text.
    std::string_view seen(st->text.data(), std::min(d.offset, st->text.size()));
    d.line = 1 + static_cast<int>(std::count(seen.begin(), seen.end(), '\n'));
    Error err = KindErrorf(std::string(kSyntaxError), "XML syntax error on line %d: %s", d.line, d.description);
    // The error is built before d is moved into detail, since its text reads d's fields.
    if (detail) *detail = std::move(d);
    return err;
  }
  Document doc;
  doc.state_ = std::move(st);
  return doc;
}

// A default-constructed Document has no state and yields an empty Node.
Node Document::Root() const { return state_ ? Node(state_->doc.document_element().internal_object()) : Node(); }

// ---- texts --------------------------------------------------------------------

std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendEscaped(out, text);
  return out;
}

// All five markup characters are replaced, so the result suits both element text and quoted
// attributes; other bytes, UTF-8 included, pass unchanged.
void AppendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
}

// Writes NaN, INF and -INF, the spellings FloatText reads back; to_chars without a format gives
// the shortest text that round-trips, such as "0.1".
void AppendDouble(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
  } else if (std::isinf(v)) {
    out += v > 0 ? "INF" : "-INF";
  } else {
    char buf[64];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, p);
  }
}

// ---- leaf values --------------------------------------------------------------

void Decoder::String(Node n, std::string& out) { StringText(n.Text(), out); }
void Decoder::Bool(Node n, bool& out) { BoolText(n.Text(), out); }
void Decoder::Signed(Node n, std::int64_t min, std::int64_t max, std::int64_t& out) {
  SignedText(n.Text(), min, max, out);
}
void Decoder::Unsigned(Node n, std::uint64_t max, std::uint64_t& out) { UnsignedText(n.Text(), max, out); }
void Decoder::Float(Node n, bool is_float32, double& out) { FloatText(n.Text(), is_float32, out); }

// Surrounding white space is kept unless trim_text is set.
void Decoder::StringText(std::string_view text, std::string& out) {
  if (options_.trim_text) text = TrimSpace(text);
  out.assign(text);
}

// Under strict only "true", "false" and the empty text pass; "True" fails. Without strict, "1" and
// "0" are also read, and any other text leaves out unchanged.
void Decoder::BoolText(std::string_view text, bool& out) {
  text = TrimSpace(text);
  if (text == "true") {
    out = true;
  } else if (text == "false") {
    out = false;
  } else if (options_.strict) {
    if (text.empty()) out = false;
    else Fail(Errorf("strconv.ParseBool: parsing %q: invalid syntax", text));
  } else if (text == "1" || text == "0") {
    out = text == "1";  // xsd:boolean's other spelling, accepted where decoding never fails
  }
}

// Empty text reads 0 under strict and leaves out alone otherwise. A trailing character or empty
// digits is invalid syntax; "300" for an int8 field (min -128, max 127) is out of range. Errors
// quote the trimmed text.
void Decoder::SignedText(std::string_view text, std::int64_t min, std::int64_t max, std::int64_t& out) {
  std::string_view t = TrimSpace(text);
  if (t.empty()) {
    if (options_.strict) out = 0;
    return;
  }
  std::string_view digits = Digits(t);
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (digits.empty() || p != digits.data() + digits.size() || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
    Fail(Errorf("strconv.ParseInt: parsing %q: invalid syntax", t));
  } else if (ec == std::errc::result_out_of_range || v < min || v > max) {
    Fail(Errorf("strconv.ParseInt: parsing %q: value out of range", t));
  } else {
    out = v;
  }
}

// Unsigned from_chars refuses a sign, so "-1" is reported as invalid syntax rather than as out of
// range.
void Decoder::UnsignedText(std::string_view text, std::uint64_t max, std::uint64_t& out) {
  std::string_view t = TrimSpace(text);
  if (t.empty()) {
    if (options_.strict) out = 0;
    return;
  }
  std::string_view digits = Digits(t);
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (digits.empty() || p != digits.data() + digits.size() || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
    Fail(Errorf("strconv.ParseUint: parsing %q: invalid syntax", t));
  } else if (ec == std::errc::result_out_of_range || v > max) {
    Fail(Errorf("strconv.ParseUint: parsing %q: value out of range", t));
  } else {
    out = v;
  }
}

void Decoder::FloatText(std::string_view text, bool is_float32, double& out) {
  std::string_view t = TrimSpace(text);
  if (t.empty()) {
    if (options_.strict) out = 0;
    return;
  }
  // These spellings are checked before Digits, so "+INF" is accepted as infinity.
  if (t == "INF" || t == "+INF") {
    out = HUGE_VAL;
    return;
  }
  if (t == "-INF") {
    out = -HUGE_VAL;
    return;
  }
  if (t == "NaN") {
    out = std::nan("");
    return;
  }
  std::string_view digits = Digits(t);
  double v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (digits.empty() || p != digits.data() + digits.size() || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
    Fail(Errorf("strconv.ParseFloat: parsing %q: invalid syntax", t));
  } else if (ec == std::errc::result_out_of_range || (is_float32 && std::isfinite(v) && std::fabs(v) > 3.4028234663852886e38)) {
    Fail(Errorf("strconv.ParseFloat: parsing %q: value out of range", t));
  } else {
    out = v;
  }
}

// With max_depth 64, depth 64 is entered and depth 65 refused; Fail records only under strict, so
// without it the element is cut silently.
bool Decoder::Enter(int depth) {
  if (depth <= options_.max_depth) return true;
  Fail(Errorf("xml: exceeded max depth"));
  return false;
}

}  // namespace base::xml
