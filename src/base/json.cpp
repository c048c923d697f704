/*
 * Checks JSON text for well-formedness and reports errors worded like Go's encoding/json. It also
 * decodes the text into a Dynamic, writes a Dynamic back out with Go's escaping and number
 * formatting, and resolves field names for record layouts. Parse runs the one-pass Scanner first
 * and only then hands the same text to a Decoder, so the Decoder's reading steps do no syntax
 * checks of their own. Validation, reading and writing all keep their open objects and arrays on
 * explicit stacks instead of recursing, so the depth kMaxDepth allows does not depend on the call
 * stack.
 */
#include "base/json.h"

#include <cstdlib>
#include <cstring>

#include "base/base64.h"
#include "base/utf8.h"

namespace base::json {

namespace {

// Limit on simultaneously open containers; with this many open, a further '{' or '[' fails with
// "exceeded max depth".
constexpr int kMaxDepth = 10000;
constexpr char kHex[] = "0123456789abcdef";

// Only these four bytes count as white space; any other byte stops SkipSpace.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Accepts both letter cases; HexValue depends on being given only characters that pass this test.
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Go's quoting of the offending byte in a syntax error: the byte read as the
// character of that number, quoted, in single quotes.
std::string QuoteChar(unsigned char c) {
  // The two quote characters get fixed forms: the single quote escaped, the double quote left
  // bare.
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string rune;
  utf8::AppendRune(rune, c);
  std::string q;
  AppendQuoted(q, rune);
  // substr drops the first and last characters of the quoted form, keeping only its inner text
  // between the single quotes.
  return "'" + q.substr(1, q.size() - 2) + "'";
}

// Syntax errors carry kSyntaxError as their kind, distinct from the kUnmarshalTypeError that
// Decoder::TypeError records.
Error Syntax(std::string msg) { return Error(std::move(msg), std::string(kSyntaxError)); }
Error BadChar(unsigned char c, std::string_view context) {
  return Syntax("invalid character " + QuoteChar(c) + " " + std::string(context));
}
Error UnexpectedEnd() { return Syntax("unexpected end of JSON input"); }

// The validating scanner: one pass, an explicit stack of open containers.
class Scanner {
 public:
  explicit Scanner(std::string_view in) : in_(in) {}

  // Value reads one value, but for a container it reads only up to its first member and leaves it
  // on stack_. The loop then handles ',' and the closer of the innermost container until the stack
  // empties, after which only white space may remain. Example: "[1,2] x" closes at ']' and then
  // fails with "invalid character 'x' after top-level value".
  Error Run() {
    SkipSpace();
    if (Error e = Value("looking for beginning of value")) return e;
    for (;;) {
      SkipSpace();
      // Checked before end of input so that a complete top-level value ending exactly at the end
      // is accepted.
      if (stack_.empty()) break;
      if (pos_ >= in_.size()) return UnexpectedEnd();
      char c = in_[pos_];
      if (stack_.back() == '{') {
        if (c == ',') {
          ++pos_;
          SkipSpace();
          // After a comma in an object only a key may follow, so "{\"a\":1,}" fails in Key with
          // "looking for beginning of object key string".
          if (Error e = Key()) return e;
          if (Error e = Value("looking for beginning of value")) return e;
        } else if (c == '}') {
          ++pos_;
          stack_.pop_back();
        } else {
          return BadChar(static_cast<unsigned char>(c), "after object key:value pair");
        }
      } else {
        if (c == ',') {
          ++pos_;
          SkipSpace();
          // A trailing comma such as "[1,]" reaches Value at ']' and fails with "looking for
          // beginning of value".
          if (Error e = Value("looking for beginning of value")) return e;
        } else if (c == ']') {
          ++pos_;
          stack_.pop_back();
        } else {
          return BadChar(static_cast<unsigned char>(c), "after array element");
        }
      }
    }
    if (pos_ < in_.size()) return BadChar(static_cast<unsigned char>(in_[pos_]), "after top-level value");
    return Error();
  }

