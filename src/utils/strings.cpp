/*
 * Implements the unicode character tests, case mappings and trimming on top of base::utf8
 * decoding, plus the byte-level helpers for first-letter changes, the numeric shape test, bare
 * type names and partitioning. ASCII characters are answered directly. Other code points are
 * encoded back to UTF-8 and matched against a cached RE2 class, or case-mapped through a UTF-8 C
 * locale that is opened once. Scans decode forwards with DecodeRune, whose width-1 U+FFFD for bad
 * bytes keeps every loop advancing. Both partition functions take the separator's byte range from
 * subStringIndex.
 */
#include "utils/strings.h"

#include <locale.h>
#include <wctype.h>

#include <re2/re2.h>

#include "base/utf8.h"

namespace utils {
namespace unicode {
namespace {


// Matches one encoded character against a Unicode class; only non-ASCII
// characters come here, the ASCII ones have fast paths.
bool InClass(char32_t r, const RE2& cls) {
  std::string enc;
  AppendRune(enc, r);
  // FullMatch needs the whole encoding, one character here, to be in the class.
  return RE2::FullMatch(enc, cls);
}

// Case mappings come from the C library's UTF-8 locale; without one only ASCII
// letters change case.
locale_t Utf8Locale() {
  // The lambda runs once on the first call and C++ static initialisation makes that thread-safe; a
  // null result is cached too, so a missing locale is not looked up again.
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    // The second spelling of the locale name is tried only when the first is not installed.
    if (l == static_cast<locale_t>(nullptr)) l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(nullptr));
    return l;
  }();
  return loc;
}

// Surrogates U+D800..U+DFFF and values above U+10FFFF are not characters, so the class tests
// reject them before encoding and the case mappings return them unchanged.
bool Valid(char32_t r) { return r < 0xD800 || (r > 0xDFFF && r <= 0x10FFFF); }

}  // namespace

DecodedRune DecodeRune(std::string_view s, std::size_t pos) {
  base::utf8::DecodedRune r = base::utf8::DecodeRune(s, pos);
  return {r.rune, r.width};
}

void AppendRune(std::string& out, char32_t r) { base::utf8::AppendRune(out, r); }

bool IsLetter(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
  // Compiled once on first use, so each later call only encodes and matches.
  static const RE2 kLetter("\\p{L}");
  return Valid(r) && InClass(r, kLetter);
}

bool IsDecimalDigit(char32_t r) {
  if (r < 0x80) return r >= '0' && r <= '9';
  static const RE2 kDigit("\\p{Nd}");
  return Valid(r) && InClass(r, kDigit);
}

bool IsUpper(char32_t r) {
  if (r < 0x80) return r >= 'A' && r <= 'Z';
  static const RE2 kUpper("\\p{Lu}");
  return Valid(r) && InClass(r, kUpper);
}

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    // NEL, no-break space and the separators that lie outside the range U+2000..U+200A; the
    // default branch covers that range.
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    const auto [r, w] = DecodeRune(s, start);
    // An undecodable byte reads as U+FFFD, which is not space, so trimming stops at it.
    if (!IsSpace(r)) break;
    start += w;
  }
  s.remove_prefix(start);
  // UTF-8 is decoded forwards only, so the end is the end of the last non-space.
  std::size_t end = 0;
  // end is the byte just past the last non-space: for "a" followed by U+3000 it becomes 1 after
  // 'a' and stays there, giving "a"; text that is all space gives end 0 and an empty result.
  for (std::size_t pos = 0; pos < s.size();) {
    const auto [r, w] = DecodeRune(s, pos);
    pos += w;
    if (!IsSpace(r)) end = pos;
  }
  return s.substr(0, end);
}

char32_t ToUpper(char32_t r) {
  // ASCII cases differ by 32: 'a' (97) becomes 'A' (65).
  if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - 32 : r;
  locale_t loc = Utf8Locale();
  // Invalid values, and every non-ASCII character when no UTF-8 locale exists, come back
  // unchanged.
  if (!Valid(r) || loc == static_cast<locale_t>(nullptr)) return r;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(r), loc));
}

char32_t ToLower(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  locale_t loc = Utf8Locale();
  if (!Valid(r) || loc == static_cast<locale_t>(nullptr)) return r;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(r), loc));
}

std::string ToLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    const auto [r, w] = DecodeRune(s, pos);
    // A width-1 U+FFFD is a byte that did not decode; copying it keeps the input byte instead of
    // writing the three-byte U+FFFD. A real U+FFFD in the input has width 3 and goes through
    // ToLower.
    if (r == kReplacementChar && w == 1) {
      out += s[pos];
    } else {
      AppendRune(out, ToLower(r));
    }
    pos += w;
  }
  return out;
}

}  // namespace unicode

