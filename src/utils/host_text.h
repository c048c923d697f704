// Host texts of the network managers: what a user may write for a manager and how
// it becomes the address a client builds on. One rule for both Plexa clients and
// the variant detection.
//
//   auto h = utils::ParseHostText("http://u:pw@[fd00::5]:8443/x/?q=1");
//   h->Host;       // "[fd00::5]:8443": what follows "https://"
//   h->Redacted;   // "http://u:xxxxx@[fd00::5]:8443/x/?q=1": the form to log
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace utils {

// A host text split by the address rules of both manager variants: "mgr",
// "10.0.0.5", "[fd00::5]", "fd00::5", "https://u:pw@mgr:8443/x?q#f", "mgr/x".
struct HostText {
  std::string Host;      // host, ":" port when given; an IPv6 address in brackets
  std::string Hostname;  // the host alone, without brackets
  std::string Port;      // "" when none was given
  std::string Path;      // "" or "/x/y": "//" folded, no trailing "/"
  std::string Redacted;  // the text as given (trimmed), a password shown as "xxxxx"
};
// "http" and "https" both mean HTTPS; user information, query and fragment are
// dropped. Errors: an empty text; "mgr:8443" without a scheme ("... write
// \"https://mgr:8443\""); a text that is no URI (the parser's reason, the text
// quoted in its redacted form); a text without a host.
base::Result<HostText> ParseHostText(std::string_view text);
// The text with the password of its user information replaced by "xxxxx"
// ("https://u:pw@mgr" -> "https://u:xxxxx@mgr"); other texts unchanged.
std::string RedactHostText(std::string_view text);

}  // namespace utils
