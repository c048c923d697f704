// Version numbers read out of product version texts ("7.0.3", "6.7.1").
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace utils {

// The number before the first "." (the whole text without one), when it is a
// non-negative decimal integer: "7.0.3" -> 7, "7" -> 7; "x.1" and "-1.0" -> none.
std::optional<std::int64_t> ParseVersionMajor(std::string_view version);

// Major and minor as one non-negative number whose fraction holds the minor
// digits: "6.7.1" -> 6.7, "6.7" -> 6.7, "6" -> 6.0. A version of four or more
// parts gives none ("6.7.1.2": its head "6.7.1" is not a number), as does one whose
// parts are not decimal numbers.
std::optional<double> ParseVersionMajorMinor(std::string_view version);

}  // namespace utils