std::optional<char32_t> RuneAt(std::string_view text, std::ptrdiff_t position) {
  if (position < 0 || static_cast<std::size_t>(position) >= text.size()) return std::nullopt;
  const auto b = static_cast<unsigned char>(text[static_cast<std::size_t>(position)]);
  // Only one byte is read, so the lead byte of a multi-byte character gives U+FFFD and IsUpper
  // rejects it.
  return b < 0x80 ? char32_t{b} : unicode::kReplacementChar;
}

bool IsCapitalized(std::string_view text) {
  const auto r = RuneAt(text, 0);
  // Empty text yields no value, hence false.
  return r && unicode::IsUpper(*r);
}

std::string manipulateFirstLetter(std::string_view text, const std::function<char32_t(char32_t)>& change) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto [r, w] = unicode::DecodeRune(text, pos);
    if (unicode::IsLetter(r)) {
      // The result is the bytes before the letter, the changed letter in its own encoding, which
      // may be wider or narrower, and the bytes after the w bytes of the original.
      std::string out(text.substr(0, pos));
      unicode::AppendRune(out, change(r));
      out += text.substr(pos + w);
      return out;
    }
    pos += w;
  }
  return std::string(text);
}

std::string UpperFirstLetter(std::string_view text) {
  return manipulateFirstLetter(text, [](char32_t r) { return unicode::ToUpper(r); });
}

NumericKind IsNumeric(std::string_view text) {
  if (text.empty()) return {};
  bool exponent = false, point = false;
  // prev starts as a blank, so 'e' as the first character fails the digit check below.
  char32_t prev = U' ';
  for (std::size_t pos = 0; pos < text.size();) {
    const auto [r, w] = unicode::DecodeRune(text, pos);
    switch (r) {
      case U'+':
      case U'-':
        // A sign is allowed only first or right after e/E: "2e-3" passes, "2-3" fails.
        if (pos != 0 && prev != U'e' && prev != U'E') return {};
        break;
      case U'.':
        if (point) return {};
        point = true;
        break;
      case U'e':
      case U'E':
        // An exponent needs a digit right before it and may occur once, so "e5", ".e1" and "1e2e3"
        // fail.
        if (exponent || !unicode::IsDecimalDigit(prev)) return {};
        exponent = true;
        break;
      default:
        // Zeros are ordinary digits anywhere: "100" and "007" are integers.
        if (!unicode::IsDecimalDigit(r)) return {};
        break;
    }
    prev = r;
    pos += w;
  }
  // "2e-3" sets exponent and gives {false, true}; "-" sets neither flag and gives {true, false}.
  return {!point && !exponent, point || exponent};
}

std::string BareTypeName(std::string_view qualified) {
  const auto dot = qualified.rfind('.');
  // Stars before the last dot go with the removed prefix; the loop removes the rest.
  if (dot != std::string_view::npos) qualified.remove_prefix(dot + 1);
  std::string out;
  for (char c : qualified) {
    if (c != '*') out += c;
  }
  return out;
}

std::pair<std::ptrdiff_t, std::ptrdiff_t> subStringIndex(std::string_view text, std::string_view separator,
                                                         bool fromRight) {
  // An empty text or separator, or a separator longer than the text, gives (-1, -1) without
  // searching.
  if (text.empty() || separator.empty() || separator.size() > text.size()) return {-1, -1};
  const std::size_t at = fromRight ? text.rfind(separator) : text.find(separator);
  if (at == std::string_view::npos) return {-1, -1};
  const auto start = static_cast<std::ptrdiff_t>(at);
  // For ("a.b.c", ".") with fromRight, at is 3 and the range is (3, 4).
  return {start, start + static_cast<std::ptrdiff_t>(separator.size())};
}

Partition PartitionString(std::string_view text, std::string_view separator) {
  const auto [start, end] = subStringIndex(text, separator, false);
  if (start < 0) return {std::string(text), "", ""};
  // Head and Tail leave out the separator's bytes, start to end.
  return {std::string(text.substr(0, start)), std::string(separator), std::string(text.substr(end))};
}

Partition RightPartitionString(std::string_view text, std::string_view separator) {
  const auto [start, end] = subStringIndex(text, separator, true);
  if (start < 0) return {"", "", std::string(text)};
  return {std::string(text.substr(0, start)), std::string(separator), std::string(text.substr(end))};
}

}  // namespace utils
