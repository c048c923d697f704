// The address of a network manager built from a host text ("mgr", "10.0.0.5",
// "[fd00::5]", "mgr/x", "https://mgr:8443/x"): one rule for the Plexa clients and
// the variant detection.
//
//   auto base = utils::ManagerAddress("http://u:pw@[fd00::5]:8443/x/?q=1");
//   base->String();   // "https://[fd00::5]:8443/x"
//   utils::RedactHostText("https://u:pw@mgr");   // "https://u:xxxxx@mgr": the form to log
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "utils/url.h"

namespace utils {

// The host text with the password of its user information replaced by "xxxxx"
// (the user name is kept); a text without a password is returned as it is.
std::string RedactHostText(std::string_view text);

// The manager's address: scheme "https" whatever the text says ("http" included),
// the host (an IPv6 literal in brackets, also when the text gave it bare) with its
// port when one is given, the path without trailing "/"; user information, query
// and fragment are dropped. "mgr/x" is host "mgr" with path "/x".
// Errors (texts redacted): "host text '%s' has a port but no scheme: write
// 'https://%s'" for "mgr:8443", "host text '%s' names no host", and the URI
// parser's error.
base::Result<URL> ManagerAddress(std::string_view text);

}  // namespace utils
