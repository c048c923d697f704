/*
 * Renders Go-style format strings. VSprintf scans the format and collects each directive's flags,
 * width, precision and verb into a FmtSpec. It passes that spec, with the next type-erased
 * argument, to the argument's Formatter, which calls back into the fmt_detail routines here for
 * texts, integers, floats, truth values and dynamic values. Each routine appends to the shared
 * output and then pads from the offset where it began, so a width applies to that one value only.
 * Mismatches, missing arguments and extra arguments are written into the text rather than reported
 * as failures.
 */
#include "base/format.h"

#include "base/utf8.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace base {

namespace {

// Decodes one UTF-8 sequence at s[i]; returns the code point and its length, or
// -1 and length 1 for an invalid byte.
std::pair<int, int> DecodeRune(std::string_view s, std::size_t i) {
  utf8::DecodedRune r = utf8::DecodeRune(s, i);
  // A real U+FFFD in the input decodes with width 3 and is kept; only the one-byte error result
  // marks an invalid byte.
  if (r.rune == utf8::kRuneError && r.width <= 1) return {-1, 1};
  return {static_cast<int>(r.rune), static_cast<int>(r.width)};
}

bool IsPrintRune(int cp) {
  // Rejects C0 controls, DEL, C1 controls, the soft hyphen, the byte-order mark and U+2028 to
  // U+202E, all of which AppendQuoted escapes.
  if (cp < 0x20 || cp == 0x7F) return false;
  if (cp >= 0x80 && cp < 0xA0) return false;
  if (cp == 0xAD || cp == 0xFEFF) return false;  // soft hyphen, BOM
  if (cp >= 0x2028 && cp <= 0x202E) return false;
  return true;
}

const char kHex[] = "0123456789abcdef";

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    auto [cp, len] = DecodeRune(s, i);
    // An invalid byte prints as \xNN and only that one byte is skipped, so a valid sequence right
    // after it is still decoded.
    if (cp < 0) {
      auto b = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
      i += 1;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (IsPrintRune(cp)) {
          out.append(s.substr(i, len));
        } else if (cp < 0x80) {
          out += "\\x";
          out += kHex[cp >> 4];
          out += kHex[cp & 15];
        } else {
          char buf[16];
          if (cp < 0x10000) std::snprintf(buf, sizeof buf, "\\u%04x", cp);
          else std::snprintf(buf, sizeof buf, "\\U%08x", cp);
          out += buf;
        }
    }
    i += len;
  }
  out += '"';
}

std::string FormatDuration(std::chrono::nanoseconds d) {
  long long ns = d.count();
  if (ns == 0) return "0s";
  bool neg = ns < 0;
  // Negating in unsigned arithmetic keeps even the smallest long long in range.
  unsigned long long u = neg ? 0ULL - static_cast<unsigned long long>(ns) : static_cast<unsigned long long>(ns);
  std::string out;
  // frac(1005, 3) splits into 1 and 5, pads the fraction to "005" and gives "1.005"; frac(1500000,
  // 6) gives "1.5" once trailing zeros go.
  auto frac = [](unsigned long long v, int digits) {
    // v in units of 10^-digits; print "int[.frac]" with trailing zeros dropped.
    unsigned long long p = 1;
    for (int i = 0; i < digits; ++i) p *= 10;
    std::string s = std::to_string(v / p);
    unsigned long long f = v % p;
    if (f) {
      std::string fs = std::to_string(f);
      fs = std::string(digits - fs.size(), '0') + fs;
      while (!fs.empty() && fs.back() == '0') fs.pop_back();
      s += "." + fs;
    }
    return s;
  };
  if (u < 1000ULL) {
    out = std::to_string(u) + "ns";
  } else if (u < 1000000ULL) {
    // The micro sign is written as its two UTF-8 bytes.
    out = frac(u, 3) + "\xC2\xB5s";
  } else if (u < 1000000000ULL) {
    out = frac(u, 6) + "ms";
  } else {
    // From one second up, whole minutes are split off: 90 s leaves 30 s and 1 minute, "1m30s"; one
    // hour gives "1h0m0s", since inner zeros stay once a larger unit shows.
    unsigned long long secs_ns = u % 60000000000ULL;
    unsigned long long mins = u / 60000000000ULL;
    std::string s = frac(secs_ns, 9) + "s";
    if (mins > 0) {
      unsigned long long h = mins / 60;
      mins %= 60;
      s = std::to_string(mins) + "m" + s;
      if (h > 0) s = std::to_string(h) + "h" + s;
    }
    out = s;
  }
  return neg ? "-" + out : out;
}

