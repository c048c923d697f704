/*
 * Turns JSON text into a Doc with Reader, writes a Doc back as compact text with Dump, and
 * supplies the helpers that decode one Doc value into a field. Parse drives Reader, a recursive
 * descent that moves one position through the text and stops at the first syntax error with a
 * json.SyntaxError. Dump reworks the library's compact output byte by byte. The detail functions
 * record only the first type mismatch in Ctx and return without stopping the caller. EqualFold
 * matches names without regard to ASCII case.
 */
#include "rnb/json.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>
#include <vector>

#include "base/format.h"

namespace rnb::json {

namespace {

// Go's way of quoting the offending byte of a syntax error.
std::string QuoteChar(unsigned char c) {
  // A quote or an apostrophe is written between apostrophes, the apostrophe escaped; any other
  // printable ASCII byte, such as a, appears as 'a'.
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  if (c >= 0x20 && c < 0x7f) return std::string("'") + static_cast<char>(c) + "'";
  std::string q;
  base::AppendQuoted(q, std::string_view(reinterpret_cast<const char*>(&c), 1));
  // Other bytes take base::AppendQuoted's escape, with its surrounding quotation marks stripped
  // before the apostrophes are added.
  return "'" + q.substr(1, q.size() - 2) + "'";
}

// Only the four JSON whitespace bytes count; form feed and vertical tab are syntax errors.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

namespace {

// A reader of JSON text with the rules and the error texts of the manager's other
// clients: invalid UTF-8 inside a string reads as U+FFFD (one per bad byte), as
// does a lone surrogate escape; a number keeps its literal unless it is a whole
// number within 64 bits; nesting deeper than 10000 is refused. Each string is
// built once, at its size, and moved into the document.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  // One value, and only whitespace may follow it: "1 2" fails with invalid character '2' after
  // top-level value.
  base::Result<Doc> Document() {
    Doc doc;
    if (auto err = Value(doc, 0)) return err;
    SkipSpace();
    if (p_ < s_.size()) return Invalid("after top-level value");
    return doc;
  }

 private:
  // Depth counts open objects and arrays, the outermost being 1, so 10000 nested levels parse and
  // the 10001st is refused.
  static constexpr int kMaxDepth = 10000;

  void SkipSpace() {
    while (p_ < s_.size() && IsSpace(s_[p_])) ++p_;
  }
  base::Error Invalid(std::string_view context) const {
    // At the end of the text every context gives the same message, which is why callers pass an
    // empty context for truncated input.
    if (p_ >= s_.size()) return base::Error("unexpected end of JSON input", "json.SyntaxError");
    return base::Error("invalid character " + QuoteChar(static_cast<unsigned char>(s_[p_])) + " " + std::string(context),
                       "json.SyntaxError");
  }

  base::Error Value(Doc& out, int depth) {
    SkipSpace();
    if (p_ >= s_.size()) return Invalid("");
    // The first byte alone picks the kind of value; a literal is then checked byte by byte.
    switch (s_[p_]) {
      case '{': return Object(out, depth + 1);
      case '[': return Array(out, depth + 1);
      case '"': {
        std::string text;
        if (auto err = String(text)) return err;
        out = std::move(text);
        return {};
      }
      case 't': return Literal("true", Doc(true), out);
      case 'f': return Literal("false", Doc(false), out);
      case 'n': return Literal("null", Doc(nullptr), out);
      default:
        // A leading '+' or '.' falls to the error branch, because JSON allows neither.
        if (s_[p_] == '-' || (s_[p_] >= '0' && s_[p_] <= '9')) return Number(out);
        return Invalid("looking for beginning of value");
    }
  }

  base::Error Literal(std::string_view word, Doc value, Doc& out) {
    // Stops at the first byte that differs: "tru" at the end fails as unexpected end, and "trux"
    // as invalid character 'x' in literal true (expecting 'e').
    for (std::size_t i = 0; i < word.size(); ++i, ++p_) {
      if (p_ >= s_.size()) return Invalid("");
      if (s_[p_] != word[i]) {
        return Invalid(std::string("in literal ") + std::string(word) + " (expecting " +
                       QuoteChar(static_cast<unsigned char>(word[i])) + ")");
      }
    }
    out = std::move(value);
    return {};
  }

