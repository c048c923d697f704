#include "utils/ip.h"

#include <arpa/inet.h>

#include <array>
#include <cstring>

#include "utils/strings.h"

namespace utils {
namespace {

// text[from, to) with out-of-order bounds read as empty, so odd inputs (several
// "@", a colon inside brackets) can never slice outside the text.
std::string Slice(std::string_view text, std::size_t from, std::size_t to) {
  if (from >= to || from >= text.size()) return {};
  return std::string(text.substr(from, to - from));
}

// Whole-text IPv6 literal (no zone, no brackets).
std::optional<IP> ParseIPv6(const std::string& s) {
  std::array<std::uint8_t, 16> b{};
  if (inet_pton(AF_INET6, s.c_str(), b.data()) != 1) return std::nullopt;
  return IP{{b.begin(), b.end()}};
}

// Dotted quad; leading zeros in an octet are refused (they read as octal elsewhere).
std::optional<IP> ParseIPv4(const std::string& s) {
  std::array<std::uint8_t, 4> b{};
  if (inet_pton(AF_INET, s.c_str(), b.data()) != 1) return std::nullopt;
  return IP{{b.begin(), b.end()}};
}

// Mimics the message of a failed unsigned 16-bit conversion.
std::string PortError(std::string_view port) {
  bool digits = !port.empty();
  for (char c : port) digits = digits && c >= '0' && c <= '9';
  return base::Sprintf("strconv.ParseUint: parsing %q: %s", port,
                       digits ? "value out of range" : "invalid syntax");
}

bool ValidPort(std::string_view port) {
  if (port.empty()) return false;
  unsigned long v = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned long>(c - '0');
    if (v > 65535) return false;
  }
  return true;
}

}  // namespace

HostParts ParseURL(std::string_view text) {
  enum class Part { kHost, kPort, kPath };
  constexpr std::size_t kNone = std::string_view::npos;

  HostParts out;
  Part growing = Part::kHost;
  bool scheme_found = false;
  std::size_t host_start = 0;
  bool host_start_recorded = false;  // by "scheme://" or "user@"
  std::size_t host_end = kNone, port_start = kNone, port_end = kNone;
  std::size_t path_start = kNone, path_end = kNone;
  std::size_t user_start = kNone;
  bool password_found = false;
  bool marker = false, inside_brackets = false, bracketed = false;
  int colons = 0;

  auto end_growing = [&](std::size_t at) {
    switch (growing) {
      case Part::kHost: host_end = at; break;
      case Part::kPort: port_end = at; break;
      case Part::kPath: path_end = at; break;
    }
  };
  auto restart_host = [&](std::size_t at) {
    host_start = at;
    host_start_recorded = true;
    host_end = port_start = port_end = kNone;
    growing = Part::kHost;
  };

  bool stopped = false;
  for (std::size_t i = 0; i < text.size() && !stopped; ++i) {
    const bool in_path = path_start != kNone;
    switch (text[i]) {
      case '.':
        marker = true;
        break;
      case '/':
        // A path never turns back into a scheme: "a@b/c://d" keeps "/c://d" as path.
        if (!scheme_found && !in_path && i >= 2 && text[i - 1] == '/' && text[i - 2] == ':') {
          scheme_found = true;
          out.Scheme = Slice(text, 0, i - 2);
          restart_host(i + 1);
          marker = true;
          if (colons > 0) --colons;
        } else if (host_start_recorded && !in_path) {
          end_growing(i);
          path_start = i;
          growing = Part::kPath;
        }
        break;
      case ':':
        ++colons;
        if (marker && !inside_brackets && !in_path) {
          if (colons == 1) {
            host_end = i;
            port_start = i + 1;
            growing = Part::kPort;
          } else {
            // Not a port after all (an unbracketed IPv6 text): the host runs on.
            host_end = port_start = port_end = kNone;
            growing = Part::kHost;
            inside_brackets = true;
          }
        }
        break;
      case '?':
        out.Query = Slice(text, i + 1, text.size());
        end_growing(i);
        stopped = true;
        break;
      case '@':
        if (in_path) break;
        if (user_start == kNone) user_start = host_start;
        if (port_start != kNone) {
          out.User = Slice(text, user_start, port_start - 1);
          out.Password = Slice(text, port_start, i);
          password_found = true;
        } else {
          out.User = Slice(text, user_start, i);
        }
        restart_host(i + 1);
        colons = 0;
        marker = true;
        break;
      case '[':
        inside_brackets = marker = bracketed = true;
        colons = 0;
        break;
      case ']':
        inside_brackets = false;
        marker = true;
        colons = 0;
        break;
      default:
        break;
    }
  }
  if (!stopped) end_growing(text.size());

  out.Host = Slice(text, host_start, host_end == kNone ? text.size() : host_end);
  if (port_start != kNone) out.Port = Slice(text, port_start, port_end == kNone ? text.size() : port_end);
  if (path_start != kNone) out.Path = Slice(text, path_start, path_end == kNone ? text.size() : path_end);

  if (!password_found && !out.User.empty() && out.User.front() == ':') {
    out.Password = out.User.substr(1);
    out.User.clear();
  }
  if (bracketed) out.Host = out.Host.size() >= 2 ? out.Host.substr(1, out.Host.size() - 2) : std::string();
  return out;
}

std::string IP::String() const {
  char buf[INET6_ADDRSTRLEN] = {};
  if (Bytes.size() == 16) {
    static constexpr std::uint8_t kV4Mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(Bytes.data(), kV4Mapped, 12) == 0) {
      return IP{{Bytes.begin() + 12, Bytes.end()}}.String();
    }
    return inet_ntop(AF_INET6, Bytes.data(), buf, sizeof buf) ? buf : "<nil>";
  }
  if (Bytes.size() == 4) return inet_ntop(AF_INET, Bytes.data(), buf, sizeof buf) ? buf : "<nil>";
  return "<nil>";
}

base::Result<std::optional<IP>> ParseHostnameOrIPAddress(std::string_view text) {
  const std::string host = ParseURL(text).Host;
  if (host.empty()) return base::Error("cannot get hostname or IP for an empty remoteHost");

  // A cheap look at the start of the host decides which parse to try: the first
  // six characters always, further ones only while it still looks like IPv4.
  int dots = 0, examined = 0;
  bool colon = false, letter = false;
  for (std::size_t pos = 0; pos < host.size(); ++examined) {
    if (examined >= 6 && (colon || letter || dots > 3)) break;
    const auto [rune, width] = unicode::DecodeRune(host, pos);
    pos += width;
    if (rune == U'.') {
      ++dots;
    } else if (rune == U':') {
      colon = true;
    } else if (unicode::IsLetter(rune)) {
      letter = true;
    }
  }
  if (colon) return ParseIPv6(host);
  if (!letter && dots == 3) return ParseIPv4(host);
  return std::optional<IP>();
}

base::Result<URL> URLFromHostText(std::string_view text) {
  HostParts parts = ParseURL(text);
  URL u;
  u.Scheme = parts.Scheme.empty() ? "https" : parts.Scheme;
  // An IPv6 literal needs its brackets back, or its last group would read as the port.
  std::string host = ParseIPv6(parts.Host) ? "[" + parts.Host + "]" : parts.Host;
  if (!parts.Port.empty()) {
    if (!ValidPort(parts.Port)) {
      return base::Errorf("port number '%s' is invalid: %s", parts.Port, PortError(parts.Port));
    }
    host += ":" + parts.Port;
  }
  u.Host = std::move(host);
  u.Path = std::move(parts.Path);
  return u;
}

}  // namespace utils
