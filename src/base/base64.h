// Base64 (RFC 4648) with padding, in the standard and the URL-safe alphabets.
// Decoding skips '\r' and '\n' and fails with "illegal base64 data at input byte N"
// (the position in the text; the text itself is never put in the message, since it
// may be a secret).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace base::base64 {

std::string StdEncode(std::string_view data);
Result<std::string> StdDecode(std::string_view text);
std::string URLEncode(std::string_view data);
Result<std::string> URLDecode(std::string_view text);

// Shorthands for the standard alphabet.
inline std::string Encode(std::string_view data) { return StdEncode(data); }
inline Result<std::string> Decode(std::string_view text) { return StdDecode(text); }

}  // namespace base::base64
