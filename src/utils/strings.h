// Character tests, first-letter case changes, the numeric test and splitting of a
// text at a separator. Positions are byte positions in UTF-8 text unless a
// function says that it decodes characters.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/format.h"

namespace utils {

// UTF-8 and Unicode character classes, shared by the text helpers.
namespace unicode {

inline constexpr char32_t kReplacementChar = 0xFFFD;

struct DecodedRune {
  char32_t rune = 0;
  std::size_t width = 0;  // bytes consumed; 0 only at the end of the text
};
// Decodes the character at byte pos. An invalid, overlong or truncated sequence
// reads as U+FFFD of width 1, so a scan always moves forward.
DecodedRune DecodeRune(std::string_view s, std::size_t pos);
// Appends the UTF-8 form of r (U+FFFD for a value that is not a character).
void AppendRune(std::string& out, char32_t r);

bool IsLetter(char32_t r);        // any Unicode letter (L*)
bool IsDecimalDigit(char32_t r);  // any Unicode decimal digit (Nd)
bool IsUpper(char32_t r);         // upper-case letter (Lu)
bool IsSpace(char32_t r);         // Unicode white space (tab to CR, blank, NEL, Z*)
// Simple (one-to-one) case mappings; characters without one come back unchanged.
char32_t ToUpper(char32_t r);
char32_t ToLower(char32_t r);
// Lower-cases every character; bytes that are not UTF-8 are kept as they are.
std::string ToLower(std::string_view s);
// s without Unicode white space at either end.
std::string_view TrimSpace(std::string_view s);

}  // namespace unicode

// The byte at position as a character (a byte of 128 or more reads as U+FFFD; no
// multi-byte decoding); none when position is outside the text.
std::optional<char32_t> RuneAt(std::string_view text, std::ptrdiff_t position);

// Whether the first byte is an upper-case letter (so "Élan" and "" are not).
bool IsCapitalized(std::string_view text);

// Applies change to the first letter (decoded, any script) and keeps the rest:
// digits, blanks and punctuation before it are skipped ("1abc" -> "1" + change('a')
// + "bc"). A text without letters comes back unchanged.
std::string manipulateFirstLetter(std::string_view text, const std::function<char32_t(char32_t)>& change);
// manipulateFirstLetter with upper-casing: "name" -> "Name", "1abc" -> "1Abc".
std::string UpperFirstLetter(std::string_view text);

struct NumericKind {
  bool integer = false;
  bool floating = false;
};
// Whether text looks like a decimal integer ("-12", "007") or a floating-point
// number ("1.5", "2e-3", ".5"). Only the shape is judged: a lone sign counts as an
// integer and "1e" or "." as floating point, so callers still convert. Digits of
// any script count. Anything else, and the empty text, is neither.
NumericKind IsNumeric(std::string_view text);

// The bare name of a qualified type name: the part after the last "." with every
// "*" removed ("*plexat.MetadataProxy" -> "MetadataProxy").
std::string BareTypeName(std::string_view qualified);
// The bare name of the value's type as base::TypeName renders it.
template <class T>
std::string TypeName(const T&) {
  return BareTypeName(base::TypeName<T>());
}

// Byte range [start, end) of the first (or, fromRight, the last) occurrence of
// separator in text; (-1, -1) when there is none or either text is empty.
std::pair<std::ptrdiff_t, std::ptrdiff_t> subStringIndex(std::string_view text, std::string_view separator,
                                                         bool fromRight);

struct Partition {
  std::string Head;
  std::string Separator;  // empty when the separator was not found
  std::string Tail;
  bool operator==(const Partition&) const = default;
};
// Splits at the first occurrence: ("a.b.c", ".") -> ("a", ".", "b.c"); without one
// the whole text is the head: ("abc", ".") -> ("abc", "", "").
Partition PartitionString(std::string_view text, std::string_view separator);
// Splits at the last occurrence: ("a.b.c", ".") -> ("a.b", ".", "c"); without one
// the whole text is the tail: ("abc", ".") -> ("", "", "abc").
Partition RightPartitionString(std::string_view text, std::string_view separator);

}  // namespace utils