namespace fmt_detail {

void Pad(std::string& out, std::size_t start, const FmtSpec& spec) {
  if (spec.width < 0) return;
  // Width counts runes, as in Go.
  std::size_t runes = 0;
  // Counts bytes that are not UTF-8 continuation bytes (10xxxxxx), so "µs" counts as two runes.
  for (std::size_t i = start; i < out.size(); ++i) {
    if ((static_cast<unsigned char>(out[i]) & 0xC0) != 0x80) ++runes;
  }
  if (runes >= static_cast<std::size_t>(spec.width)) return;
  std::size_t n = spec.width - runes;
  // Left-justified values get trailing spaces; otherwise the fill, zeros or spaces, goes before
  // the value's start.
  if (spec.minus) out.append(n, ' ');
  else out.insert(start, n, spec.zero ? '0' : ' ');
}

void BadVerb(std::string& out, const FmtSpec& spec, const std::string& type, const std::string& value) {
  out += "%!";
  out += spec.verb;
  out += '(';
  out += type;
  out += '=';
  out += value;
  out += ')';
}

void FormatString(std::string& out, std::string_view s, const FmtSpec& spec) {
  std::size_t start = out.size();
  // "%.2s" of "héllo" keeps two runes, "hé", and never splits a multi-byte sequence.
  if (spec.prec >= 0 && (spec.verb == 's' || spec.verb == 'v' || spec.verb == 'q')) {
    // Precision truncates to that many runes.
    std::size_t i = 0;
    int n = 0;
    while (i < s.size() && n < spec.prec) {
      i += DecodeRune(s, i).second;
      ++n;
    }
    s = s.substr(0, i);
  }
  switch (spec.verb) {
    case 'v':
    case 's':
      out.append(s);
      break;
    case 'q':
      AppendQuoted(out, s);
      break;
    case 'x':
    case 'X': {
      const char* digits = spec.verb == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
      for (std::size_t i = 0; i < s.size(); ++i) {
        // With the space flag, "% x" of "ab" gives "61 62".
        if (spec.space && i > 0) out += ' ';
        auto b = static_cast<unsigned char>(s[i]);
        out += digits[b >> 4];
        out += digits[b & 15];
      }
      break;
    }
    default: {
      std::string v(s);
      BadVerb(out, spec, "string", v);
      return;
    }
  }
  FmtSpec pad = spec;
  // Texts pad with spaces even under the zero flag.
  pad.zero = false;
  Pad(out, start, pad);
}

void FormatInt(std::string& out, long long v, bool is_signed, unsigned long long uv, const FmtSpec& spec) {
  std::size_t start = out.size();
  bool neg = is_signed && v < 0;
  // Unsigned types take their magnitude from the unsigned copy, so values above the long long
  // range print correctly.
  unsigned long long mag = is_signed ? (neg ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v)) : uv;
  std::string digits;
  switch (spec.verb) {
    case 'v':
    case 'd':
      digits = std::to_string(mag);
      break;
    case 'x':
    case 'X': {
      const char* hex = spec.verb == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
      if (mag == 0) digits = "0";
      while (mag) {
        digits.insert(digits.begin(), hex[mag & 15]);
        mag >>= 4;
      }
      if (spec.sharp) digits = (spec.verb == 'x' ? "0x" : "0X") + digits;
      break;
    }
    case 'o': {
      if (mag == 0) digits = "0";
      while (mag) {
        digits.insert(digits.begin(), static_cast<char>('0' + (mag & 7)));
        mag >>= 3;
      }
      break;
    }
    case 'c': {
      // A rune; a value that is no Unicode scalar value prints as U+FFFD.
      utf8::AppendRune(digits, neg || mag > 0x10FFFF ? utf8::kRuneError : static_cast<char32_t>(mag));
      // The rune form skips the sign flags and only pads.
      out += digits;
      Pad(out, start, spec);
      return;
    }
    default:
      // A bad verb shows the signed value: "%s" of -3 gives "%!s(int=-3)".
      BadVerb(out, spec, is_signed ? "int" : "uint", neg ? "-" + std::to_string(mag) : std::to_string(mag));
      return;
  }
  std::string sign = neg ? "-" : (spec.plus ? "+" : (spec.space ? " " : ""));
  // Zero fill goes between sign and digits: "%05d" of -42 fills 5 - 3 = 2 zeros, "-0042", and Pad
  // then finds the width already met.
  if (spec.zero && !spec.minus && spec.width > 0) {
    int fill = spec.width - static_cast<int>(sign.size() + digits.size());
    if (fill > 0) digits.insert(0, fill, '0');
  }
  out += sign + digits;
  Pad(out, start, spec);
}

