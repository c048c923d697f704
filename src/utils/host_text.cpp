#include "utils/host_text.h"

#include <algorithm>

#include "base/format.h"
#include "utils/strings.h"

namespace utils {

namespace {

// Where the authority of text starts (after "scheme://", else 0) and ends.
std::pair<std::size_t, std::size_t> Authority(std::string_view text) {
  std::size_t start = 0;
  if (auto sep = text.find("://"); sep != std::string_view::npos) start = sep + 3;
  std::size_t end = text.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = text.size();
  return {start, end};
}

bool HasScheme(std::string_view text) {
  auto sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return false;
  return std::all_of(text.begin(), text.begin() + static_cast<long>(sep), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
  });
}

}  // namespace

std::string RedactHostText(std::string_view text) {
  auto [start, end] = Authority(text);
  std::string_view authority = text.substr(start, end - start);
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  auto colon = authority.find(':');
  if (colon == std::string_view::npos || colon > at) return std::string(text);
  std::string out(text.substr(0, start + colon + 1));
  out += "xxxxx";
  out += text.substr(start + at);
  return out;
}

base::Result<URL> ManagerAddress(std::string_view raw) {
  const std::string_view text = unicode::TrimSpace(raw);
  const bool scheme = HasScheme(text);
  std::string full = scheme ? std::string(text) : "https://" + std::string(text);
  // A bare IPv6 literal ("fd00::5") has more than one colon and no brackets.
  auto [start, end] = Authority(full);
  std::size_t host_start = start;
  if (auto at = full.rfind('@', end); at != std::string::npos && at >= start) host_start = at + 1;
  std::string_view host = std::string_view(full).substr(host_start, end - host_start);
  if (std::count(host.begin(), host.end(), ':') > 1 && !host.starts_with("[")) {
    full.insert(end, "]");
    full.insert(host_start, "[");
  }
  auto parsed = ParseURI(full);
  if (!parsed) {
    // The parser quotes the text, which may hold a password.
    return base::Errorf("cannot parse host text '%s'", RedactHostText(text));
  }
  URL u = std::move(*parsed);
  if (u.Hostname().empty()) return base::Errorf("host text '%s' names no host", RedactHostText(text));
  if (!scheme && !u.Port().empty()) {
    return base::Errorf("host text '%s' has a port but no scheme: write 'https://%s'", RedactHostText(text), u.Host);
  }
  u.Scheme = "https";
  u.User.reset();
  u.RawQuery.clear();
  u.ForceQuery = false;
  u.Fragment.clear();
  u.RawFragment.clear();
  u.Opaque.clear();
  while (!u.Path.empty() && u.Path.back() == '/') u.Path.pop_back();
  while (!u.RawPath.empty() && u.RawPath.back() == '/') u.RawPath.pop_back();
  return u;
}

}  // namespace utils
