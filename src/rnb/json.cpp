#include "rnb/json.h"

#include <limits>

#include "base/format.h"

namespace rnb::json {

namespace {

// Go's way of quoting the offending byte of a syntax error.
std::string QuoteChar(unsigned char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  if (c >= 0x20 && c < 0x7f) return std::string("'") + static_cast<char>(c) + "'";
  std::string q;
  base::AppendQuoted(q, std::string_view(reinterpret_cast<const char*>(&c), 1));
  return "'" + q.substr(1, q.size() - 2) + "'";
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

namespace {

// Go reads invalid UTF-8 inside a string as U+FFFD, one per bad byte, where the
// parser underneath refuses the whole text. Returns false when body needs no
// change; otherwise out holds the mended text.
bool MendStrings(std::string_view body, std::string& out) {
  auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    if (i >= body.size()) return false;
    unsigned char b = static_cast<unsigned char>(body[i]);
    return b >= lo && b <= hi;
  };
  bool in_string = false, mended = false;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(body[i]);
    if (!in_string) {
      if (b == '"') in_string = true;
      continue;
    }
    if (b == '\\') {
      ++i;
      continue;
    }
    if (b == '"') {
      in_string = false;
      continue;
    }
    if (b < 0x80) continue;
    std::size_t len = 0;
    if (b >= 0xC2 && b <= 0xDF) len = cont(i + 1) ? 2 : 0;
    else if (b == 0xE0) len = cont(i + 1, 0xA0) && cont(i + 2) ? 3 : 0;
    else if (b == 0xED) len = cont(i + 1, 0x80, 0x9F) && cont(i + 2) ? 3 : 0;
    else if (b >= 0xE1 && b <= 0xEF) len = cont(i + 1) && cont(i + 2) ? 3 : 0;
    else if (b == 0xF0) len = cont(i + 1, 0x90) && cont(i + 2) && cont(i + 3) ? 4 : 0;
    else if (b >= 0xF1 && b <= 0xF3) len = cont(i + 1) && cont(i + 2) && cont(i + 3) ? 4 : 0;
    else if (b == 0xF4) len = cont(i + 1, 0x80, 0x8F) && cont(i + 2) && cont(i + 3) ? 4 : 0;
    if (len > 0) {
      i += len - 1;
      continue;
    }
    if (!mended) {
      out.reserve(body.size() + 64);
      mended = true;
    }
    out.append(body.substr(copied, i - copied));
    out += "\xEF\xBF\xBD";
    copied = i + 1;
  }
  if (mended) out.append(body.substr(copied));
  return mended;
}

// Builds the document from parser events, moving every string into place (a
// reply of one long text costs its size once more, not three times) and keeping
// the literal of each number that is not a whole number in range.
class Builder {
 public:
  explicit Builder(Doc& root) : root_(root) {}

  bool null() { return Put(nullptr); }
  bool boolean(bool v) { return Put(v); }
  bool number_integer(Doc::number_integer_t v) { return Put(v); }
  bool number_unsigned(Doc::number_unsigned_t v) { return Put(v); }
  bool number_float(Doc::number_float_t, const std::string& literal) {
    return Put(Doc::binary(Doc::binary_t::container_type(literal.begin(), literal.end()), kNumberLiteral));
  }
  bool string(std::string& v) { return Put(std::move(v)); }
  bool binary(Doc::binary_t& v) { return Put(Doc::binary(std::move(v))); }
  bool start_object(std::size_t) {
    stack_.push_back(Put(Doc::object()) ? last_ : nullptr);
    return true;
  }
  bool key(std::string& k) {
    key_ = &(*stack_.back())[std::move(k)];
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    complete_ = stack_.empty();
    return true;
  }
  bool start_array(std::size_t) {
    stack_.push_back(Put(Doc::array()) ? last_ : nullptr);
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    complete_ = stack_.empty();
    return true;
  }
  bool parse_error(std::size_t, const std::string& token, const nlohmann::detail::exception& ex) {
    if (const auto* pe = dynamic_cast<const nlohmann::detail::parse_error*>(&ex)) error_byte_ = pe->byte;
    if (dynamic_cast<const nlohmann::detail::out_of_range*>(&ex) != nullptr) overflow_ = token;
    after_value_ = complete_;
    failed_ = true;
    return false;
  }

  bool failed() const { return failed_; }
  // The literal of a number too large for any numeric type, when that failed.
  const std::string& overflow() const { return overflow_; }
  std::size_t error_byte() const { return error_byte_; }
  // Whether the error came after one complete value.
  bool after_value() const { return after_value_; }