void FormatFloat(std::string& out, double v, const FmtSpec& spec) {
  std::size_t start = out.size();
  char buf[512];
  if (std::isinf(v)) {
    out += v > 0 ? (spec.plus ? "+Inf" : "+Inf") : "-Inf";
  } else if (std::isnan(v)) {
    out += "NaN";
  } else {
    switch (spec.verb) {
      case 'v':
      case 'g': {
        if (spec.prec >= 0) {
          std::snprintf(buf, sizeof buf, "%.*g", spec.prec, v);
          out += buf;
          break;
        }
        // Shortest digits that read back exactly; exponent form when the exponent
        // is below -4 or at least 6 (Go's %v).
        int exp = 0;
        std::string mant;
        // Tries 0 to 16 digits after the point in e-form and stops at the first that reads back as
        // the same double; 17 significant digits always do, so buf ends with a usable text.
        for (int p = 0; p <= 16; ++p) {
          std::snprintf(buf, sizeof buf, "%.*e", p, v);
          if (std::strtod(buf, nullptr) == v) break;
        }
        {
          std::string e = buf;
          auto epos = e.find('e');
          mant = e.substr(0, epos);
          exp = std::atoi(e.c_str() + epos + 1);
          // Trailing zeros are stripped only when there is a point, so "1e+06" keeps its mantissa
          // "1".
          if (mant.find('.') != std::string::npos) {
            while (mant.back() == '0') mant.pop_back();
            if (mant.back() == '.') mant.pop_back();
          }
        }
        // 1e6 has exponent 6 and prints "1e+06"; 1e-5 prints "1e-05".
        if (exp < -4 || exp >= 21 || (exp >= 6 && spec.verb == 'v') || (exp >= 6 && spec.verb == 'g')) {
          std::snprintf(buf, sizeof buf, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
          out += mant + buf;
        } else {
          std::size_t digits = 0;
          for (char c : mant) digits += (c >= '0' && c <= '9');
          // 1234.5 has mantissa "1.2345", five digits and exponent 3, so 5 - 1 - 3 = 1 decimal
          // gives "1234.5"; 0.1 gives 1 - 1 + 1 = 1 decimal, "0.1".
          int decimals = static_cast<int>(digits) - 1 - exp;
          std::snprintf(buf, sizeof buf, "%.*f", decimals > 0 ? decimals : 0, v);
          out += buf;
        }
        break;
      }
      case 'f':
      case 'F':
        std::snprintf(buf, sizeof buf, "%.*f", spec.prec >= 0 ? spec.prec : 6, v);
        out += buf;
        break;
      case 'e':
        std::snprintf(buf, sizeof buf, "%.*e", spec.prec >= 0 ? spec.prec : 6, v);
        out += buf;
        break;
      default:
        std::snprintf(buf, sizeof buf, "%g", v);
        BadVerb(out, spec, "float64", buf);
        return;
    }
    // Only non-negative finite values get the '+'; negatives already carry '-' from snprintf.
    if (spec.plus && v >= 0) out.insert(start, "+");
  }
  Pad(out, start, spec);
}

void FormatDynamic(std::string& out, const Dynamic& v) {
  switch (v.type()) {
    // Keys come out in the order the dynamic object keeps them, which is sorted; nested texts
    // print bare, not quoted.
    case Dynamic::value_t::object: {
      out += "map[";
      bool first = true;
      for (const auto& [k, e] : v.items()) {
        if (!first) out += ' ';
        first = false;
        out += k;
        out += ':';
        FormatDynamic(out, e);
      }
      out += ']';
      break;
    }
    case Dynamic::value_t::array: {
      out += '[';
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) out += ' ';
        FormatDynamic(out, v[i]);
      }
      out += ']';
      break;
    }
    case Dynamic::value_t::string: out += v.get_ref<const std::string&>(); break;
    case Dynamic::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Dynamic::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); break;
    case Dynamic::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
    case Dynamic::value_t::number_float: {
      FmtSpec spec;
      FormatFloat(out, v.get<double>(), spec);
      break;
    }
    // Null, and any other type the dynamic value can hold, prints <nil>.
    default: out += "<nil>"; break;
  }
}

