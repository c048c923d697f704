// Endpoint address rules: the manager address built from host text and credentials.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "utils/url.h"

namespace utils {

// Returns value with Unicode white space trimmed from both ends. When nothing is
// left, the error is "expected NAME as a non-nil string" ("<unknown arg>" for an
// empty name) and the empty trimmed value is returned beside it.
[[nodiscard]] std::pair<std::string, base::Error> CheckArgString(std::string_view name, std::string_view value);

// Builds a manager address from a host text and credentials: the three values are
// checked with CheckArgString ("hostname", "username", "password"), the host text
// is parsed as a URI reference (its parse error is returned unchanged), "//" in the
// path becomes "/" and trailing slashes go, a bare "mgr" or "mgr/vc" becomes host
// mgr (path "" or "vc"), the scheme defaults to "https" and the trimmed user name
// and password become the user information.
base::Result<URL> NewURLFromArgs(std::string_view hostname, std::string_view username,
                                 std::string_view password);

// The manager's SOAP endpoint under an address path: a path ending in "/sdk" stays,
// an empty one becomes "/sdk", any other gets "/sdk" after exactly one slash
// ("/vc" -> "/vc/sdk", "vc" -> "vc/sdk", which renders as /vc/sdk).
std::string WithSDKPath(std::string_view path);
// The same rule applied to an address's path.
URL WithSDKPath(URL u);

}  // namespace utils