 private:
  void SkipSpace() {
    while (pos_ < in_.size() && IsSpace(in_[pos_])) ++pos_;
  }

  // An object key and its colon, with white space after.
  Error Key() {
    // Callers have already skipped the white space before the key.
    if (pos_ >= in_.size()) return UnexpectedEnd();
    if (in_[pos_] != '"') {
      return BadChar(static_cast<unsigned char>(in_[pos_]), "looking for beginning of object key string");
    }
    if (Error e = String()) return e;
    SkipSpace();
    if (pos_ >= in_.size()) return UnexpectedEnd();
    if (in_[pos_] != ':') return BadChar(static_cast<unsigned char>(in_[pos_]), "after object key");
    ++pos_;
    SkipSpace();
    return Error();
  }

  // One value; a container is opened (its first member or element read) and
  // left on the stack.
  Error Value(std::string_view context) {
    // Opening a container loops back to read its first member instead of recursing, so nesting is
    // bounded by stack_ and not by the call stack.
    for (;;) {
      if (pos_ >= in_.size()) return UnexpectedEnd();
      char c = in_[pos_];
      switch (c) {
        case '{':
          // Checked before the push: stack_.size() counts the containers already open.
          if (static_cast<int>(stack_.size()) >= kMaxDepth) return BadChar(static_cast<unsigned char>(c), "exceeded max depth");
          ++pos_;
          SkipSpace();
          // An empty container is a complete value and is never pushed.
          if (pos_ < in_.size() && in_[pos_] == '}') {
            ++pos_;
            return Error();
          }
          stack_.push_back('{');
          if (Error e = Key()) return e;
          // Once inside a container, the error wording switches from the caller's context to the
          // generic one.
          context = "looking for beginning of value";
          continue;  // the member's value
        case '[':
          if (static_cast<int>(stack_.size()) >= kMaxDepth) return BadChar(static_cast<unsigned char>(c), "exceeded max depth");
          ++pos_;
          SkipSpace();
          if (pos_ < in_.size() && in_[pos_] == ']') {
            ++pos_;
            return Error();
          }
          stack_.push_back('[');
          context = "looking for beginning of value";
          continue;  // the first element
        case '"':
          return String();
        case 't':
          return Literal("true");
        case 'f':
          return Literal("false");
        case 'n':
          return Literal("null");
        default:
          if (c == '-' || IsDigit(c)) return Number();
          // Example: "+1" fails with "invalid character '+' looking for beginning of value".
          return BadChar(static_cast<unsigned char>(c), context);
      }
    }
  }

  // The first character was already matched by Value's switch, so comparison starts at index 1.
  // "tru" ends early, and "trUe" fails with "invalid character 'U' in literal true (expecting
  // 'u')".
  Error Literal(std::string_view word) {
    for (std::size_t i = 1; i < word.size(); ++i) {
      if (pos_ + i >= in_.size()) return UnexpectedEnd();
      if (in_[pos_ + i] != word[i]) {
        return BadChar(static_cast<unsigned char>(in_[pos_ + i]),
                       "in literal " + std::string(word) + " (expecting '" + word[i] + "')");
      }
    }
    pos_ += word.size();
    return Error();
  }