 private:
  template <class V>
  bool Put(V&& v) {
    if (stack_.empty()) {
      root_ = Doc(std::forward<V>(v));
      last_ = &root_;
      complete_ = !root_.is_structured();
    } else if (stack_.back()->is_array()) {
      stack_.back()->push_back(Doc(std::forward<V>(v)));
      last_ = &stack_.back()->back();
    } else {
      *key_ = Doc(std::forward<V>(v));
      last_ = key_;
    }
    return true;
  }

  Doc& root_;
  std::vector<Doc*> stack_;
  Doc* key_ = nullptr;
  Doc* last_ = nullptr;
  bool failed_ = false;
  bool complete_ = false;
  bool after_value_ = false;
  std::string overflow_;
  std::size_t error_byte_ = 0;
};

base::Error SyntaxError(std::string_view body, std::size_t error_byte, bool after_value) {
  std::size_t at = error_byte == 0 ? 0 : error_byte - 1;
  while (at < body.size() && IsSpace(body[at])) ++at;
  if (at >= body.size()) return base::Error("unexpected end of JSON input", "json.SyntaxError");
  std::size_t first = 0;
  while (first < body.size() && IsSpace(body[first])) ++first;
  std::size_t prev = at;
  while (prev > 0 && IsSpace(body[prev - 1])) --prev;
  const bool wants_value = at == first || (prev > 0 && (body[prev - 1] == ':' || body[prev - 1] == '['));
  std::string where = after_value   ? "after top-level value"
                      : wants_value ? "looking for beginning of value"
                                    : "in JSON input";
  return base::Error("invalid character " + QuoteChar(static_cast<unsigned char>(body[at])) + " " + where,
                     "json.SyntaxError");
}

}  // namespace

base::Result<Doc> Parse(std::string_view body) {
  std::string mended;
  if (MendStrings(body, mended)) body = mended;
  Doc doc;
  Builder builder(doc);
  bool ok = Doc::sax_parse(body.begin(), body.end(), &builder, nlohmann::detail::input_format_t::json, true);
  if (!builder.overflow().empty()) {
    return base::Error("json: number " + builder.overflow() + " is out of range", "json.UnmarshalTypeError");
  }
  if (!ok || builder.failed()) return SyntaxError(body, builder.error_byte(), builder.after_value());
  return doc;
}

std::string Dump(const Doc& doc) {
  std::string raw = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else if (c == '\xe2' && i + 2 < raw.size() && raw[i + 1] == '\x80' && (raw[i + 2] == '\xa8' || raw[i + 2] == '\xa9')) {
      out += raw[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

namespace detail {

void Ctx::Fail(std::string_view what, const std::string& type) {
  if (first) return;
  std::string msg = "json: cannot unmarshal " + std::string(what);
  if (fields.empty()) {
    msg += " into Go value of type " + type;
  } else {
    std::string path;
    for (const auto& f : fields) path += (path.empty() ? "" : ".") + f;
    msg += " into Go struct field " + struct_name + "." + path + " of type " + type;
  }
  first = base::Error(msg, "json.UnmarshalTypeError");
}

std::string_view KindOf(const Doc& v) {
  switch (v.type()) {
    case Doc::value_t::string: return "string";
    case Doc::value_t::boolean: return "bool";
    case Doc::value_t::array: return "array";
    case Doc::value_t::object: return "object";
    case Doc::value_t::null: return "null";
    default: return "number";  // numbers, and number literals kept as binary
  }
}

void DecodeScalar(Doc& v, std::string& out, Ctx& c) {
  if (v.is_null()) return;
  if (!v.is_string()) return c.Fail(KindOf(v), "string");
  out = std::move(v.get_ref<std::string&>());
}

void DecodeScalar(Doc& v, bool& out, Ctx& c) {
  if (v.is_null()) return;
  if (!v.is_boolean()) return c.Fail(KindOf(v), "bool");
  out = v.get<bool>();
}

void DecodeScalar(Doc& v, std::int64_t& out, Ctx& c) {
  if (v.is_null()) return;
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<std::int64_t>();
    return;
  }
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    out = static_cast<std::int64_t>(v.get<std::uint64_t>());
    return;
  }
  if (IsNumberLiteral(v)) {
    const auto& bytes = v.get_binary();
    return c.Fail("number " + std::string(bytes.begin(), bytes.end()), "int64");
  }
  if (v.is_number()) return c.Fail("number " + v.dump(), "int64");
  c.Fail(KindOf(v), "int64");
}

}  // namespace detail
}  // namespace rnb::json