  base::Error Object(Doc& out, int depth) {
    if (depth > kMaxDepth) return Invalid("exceeded max depth");
    // The depth check runs before the brace is consumed, so the error names the brace.
    ++p_;
    // Members are gathered first: the document's own member list keeps its keys
    // const, so growing it would copy every value read so far.
    std::vector<std::pair<std::string, Doc>> members;
    auto finish = [&] {
      // If an error comes before finish runs, out keeps its old value and the members read so far
      // are discarded.
      out = Doc::object();
      auto& obj = out.get_ref<Doc::object_t&>();
      obj.reserve(members.size());
      for (auto& [key, value] : members) obj[key] = std::move(value);  // a repeated key: the last wins
      return base::Error();
    };
    SkipSpace();
    if (p_ < s_.size() && s_[p_] == '}') {
      ++p_;
      return finish();
    }
    for (;;) {
      SkipSpace();
      // Keys must be strings; a trailing comma, as in {"a":1,}, fails here at the closing brace.
      if (p_ >= s_.size() || s_[p_] != '"') return Invalid("looking for beginning of object key string");
      std::string key;
      if (auto err = String(key)) return err;
      SkipSpace();
      if (p_ >= s_.size() || s_[p_] != ':') return Invalid("after object key");
      ++p_;
      // The slot is appended before its value is parsed, so the value is built in place inside
      // members.
      members.emplace_back(std::move(key), Doc());
      if (auto err = Value(members.back().second, depth)) return err;
      SkipSpace();
      if (p_ < s_.size() && s_[p_] == ',') {
        ++p_;
        continue;
      }
      if (p_ < s_.size() && s_[p_] == '}') {
        ++p_;
        return finish();
      }
      return Invalid("after object key:value pair");
    }
  }

  base::Error Array(Doc& out, int depth) {
    if (depth > kMaxDepth) return Invalid("exceeded max depth");
    ++p_;
    // Array elements go straight into the Doc, unlike object members; on error, out holds the
    // elements read so far.
    out = Doc::array();
    SkipSpace();
    if (p_ < s_.size() && s_[p_] == ']') {
      ++p_;
      return {};
    }
    for (;;) {
      // A trailing comma, as in [1,], fails inside Value with invalid character ']' looking for
      // beginning of value.
      out.push_back(Doc());
      if (auto err = Value(out.back(), depth)) return err;
      SkipSpace();
      if (p_ < s_.size() && s_[p_] == ',') {
        ++p_;
        continue;
      }
      if (p_ < s_.size() && s_[p_] == ']') {
        ++p_;
        return {};
      }
      return Invalid("after array element");
    }
  }

