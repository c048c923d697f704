// RFC 3339 times, the one reader and writer of the library. Times are written in
// UTC with "Z"; the reader takes any zone offset and any fraction of a second.
// System times travel through the codecs in the nanosecond form (Go's time.Time).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/text_codec.h"

namespace base {

using SystemTime = std::chrono::system_clock::time_point;

// "2026-01-02T03:04:05Z": whole seconds, the fraction dropped.
std::string FormatRFC3339(SystemTime t);
// "2026-01-02T03:04:05.123456789Z" with the fraction's trailing zeros dropped
// (none at all for a whole second).
std::string FormatRFC3339Nano(SystemTime t);
// Reads "YYYY-MM-DDTHH:MM:SS[.frac](Z|+hh:mm|-hh:mm)" (T and Z in either case).
// Error: `parsing time "TEXT" as RFC 3339: cannot parse`.
Result<SystemTime> ParseRFC3339(std::string_view text);

template <>
struct TextCodec<SystemTime> {
  static std::string Marshal(const SystemTime& t) { return FormatRFC3339Nano(t); }
  static Error Unmarshal(std::string_view text, SystemTime& t) {
    auto parsed = ParseRFC3339(text);
    if (!parsed) return parsed.error();
    t = *parsed;
    return Error();
  }
};

}  // namespace base
