// Text to value conversions with the usual command-line conventions.
#pragma once

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/format.h"

namespace base {

// "1", "t", "T", "TRUE", "true", "True" are true; "0", "f", "F", "FALSE", "false",
// "False" are false; anything else (the empty text included) is no truth value.
inline std::optional<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return std::nullopt;
}

// Go's strconv.Atoi for a 64-bit int: an optional sign and decimal digits.
// Errors: `strconv.Atoi: parsing "TEXT": invalid syntax` (empty, a lone sign, any
// other character) and `strconv.Atoi: parsing "TEXT": value out of range`.
inline Result<std::int64_t> Atoi(std::string_view s) {
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return Errorf("strconv.Atoi: parsing %q: invalid syntax", std::string(s));
  unsigned long long v = 0;
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return Errorf("strconv.Atoi: parsing %q: invalid syntax", std::string(s));
    if (v > (ULLONG_MAX - static_cast<unsigned>(c - '0')) / 10) {
      overflow = true;
      continue;
    }
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  unsigned long long limit = negative ? static_cast<unsigned long long>(LLONG_MAX) + 1 : LLONG_MAX;
  if (overflow || v > limit) return Errorf("strconv.Atoi: parsing %q: value out of range", std::string(s));
  return negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
}

}  // namespace base
