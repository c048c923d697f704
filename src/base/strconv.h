// Text to value conversions with the usual command-line conventions.
#pragma once

#include <optional>
#include <string_view>

namespace base {

// "1", "t", "T", "TRUE", "true", "True" are true; "0", "f", "F", "FALSE", "false",
// "False" are false; anything else (the empty text included) is no truth value.
inline std::optional<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return std::nullopt;
}

}  // namespace base
