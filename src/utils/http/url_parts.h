// Internal: the pieces of an absolute http(s) address that the client, the cookie
// jar and the proxy selection need, taken apart by libcurl's own URL parser so that
// all three agree with what curl will actually connect to.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace utils::http::internal {

struct URLParts {
  std::string scheme;  // lower case: "http" or "https" (others are refused by the client)
  std::string host;    // lower case, IPv6 without brackets, no trailing dot
  std::string port;    // explicit port or the scheme's default
  std::string path;    // as sent, "/" when empty
  bool host_is_ip = false;
};

// Splits an absolute URL; fails on text curl cannot parse.
base::Result<URLParts> SplitURL(std::string_view url);

// The URL with the password of its user information replaced by "***": the form
// that goes into error messages.
std::string RedactURL(std::string_view url);

// True when text is an IPv4 or IPv6 literal.
bool IsIPLiteral(std::string_view text);

}  // namespace utils::http::internal