  base::Error Number(Doc& out) {
    const std::size_t start = p_;
    auto digits = [&] {
      std::size_t n = 0;
      while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') ++p_, ++n;
      return n;
    };
    // A minus must be followed by a digit, so "-x" fails here, and a lone "-" fails as unexpected
    // end.
    if (s_[p_] == '-') {
      ++p_;
      if (p_ >= s_.size() || s_[p_] < '0' || s_[p_] > '9') return Invalid("in numeric literal");
    }
    // A leading zero takes just one digit, so in "012" the number ends after the 0 and the caller
    // then fails on the '1'.
    if (s_[p_] == '0') ++p_;
    else digits();
    bool whole = true;
    if (p_ < s_.size() && s_[p_] == '.') {
      ++p_;
      whole = false;
      if (digits() == 0) return Invalid("after decimal point in numeric literal");
    }
    if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
      ++p_;
      whole = false;
      if (p_ < s_.size() && (s_[p_] == '+' || s_[p_] == '-')) ++p_;
      if (digits() == 0) return Invalid("in exponent of numeric literal");
    }
    std::string_view literal = s_.substr(start, p_ - start);
    // Whole numbers try int64 first and then uint64: -5 stays signed, while 18446744073709551615
    // fits only as unsigned.
    if (whole) {
      std::int64_t i = 0;
      auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), i);
      if (ec == std::errc() && end == literal.data() + literal.size()) {
        out = i;
        return {};
      }
      std::uint64_t u = 0;
      auto [uend, uec] = std::from_chars(literal.data(), literal.data() + literal.size(), u);
      if (uec == std::errc() && uend == literal.data() + literal.size()) {
        out = u;
        return {};
      }
    }
    // Any other number keeps its exact text as a binary value tagged kNumberLiteral, so 1.5, 1e3,
    // 0.10 and 99999999999999999999 (over 64 bits) lose no digits.
    out = Doc::binary(Doc::binary_t::container_type(literal.begin(), literal.end()), kNumberLiteral);
    return {};
  }

  static int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Four hex digits after "\u" at p_; -1 with p_ on the bad byte otherwise.
  long Hex4() {
    long v = 0;
    for (int i = 0; i < 4; ++i, ++p_) {
      if (p_ >= s_.size()) return -1;
      int h = Hex(s_[p_]);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    return v;
  }

  // Encodes by range; for example, U+00E9 becomes C3 A9. String replaces surrogates before it
  // calls this, so it is never given one.
  static void AppendUTF8(std::string& out, unsigned long r) {
    if (r < 0x80) {
      out += static_cast<char>(r);
    } else if (r < 0x800) {
      out += static_cast<char>(0xC0 | (r >> 6));
      out += static_cast<char>(0x80 | (r & 0x3F));
    } else if (r < 0x10000) {
      out += static_cast<char>(0xE0 | (r >> 12));
      out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (r & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (r >> 18));
      out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (r & 0x3F));
    }
  }

  // Length of the valid UTF-8 sequence at i, 0 when the byte there starts none.
  std::size_t SequenceLength(std::size_t i) const {
    auto cont = [&](std::size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
      if (k >= s_.size()) return false;
      unsigned char b = static_cast<unsigned char>(s_[k]);
      return b >= lo && b <= hi;
    };
    unsigned char b = static_cast<unsigned char>(s_[i]);
    // The lead byte sets the length and the allowed range of the second byte: C0, C1 and F5 upward
    // are never leads, E0 and F0 exclude overlong forms, ED excludes surrogates, and F4 excludes
    // code points above U+10FFFF. A sequence cut off by the end of the text also gives 0.
    if (b >= 0xC2 && b <= 0xDF) return cont(i + 1) ? 2 : 0;
    if (b == 0xE0) return cont(i + 1, 0xA0) && cont(i + 2) ? 3 : 0;
    if (b == 0xED) return cont(i + 1, 0x80, 0x9F) && cont(i + 2) ? 3 : 0;
    if (b >= 0xE1 && b <= 0xEF) return cont(i + 1) && cont(i + 2) ? 3 : 0;
    if (b == 0xF0) return cont(i + 1, 0x90) && cont(i + 2) && cont(i + 3) ? 4 : 0;
    if (b >= 0xF1 && b <= 0xF3) return cont(i + 1) && cont(i + 2) && cont(i + 3) ? 4 : 0;
    if (b == 0xF4) return cont(i + 1, 0x80, 0x8F) && cont(i + 2) && cont(i + 3) ? 4 : 0;
    return 0;
  }

  base::Error String(std::string& out) {
    ++p_;  // the opening quote
    // The text's extent first, so that the result is allocated once at its size.
    std::size_t end = p_;
    while (end < s_.size() && s_[end] != '"') end += s_[end] == '\\' ? 2 : 1;
    // The scan steps over each backslash together with the byte after it and may run past the end,
    // hence the min; the figure is an estimate, since escapes shrink the text and replacement
    // characters grow it.
    out.reserve(std::min(end, s_.size()) - p_);
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    for (;;) {
      std::size_t run = p_;
      // Plain printable ASCII is copied in runs; the run stops at a quote, a backslash, a control
      // byte, or any byte of 0x80 and above.
      while (run < s_.size()) {
        unsigned char b = static_cast<unsigned char>(s_[run]);
        if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
        ++run;
      }
      out.append(s_.substr(p_, run - p_));
      p_ = run;
      if (p_ >= s_.size()) return Invalid("");
      unsigned char b = static_cast<unsigned char>(s_[p_]);
      if (b == '"') {
        ++p_;
        return {};
      }
      if (b < 0x20) return Invalid("in string literal");
      if (b >= 0x80) {
        std::size_t len = SequenceLength(p_);
        // Each byte that starts no valid sequence becomes one U+FFFD, and the scan resumes at the
        // next byte: C3 followed by '(' gives U+FFFD and then '('.
        if (len == 0) {
          out.append(kReplacement);
          ++p_;
        } else {
          out.append(s_.substr(p_, len));
          p_ += len;
        }
        continue;
      }
      // An escape.
      ++p_;
      if (p_ >= s_.size()) return Invalid("");
      char e = s_[p_];
      const char* simple = nullptr;
      switch (e) {
        case '"': simple = "\""; break;
        case '\\': simple = "\\"; break;
        case '/': simple = "/"; break;
        case 'b': simple = "\b"; break;
        case 'f': simple = "\f"; break;
        case 'n': simple = "\n"; break;
        case 'r': simple = "\r"; break;
        case 't': simple = "\t"; break;
        case 'u': break;
        default: return Invalid("in string escape code");
      }
      if (simple != nullptr) {
        out += simple;
        ++p_;
        continue;
      }
      ++p_;
      long r = Hex4();
      if (r < 0) return Invalid("in \\u hexadecimal character escape");
      if (r >= 0xD800 && r < 0xDC00) {
        // A high surrogate pairs with a low one that follows as "\uDC00".."\uDFFF".
        std::size_t save = p_;
        long lo = -1;
        if (p_ + 1 < s_.size() && s_[p_] == '\\' && s_[p_ + 1] == 'u') {
          p_ += 2;
          lo = Hex4();
        }
        if (lo >= 0xDC00 && lo < 0xE000) {
          AppendUTF8(out, 0x10000 + ((static_cast<unsigned long>(r) - 0xD800) << 10) + (static_cast<unsigned long>(lo) - 0xDC00));
          continue;
        }
        p_ = save;
        out.append(kReplacement);
        continue;
      }
      // A low surrogate without a high one before it also becomes one U+FFFD.
      if (r >= 0xDC00 && r < 0xE000) {
        out.append(kReplacement);
        continue;
      }
      AppendUTF8(out, static_cast<unsigned long>(r));
    }
  }

  // s_ is a view, so the text given to the constructor must outlive the Reader; p_ is the index of
  // the next unread byte.
  std::string_view s_;
  std::size_t p_ = 0;
};

}  // namespace

