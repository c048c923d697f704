// Host texts of the network managers (see host_text.h).
#include <arpa/inet.h>

#include <string>

#include "base/format.h"
#include "utils/host_text.h"
#include "utils/strings.h"
#include "utils/url.h"

namespace utils {
namespace {

bool IsIPv6(const std::string& s) {
  in6_addr addr{};
  return inet_pton(AF_INET6, s.c_str(), &addr) == 1;
}

// The authority of a text (after "scheme://" when there is one, up to the first
// "/", "?" or "#"), and where it starts.
std::pair<std::size_t, std::size_t> AuthoritySpan(std::string_view text) {
  std::size_t start = 0;
  if (auto sep = text.find("://"); sep != std::string_view::npos) start = sep + 3;
  std::size_t end = text.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = text.size();
  return {start, end};
}

}  // namespace

std::string RedactHostText(std::string_view text) {
  auto [start, end] = AuthoritySpan(text);
  std::string_view authority = text.substr(start, end - start);
  std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  std::size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(text);
  return std::string(text.substr(0, start + colon + 1)) + "xxxxx" + std::string(text.substr(start + at));
}

base::Result<HostText> ParseHostText(std::string_view raw) {
  std::string_view text = unicode::TrimSpace(raw);
  HostText out;
  out.Redacted = RedactHostText(text);
  if (text.empty()) return base::Errorf("empty host text");
  std::string full;
  if (text.find("://") == std::string_view::npos) {
    if (std::string bare(text); IsIPv6(bare)) {
      full = "https://[" + bare + "]";
    } else {
      // Without a scheme, "mgr:8443" would read as the scheme "mgr": refuse it
      // rather than guess.
      auto [start, end] = AuthoritySpan(text);
      std::string_view authority = text.substr(start, end - start);
      if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
      std::size_t colon = authority.rfind(':');
      if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
        std::string example = "https://" + RedactHostText(text);
        return base::Errorf("host text %q has a port but no scheme: write %q", out.Redacted, example);
      }
      full = "https://" + std::string(text);
    }
  } else {
    full = std::string(text);
  }
  auto parsed = utils::ParseURI(full);
  if (!parsed) {
    std::string reason = parsed.error().cause() ? parsed.error().cause().message() : "not a valid address";
    return base::Errorf("parse %q: %s", out.Redacted, reason);
  }
  if (parsed->Host.empty()) return base::Errorf("host text %q names no host", out.Redacted);
  out.Hostname = parsed->Hostname();
  out.Port = parsed->Port();
  if (out.Port.empty() && !parsed->Host.empty() && parsed->Host.back() == ':') {
    return base::Errorf("host text %q has an empty port", out.Redacted);
  }
  const bool v6 = out.Hostname.find(':') != std::string::npos;
  out.Host = v6 ? "[" + out.Hostname + "]" : out.Hostname;
  if (!out.Port.empty()) out.Host += ":" + out.Port;
  std::string path = parsed->EscapedPath();
  for (std::size_t p; (p = path.find("//")) != std::string::npos;) path.erase(p, 1);
  while (!path.empty() && path.back() == '/') path.pop_back();
  out.Path = path;
  return out;
}

}  // namespace utils