  // Grammar: an optional '-', then a lone '0' or a digit run, an optional fraction and an optional
  // exponent. After "0", a following digit is left unread, so "01" at top level fails with
  // "invalid character '1' after top-level value".
  Error Number() {
    if (in_[pos_] == '-') {
      ++pos_;
      if (pos_ >= in_.size()) return UnexpectedEnd();
      if (!IsDigit(in_[pos_])) return BadChar(static_cast<unsigned char>(in_[pos_]), "in numeric literal");
    }
    if (in_[pos_] == '0') {
      ++pos_;
    } else {
      while (pos_ < in_.size() && IsDigit(in_[pos_])) ++pos_;
    }
    if (pos_ < in_.size() && in_[pos_] == '.') {
      ++pos_;
      if (pos_ >= in_.size()) return UnexpectedEnd();
      if (!IsDigit(in_[pos_])) {
        return BadChar(static_cast<unsigned char>(in_[pos_]), "after decimal point in numeric literal");
      }
      while (pos_ < in_.size() && IsDigit(in_[pos_])) ++pos_;
    }
    if (pos_ < in_.size() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
      ++pos_;
      // The exponent sign is optional, but at least one digit must follow: "1e" ends early and
      // "1e+x" fails "in exponent of numeric literal".
      if (pos_ < in_.size() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
      if (pos_ >= in_.size()) return UnexpectedEnd();
      if (!IsDigit(in_[pos_])) {
        return BadChar(static_cast<unsigned char>(in_[pos_]), "in exponent of numeric literal");
      }
      while (pos_ < in_.size() && IsDigit(in_[pos_])) ++pos_;
    }
    return Error();
  }

  // Entered at the opening quote. Bytes of 0x80 and above pass unchecked here; malformed UTF-8 is
  // replaced later by ReadString.
  Error String() {
    ++pos_;
    for (;;) {
      // Plain bytes run until a quote, a backslash or a control character.
      while (pos_ < in_.size()) {
        auto c = static_cast<unsigned char>(in_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++pos_;
      }
      if (pos_ >= in_.size()) return UnexpectedEnd();
      auto c = static_cast<unsigned char>(in_[pos_]);
      if (c == '"') {
        ++pos_;
        return Error();
      }
      // Raw bytes below 0x20 must appear escaped inside strings.
      if (c < 0x20) return BadChar(c, "in string literal");
      ++pos_;  // backslash
      if (pos_ >= in_.size()) return UnexpectedEnd();
      char e = in_[pos_++];
      switch (e) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
          break;
        case 'u':
          // Exactly four hex digits are required; surrogate pairing is not checked here, and
          // ReadString resolves it.
          for (int i = 0; i < 4; ++i) {
            if (pos_ >= in_.size()) return UnexpectedEnd();
            if (!IsHex(in_[pos_])) {
              return BadChar(static_cast<unsigned char>(in_[pos_]), "in \\u hexadecimal character escape");
            }
            ++pos_;
          }
          break;
        default:
          return BadChar(static_cast<unsigned char>(e), "in string escape code");
      }
    }
  }

  // A view only: the text must outlive the Scanner.
  std::string_view in_;
  std::size_t pos_ = 0;
  // One '{' or '[' per open container, innermost last.
  std::vector<char> stack_;
};

// Callers pass only characters that passed IsHex; any other character falls to the last branch.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

}  // namespace

Error Validate(std::string_view text) { return Scanner(text).Run(); }

// Case folding covers ASCII letters only; other bytes must match exactly. "Name" equals "nAME",
// while strings of different lengths never match.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x == y) continue;
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Validation comes first because the Decoder does no syntax checks. Decoding can still fail with a
// type error, such as a number too large for a double, which TakeError returns.
Result<Dynamic> Parse(std::string_view text) {
  if (Error err = Validate(text)) return err;
  detail::Decoder d(text);
  Dynamic v = d.ReadDynamic();
  if (Error err = d.TakeError()) return err;
  return v;
}

std::string Dump(const Dynamic& v) {
  std::string out;
  detail::AppendDynamic(out, v);
  return out;
}

namespace detail {

// ---- writing ------------------------------------------------------------------

void AppendString(std::string& out, std::string_view s) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    // Plain bytes are copied in runs.
    std::size_t start = i;
    while (i < s.size()) {
      auto c = static_cast<unsigned char>(s[i]);
      if (c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c >= 0x80) break;
      ++i;
    }
    out.append(s.data() + start, i - start);
    if (i >= s.size()) break;
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
      }
      ++i;
      continue;
    }
    utf8::DecodedRune r = utf8::DecodeRune(s, i);
    if (r.rune == utf8::kRuneError && r.width == 1) {
      out += "\\ufffd";
    } else if (r.rune == 0x2028 || r.rune == 0x2029) {
      out += r.rune == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.data() + i, r.width);
    }
    i += r.width;
  }
  out += '"';
}