// The Reader is built over body and used at once, within the lifetime of the caller's text.
base::Result<Doc> Parse(std::string_view body) { return Reader(body).Document(); }

std::string Dump(const Doc& doc) {
  // Compact output with no indent and non-ASCII kept as UTF-8; invalid UTF-8 in strings is
  // replaced instead of raising an error.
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

// Only ASCII letters are folded, and bytes of 0x80 and above must match exactly; EqualFold("Name",
// "nAME") is true.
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
  // Only the first failure is kept; every later call returns at once.
  if (first) return;
  std::string msg = "json: cannot unmarshal " + std::string(what);
  if (fields.empty()) {
    msg += " into Go value of type " + type;
  } else {
    std::string path;
    // Field names are joined with dots: fields cluster and name under struct_name S give Go struct
    // field S.cluster.name.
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
  // In each overload, JSON null leaves the target unchanged and reports no error.
  if (v.is_null()) return;
  if (!v.is_string()) return c.Fail(KindOf(v), "string");
  // The string is moved out of the Doc, so the same value cannot be decoded a second time with its
  // text intact.
  out = std::move(v.get_ref<std::string&>());
}

void DecodeScalar(Doc& v, bool& out, Ctx& c) {
  if (v.is_null()) return;
  if (!v.is_boolean()) return c.Fail(KindOf(v), "bool");
  out = v.get<bool>();
}

void DecodeScalar(Doc& v, std::int64_t& out, Ctx& c) {
  if (v.is_null()) return;
  // Signed integers are taken as they are, and unsigned ones only up to INT64_MAX, so
  // 9223372036854775808 fails as number 9223372036854775808.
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
    // A kept literal is reported with its own text, as in number 1.5.
    return c.Fail("number " + std::string(bytes.begin(), bytes.end()), "int64");
  }
  // Any other number a Doc can hold is shown through dump.
  if (v.is_number()) return c.Fail("number " + v.dump(), "int64");
  // Anything that is not a number reports its kind, as in cannot unmarshal string into a value of
  // type int64.
  c.Fail(KindOf(v), "int64");
}

}  // namespace detail
}  // namespace rnb::json
