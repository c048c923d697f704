// Host text parsing: the lenient scanner that splits a host text ("mgr",
// "10.0.0.1:443", "https://user:pw@mgr:8443/sdk?x=1", "[fe80::1]:443") into its
// parts, and the test whether a host text names an IP address. Unlike ParseURI
// (utils/url.h) nothing here rejects input: every text yields parts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "utils/url.h"

namespace utils {

// The seven pieces of a host text, each a verbatim slice of it (empty when absent,
// nothing decoded or validated). Path keeps its leading "/"; Query has no "?".
struct HostParts {
  std::string Scheme;
  std::string User;
  std::string Password;
  std::string Host;
  std::string Port;
  std::string Path;
  std::string Query;

  // No formatter on purpose: the parts may hold a password.
  bool operator==(const HostParts&) const = default;
};

// Splits a host text in one left-to-right pass. Never fails. A port is split off
// only after a "." or "[" was seen ("mgr:443" is all host, "10.0.0.1:443" is not),
// a path only after "scheme://" or "user@" ("10.0.0.1/sdk" is all host), a second
// port colon folds the port back into the host ("1.2.3.4:5:6"), and brackets are
// stripped from the host ("[fe80::1]:443" -> host fe80::1, port 443).
HostParts ParseURL(std::string_view text);

// An IP address: 4 bytes for IPv4, 16 for IPv6.
struct IP {
  std::vector<std::uint8_t> Bytes;

  // Dotted quad for IPv4 (also for an IPv4-mapped IPv6 address), RFC 5952 text
  // for IPv6, "<nil>" when empty.
  std::string String() const;
  bool operator==(const IP&) const = default;
};

// The IP address the host part of text names, or none when it names a host (or
// does not parse as an address). A text with a ":" in its host is tried as an
// address of either family; one without letters and with exactly three dots as
// IPv4. Fails only with "cannot get hostname or IP for an empty remoteHost".
//   ParseHostnameOrIPAddress("[::1]:443") -> ::1;  ("mgr") -> none.
base::Result<std::optional<IP>> ParseHostnameOrIPAddress(std::string_view text);

// The address a host text stands for: scheme (default "https"), host (":" port
// appended when there is one) and path from ParseURL; user information and query
// are dropped. A port that is not a decimal number from 0 to 65535 fails with
// "port number '%s' is invalid: %s".
base::Result<URL> URLFromHostText(std::string_view text);

}  // namespace utils

template <>
struct base::Formatter<utils::IP> {
  static void Format(std::string& out, const utils::IP& ip, const FmtSpec& s) {
    fmt_detail::FormatString(out, ip.String(), s);
  }
  static std::string TypeName() { return "net.IP"; }
};