void AppendInt(std::string& out, std::int64_t v) {
  // 24 bytes holds the longest 64-bit value, 20 characters, so to_chars cannot fail and ec is not
  // checked.
  char buf[24];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, p);
}

void AppendUint(std::string& out, std::uint64_t v) {
  char buf[24];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, p);
}

// Non-finite values become null. Exponent form is used when the magnitude is below 1e-6 or at
// least 1e21, and zero never uses it. For float32 the comparison is done in float, so the
// thresholds use float rounding.
void AppendFloat(std::string& out, double v, bool is_float32) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[64];
  double a = std::fabs(v);
  bool exp = false;
  if (a != 0) {
    if (is_float32) {
      float f = static_cast<float>(a);
      exp = f < 1e-6f || f >= 1e21f;
    } else {
      exp = a < 1e-6 || a >= 1e21;
    }
  }
  // Shortest digits that read back exactly, as d.ddddde±XX.
  std::to_chars_result r = is_float32
                               ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v), std::chars_format::scientific)
                               : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::size_t n = static_cast<std::size_t>(r.ptr - buf);
  if (exp) {
    // Go writes e-07 as e-7 (e+21 keeps its two digits).
    if (n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
      buf[n - 2] = buf[n - 1];
      --n;
    }
    out.append(buf, n);
    return;
  }
  // Plain form from the same digits (zeros, never invented digits, past them).
  std::string_view text(buf, n);
  // The exponent after 'e' is parsed; the sign and decimal point are dropped, leaving only the
  // significant digits.
  std::size_t e_pos = text.find('e');
  std::string_view exp_text = text.substr(e_pos + 1);
  if (exp_text[0] == '+') exp_text.remove_prefix(1);
  int e10 = 0;
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), e10);
  std::string digits;
  bool negative = text[0] == '-';
  for (char c : text.substr(0, e_pos)) {
    if (IsDigit(c)) digits += c;
  }
  if (negative) out += '-';
  int nd = static_cast<int>(digits.size());
  // Examples: 1.5e+03 gives digits "15", e10=3, nd=2, so "1500". 1.25e+00 gives "1.25". 1.5e-03
  // gives "0." plus two zeros plus "15", that is "0.0015". Negative zero gives "-0e+00", written
  // as "-0".
  if (e10 >= nd - 1) {
    out += digits;
    out.append(static_cast<std::size_t>(e10 - nd + 1), '0');
  } else if (e10 >= 0) {
    out.append(digits, 0, static_cast<std::size_t>(e10 + 1));
    out += '.';
    out.append(digits, static_cast<std::size_t>(e10 + 1));
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-e10 - 1), '0');
    out += digits;
  }
}

// Each container writes its opening bracket and is pushed. The inner loop then picks the next
// member to write or closes finished containers, ending once nothing remains open.
void AppendDynamic(std::string& out, const Dynamic& v) {
  // Without recursion, as values are read: the open objects and arrays, innermost
  // last, each with the position of its next member.
  struct Open {
    const Dynamic* container;
    Dynamic::const_iterator next;
  };
  std::vector<Open> open;
  const Dynamic* at = &v;
  for (;;) {
    switch (at->type()) {
      case Dynamic::value_t::object:
        out += '{';
        open.push_back({at, at->cbegin()});
        break;
      case Dynamic::value_t::array:
        out += '[';
        open.push_back({at, at->cbegin()});
        break;
      case Dynamic::value_t::string: AppendString(out, at->get_ref<const std::string&>()); break;
      case Dynamic::value_t::boolean: out += at->get<bool>() ? "true" : "false"; break;
      case Dynamic::value_t::number_integer: AppendInt(out, at->get<std::int64_t>()); break;
      case Dynamic::value_t::number_unsigned: AppendUint(out, at->get<std::uint64_t>()); break;
      case Dynamic::value_t::number_float: AppendFloat(out, at->get<double>(), false); break;
      // Any other type, null included, is written as null.
      default: out += "null"; break;
    }
    // The next member to write, closing the containers that are done.
    at = nullptr;
    while (at == nullptr && !open.empty()) {
      Open& top = open.back();
      const bool object = top.container->is_object();
      // A finished container is closed and popped, and the search continues in its parent.
      if (top.next == top.container->cend()) {
        out += object ? '}' : ']';
        open.pop_back();
        continue;
      }
      // The comma goes before every member except the first.
      if (top.next != top.container->cbegin()) out += ',';
      if (object) {
        AppendString(out, top.next.key());
        out += ':';
      }
      // The pointer is taken before the iterator advances; v is not modified while writing, so the
      // pointer stays usable.
      at = &*top.next;
      ++top.next;
    }
    if (at == nullptr) return;
  }
}