std::string DynamicTypeName(const Dynamic& v) {
  switch (v.type()) {
    case Dynamic::value_t::object: return "map[string]interface {}";
    case Dynamic::value_t::array: return "[]interface {}";
    case Dynamic::value_t::string: return "string";
    case Dynamic::value_t::boolean: return "bool";
    case Dynamic::value_t::number_integer:
    // Unsigned numbers also report int64.
    case Dynamic::value_t::number_unsigned: return "int64";
    case Dynamic::value_t::number_float: return "float64";
    default: return "<nil>";
  }
}

void FormatBool(std::string& out, bool v, const FmtSpec& spec) {
  // Only %v and %t print a truth value; %d of true gives "%!d(bool=true)".
  if (spec.verb != 'v' && spec.verb != 't') {
    BadVerb(out, spec, "bool", v ? "true" : "false");
    return;
  }
  std::size_t start = out.size();
  out += v ? "true" : "false";
  Pad(out, start, spec);
}

}  // namespace fmt_detail

std::string VSprintf(std::string_view f, std::span<const FmtArg> args) {
  std::string out;
  out.reserve(f.size() + 16 * args.size());
  std::size_t argi = 0;
  std::size_t i = 0;
  while (i < f.size()) {
    std::size_t pct = f.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(f.substr(i));
      break;
    }
    out.append(f.substr(i, pct - i));
    i = pct + 1;
    // A '%' as the last character prints %!(NOVERB).
    if (i >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    FmtSpec spec;
    for (; i < f.size(); ++i) {
      char c = f[i];
      if (c == '+') spec.plus = true;
      else if (c == '-') spec.minus = true;
      else if (c == '#') spec.sharp = true;
      else if (c == ' ') spec.space = true;
      else if (c == '0') spec.zero = true;
      else break;
    }
    // '*' is skipped without taking an argument, so "%*d" formats the next argument with no width.
    if (i < f.size() && f[i] == '*') {
      ++i;
      // Width from an argument is not supported by our messages; treat as none.
    }
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
      spec.width = (spec.width < 0 ? 0 : spec.width) * 10 + (f[i] - '0');
      ++i;
    }
    if (i < f.size() && f[i] == '.') {
      ++i;
      // A point with no digits means precision 0, so "%.s" of "ab" prints nothing.
      spec.prec = 0;
      while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
        spec.prec = spec.prec * 10 + (f[i] - '0');
        ++i;
      }
    }
    if (i >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    // A verb is one rune.
    char verb = f[i++];
    // %% takes no argument and ignores any flags and width before it.
    if (verb == '%') {
      out += '%';
      continue;
    }
    spec.verb = verb;
    // So %+v of 5 prints 5, not +5.
    if (verb == 'v' && spec.plus) {
      spec.plus = false;
      spec.plus_v = true;
    }
    // Parsing goes on after a missing argument: Sprintf("%d %d", 1) gives "1 %!d(MISSING)".
    if (argi >= args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const FmtArg& a = args[argi++];
    // %T consumes its argument and prints only its type name, padded to the width.
    if (verb == 'T') {
      std::size_t start = out.size();
      out += a.TypeName();
      fmt_detail::Pad(out, start, spec);
      continue;
    }
    a.Format(out, spec);
  }
  // Unused arguments are listed with their type and %v value: Sprintf("x", 3) gives "x%!(EXTRA
  // int=3)".
  if (argi < args.size()) {
    out += "%!(EXTRA ";
    for (std::size_t k = argi; k < args.size(); ++k) {
      if (k > argi) out += ", ";
      out += args[k].TypeName();
      out += '=';
      FmtSpec v;
      args[k].Format(out, v);
    }
    out += ')';
  }
  return out;
}

}  // namespace base