// The encoded bytes are written as a JSON string.
void AppendBase64(std::string& out, const std::vector<std::uint8_t>& bytes) {
  out += '"';
  out += base64::Encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  out += '"';
}

bool DecodeBase64(std::string_view text, std::vector<std::uint8_t>& out) {
  auto decoded = base64::Decode(text);
  // out is left untouched when decoding fails.
  if (!decoded) return false;
  out.assign(decoded->begin(), decoded->end());
  return true;
}

// Succeeds only if the whole literal is consumed.
bool ParseFloat(std::string_view lit, double& out) {
  auto [p, ec] = std::from_chars(lit.data(), lit.data() + lit.size(), out);
  if (ec == std::errc::result_out_of_range) {
    // Underflow reads as zero, as Go's ParseFloat has it; overflow is refused.
    std::size_t e = lit.find_first_of("eE");
    // Example: "1e-400" is out of range with '-' after the 'e', so it reads as 0 and returns true.
    // "1e400" returns false.
    return e != std::string_view::npos && lit[e + 1] == '-' ? (out = 0, true) : false;
  }
  return ec == std::errc() && p == lit.data() + lit.size();
}

// ---- record layout --------------------------------------------------------------

std::string_view BareName(std::string_view type_name) {
  // "pkg.Type" gives "Type"; a name without a dot is returned whole.
  std::size_t dot = type_name.rfind('.');
  return dot == std::string_view::npos ? type_name : type_name.substr(dot + 1);
}

// For each name used more than once, the entry at the smallest depth wins if it is alone there.
// Among several at that depth, the winner is the only tagged one. Otherwise every entry with that
// name is dropped. Survivors keep their relative order.
void Dominate(std::vector<FieldEntry>& fields) {
  std::vector<bool> keep(fields.size(), true);
  std::unordered_map<std::string, std::vector<std::size_t>> by_name;
  for (std::size_t i = 0; i < fields.size(); ++i) by_name[fields[i].name].push_back(i);
  for (auto& [name, idx] : by_name) {
    if (idx.size() < 2) continue;
    int min_depth = fields[idx[0]].depth;
    for (std::size_t i : idx) min_depth = std::min(min_depth, fields[i].depth);
    std::vector<std::size_t> shallow;
    for (std::size_t i : idx) {
      if (fields[i].depth == min_depth) shallow.push_back(i);
    }
    // fields.size() matches no index, so when there is no winner every entry with this name is
    // dropped.
    std::size_t winner = fields.size();
    if (shallow.size() == 1) {
      winner = shallow[0];
    } else {
      int tagged = 0;
      for (std::size_t i : shallow) {
        if (fields[i].tagged) {
          ++tagged;
          winner = i;
        }
      }
      if (tagged != 1) winner = fields.size();
    }
    for (std::size_t i : idx) keep[i] = i == winner;
  }
  std::vector<FieldEntry> kept;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (keep[i]) kept.push_back(std::move(fields[i]));
  }
  fields = std::move(kept);
}

// Exact matches are tried first, so a case-insensitive match never beats an exact one. With fields
// "Id" then "ID", key "ID" returns the second. Returns -1 when nothing matches.
int FindField(const RecordLayout& layout, std::string_view key) {
  const auto& fields = layout.fields;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].name == key) return static_cast<int>(i);
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (EqualFold(fields[i].name, key)) return static_cast<int>(i);
  }
  return -1;
}

// ---- reading ----------------------------------------------------------------------

void Decoder::Skip() {
  // Skips one value. depth counts open brackets, so a scalar ends after one pass and a container
  // ends at its matching closer. Literal lengths are fixed at 4 or 5 because the text was
  // validated.
  int depth = 0;
  do {
    char c = Peek();
    switch (c) {
      case '{':
      case '[':
        ++depth;
        ++pos_;
        break;
      case '}':
      case ']':
        --depth;
        ++pos_;
        break;
      case ',':
      case ':':
        ++pos_;
        break;
      case '"': {
        ++pos_;
        while (in_[pos_] != '"') pos_ += in_[pos_] == '\\' ? 2 : 1;
        ++pos_;
        break;
      }
      case 't':
      case 'n':
        pos_ += 4;
        break;
      case 'f':
        pos_ += 5;
        break;
      default:
        ReadNumber();
    }
  } while (depth > 0);
}

// Takes the run of characters that can appear in a number; the grammar itself was already checked
// by the Scanner.
std::string_view Decoder::ReadNumber() {
  std::size_t start = pos_;
  while (pos_ < in_.size()) {
    char c = in_[pos_];
    if (!(IsDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E')) break;
    ++pos_;
  }
  return in_.substr(start, pos_ - start);
}

void Decoder::ReadString(std::string& out) {
  out.clear();
  ++pos_;  // opening quote
  for (;;) {
    std::size_t start = pos_;
    while (true) {
      auto c = static_cast<unsigned char>(in_[pos_]);
      // Bytes of 0x80 and above leave the plain run so they can be checked as UTF-8.
      if (c == '"' || c == '\\' || c >= 0x80) break;
      ++pos_;
    }
    out.append(in_.data() + start, pos_ - start);
    auto c = static_cast<unsigned char>(in_[pos_]);
    if (c == '"') {
      ++pos_;
      return;
    }
    if (c >= 0x80) {
      utf8::DecodedRune r = utf8::DecodeRune(in_, pos_);
      if (r.rune == utf8::kRuneError && r.width == 1) {
        out += "\xEF\xBF\xBD";
      } else {
        out.append(in_.data() + pos_, r.width);
      }
      pos_ += r.width;
      continue;
    }
    ++pos_;  // backslash
    char e = in_[pos_++];
    switch (e) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        auto hex4 = [&](std::size_t at) {
          return static_cast<char32_t>(HexValue(in_[at]) << 12 | HexValue(in_[at + 1]) << 8 |
                                       HexValue(in_[at + 2]) << 4 | HexValue(in_[at + 3]));
        };
        char32_t r = hex4(pos_);
        pos_ += 4;
        if (r >= 0xD800 && r < 0xDC00) {
          // A high surrogate counts only with a low one right after it.
          if (pos_ + 6 <= in_.size() && in_[pos_] == '\\' && in_[pos_ + 1] == 'u') {
            char32_t lo = hex4(pos_ + 2);
            if (lo >= 0xDC00 && lo < 0xE000) {
              r = 0x10000 + ((r - 0xD800) << 10) + (lo - 0xDC00);
              pos_ += 6;
            } else {
              r = utf8::kRuneError;
            }
          } else {
            r = utf8::kRuneError;
          }
        } else if (r >= 0xDC00 && r < 0xE000) {
          // A low surrogate with no high one before it is replaced.
          r = utf8::kRuneError;
        }
        utf8::AppendRune(out, r);
        break;
      }
      default: out += e; break;  // " \ /
    }
  }
}

// Also called right after BeginObject, where no comma precedes the first key. Consumes '}' and
// returns false at the end of the object; otherwise reads the key and steps past its colon.
bool Decoder::NextKey(std::string& key) {
  char c = Peek();
  if (c == ',') {
    ++pos_;
    c = Peek();
  }
  if (c == '}') {
    ++pos_;
    return false;
  }
  ReadString(key);
  Peek();
  ++pos_;  // colon
  return true;
}

// Like NextKey, but leaves the element itself for the caller to read.
bool Decoder::NextElement() {
  char c = Peek();
  if (c == ',') {
    ++pos_;
    c = Peek();
  }
  if (c == ']') {
    ++pos_;
    return false;
  }
  return true;
}

Dynamic Decoder::ReadDynamic() {
  // Without recursion, so that the depth the syntax check allows (10000) does not
  // depend on the stack: the open objects and arrays, innermost last, each with the
  // key its next member goes under.
  struct Open {
    Dynamic value;
    std::string key;
    bool object;
  };
  std::vector<Open> open;
  for (;;) {
    Dynamic v;
    bool finished = true;  // v holds a whole value
    switch (char c = Peek()) {
      case '{':
      case '[':
        if (c == '{') BeginObject();
        else BeginArray();
        // The container stays on open until NextKey or NextElement reports its end.
        open.push_back({c == '{' ? Dynamic::object() : Dynamic::array(), {}, c == '{'});
        finished = false;
        break;
      default:
        v = ReadScalar();
    }
    // Place what was read, closing the containers it ends, up to the next value.
    for (;;) {
      if (finished) {
        if (open.empty()) return v;
        Open& into = open.back();
        if (into.object) into.value[into.key] = std::move(v);
        else into.value.push_back(std::move(v));
      }
      Open& top = open.back();
      // If another member or element follows, break out to read it. Otherwise the container is
      // complete: it becomes v and is placed into its parent on the next pass.
      if (top.object ? NextKey(top.key) : NextElement()) break;
      v = std::move(top.value);
      open.pop_back();
      finished = true;
    }
  }
}

// Literals without '.', 'e' or 'E' become int64. One that overflows, such as 9223372036854775808,
// falls through to double.
Dynamic Decoder::ReadScalar() {
  switch (Peek()) {
    case '"': {
      std::string s;
      ReadString(s);
      return Dynamic(std::move(s));
    }
    case 't':
    case 'f':
      return Dynamic(ReadBool());
    case 'n':
      // The null literal is four bytes long and validated already.
      pos_ += 4;
      return Dynamic();
    default: {
      std::string_view lit = ReadNumber();
      if (lit.find_first_of(".eE") == std::string_view::npos) {
        std::int64_t i = 0;
        auto [p, ec] = std::from_chars(lit.data(), lit.data() + lit.size(), i);
        // "-0" keeps its sign as a floating-point zero, so that it is written back
        // as it came.
        if (ec == std::errc() && !(i == 0 && lit[0] == '-')) return Dynamic(i);
      }
      double f = 0;
      // After validation this fails only on overflow, such as "1e400". The first such error is
      // recorded, null is returned, and decoding continues.
      if (!ParseFloat(lit, f)) {
        TypeError("number " + std::string(lit), "float64");
        return Dynamic();
      }
      return Dynamic(f);
    }
  }
}

// Chooses by the first character; after validation anything not matched here is a number.
std::string_view Decoder::KindWord() {
  switch (Peek()) {
    case '{': return "object";
    case '[': return "array";
    case '"': return "string";
    case 't':
    case 'f': return "bool";
    case 'n': return "null";
    default: return "number";
  }
}

// Only the first error is kept. Example: struct_name "T", fields {"A","B"}, what "string" and type
// "int" give "json: cannot unmarshal string into Go struct field T.A.B of type int".
void Decoder::TypeError(std::string_view what, std::string_view type) {
  if (first_error_) return;
  std::string msg = "json: cannot unmarshal ";
  msg += what;
  if (fields.empty()) {
    msg += " into Go value of type ";
  } else {
    msg += " into Go struct field ";
    msg += struct_name;
    msg += '.';
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i) msg += '.';
      msg += fields[i];
    }
    msg += " of type ";
  }
  msg += type;
  first_error_ = Error(std::move(msg), std::string(kUnmarshalTypeError));
}

}  // namespace detail
}  // namespace base::json
