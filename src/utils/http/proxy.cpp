#include "utils/http/proxy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/format.h"
#include "utils/http/url_parts.h"

namespace utils::http {
namespace {

// An address in 16-byte form; IPv4 addresses are stored IPv4-mapped so that
// 127.0.0.1 and ::ffff:127.0.0.1 compare equal.
struct IP {
  std::array<unsigned char, 16> b{};
  bool v4 = false;
};

std::optional<IP> ParseIP(const std::string& s) {
  IP ip;
  unsigned char v4[4];
  if (inet_pton(AF_INET, s.c_str(), v4) == 1) {
    ip.b[10] = ip.b[11] = 0xff;
    std::memcpy(ip.b.data() + 12, v4, 4);
    ip.v4 = true;
    return ip;
  }
  if (inet_pton(AF_INET6, s.c_str(), ip.b.data()) == 1) {
    static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    ip.v4 = std::memcmp(ip.b.data(), kMapped, 12) == 0;
    return ip;
  }
  return std::nullopt;
}

bool IsLoopback(const IP& ip) {
  if (ip.v4) return ip.b[12] == 127;
  static constexpr std::array<unsigned char, 16> kOne = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return ip.b == kOne;
}

struct CIDR {
  IP net;
  int bits = 0;  // prefix length counted over the 16-byte form
  bool Contains(const IP& ip) const {
    if (net.v4 != ip.v4) return false;
    for (int i = 0; i < bits; ++i) {
      int byte = i / 8, bit = 7 - i % 8;
      if (((net.b[byte] >> bit) & 1) != ((ip.b[byte] >> bit) & 1)) return false;
    }
    return true;
  }
};

std::optional<CIDR> ParseCIDR(const std::string& s) {
  auto slash = s.find('/');
  if (slash == std::string::npos) return std::nullopt;
  auto ip = ParseIP(s.substr(0, slash));
  std::string len = s.substr(slash + 1);
  if (!ip || len.empty() || len.size() > 3 || !std::all_of(len.begin(), len.end(), ::isdigit)) return std::nullopt;
  int n = std::atoi(len.c_str());
  if (n > (ip->v4 ? 32 : 128)) return std::nullopt;
  return CIDR{*ip, ip->v4 ? n + 96 : n};
}

std::string Env(const EnvLookup& getenv, std::string_view name) {
  if (getenv) return getenv(name).value_or("");
  const char* v = std::getenv(std::string(name).c_str());
  return v ? v : "";
}

std::string EnvAny(const EnvLookup& getenv, std::string_view upper, std::string_view lower) {
  std::string v = Env(getenv, upper);
  return v.empty() ? Env(getenv, lower) : v;
}

std::string Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// Splits "host:port" / "[v6]:port"; false when there is no port part.
bool SplitHostPort(const std::string& s, std::string& host, std::string& port) {
  if (!s.empty() && s.front() == '[') {
    auto close = s.find(']');
    if (close == std::string::npos || close + 1 >= s.size() || s[close + 1] != ':') return false;
    host = s.substr(1, close - 1);
    port = s.substr(close + 2);
    return true;
  }
  auto colon = s.find(':');
  if (colon == std::string::npos || s.find(':', colon + 1) != std::string::npos) return false;
  host = s.substr(0, colon);
  port = s.substr(colon + 1);
  return true;
}

// True when NO_PROXY exempts host:port.
bool Exempt(const std::string& no_proxy, const std::string& host, const std::string& port) {
  auto ip = ParseIP(host);
  std::size_t start = 0;
  while (start <= no_proxy.size()) {
    auto comma = no_proxy.find(',', start);
    std::string entry = Trim(std::string_view(no_proxy).substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    start = comma == std::string::npos ? no_proxy.size() + 1 : comma + 1;
    std::transform(entry.begin(), entry.end(), entry.begin(), [](unsigned char c) { return std::tolower(c); });
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (auto cidr = ParseCIDR(entry)) {
      if (ip && cidr->Contains(*ip)) return true;
      continue;
    }
    std::string phost, pport;
    if (SplitHostPort(entry, phost, pport)) {
      if (phost.empty()) continue;
    } else {
      phost = entry;
      if (phost.size() >= 2 && phost.front() == '[' && phost.back() == ']') phost = phost.substr(1, phost.size() - 2);
    }
    bool port_ok = pport.empty() || pport == port;
    if (auto pip = ParseIP(phost)) {
      if (ip && pip->b == ip->b && port_ok) return true;
      continue;
    }
    if (phost.starts_with("*.")) phost.erase(0, 1);
    bool match_host = phost.front() != '.';
    if (match_host) phost.insert(phost.begin(), '.');
    if ((host.ends_with(phost) || (match_host && host == phost.substr(1))) && port_ok) return true;
  }
  return false;
}

}  // namespace

base::Result<std::string> ProxyForURL(std::string_view url, const EnvLookup& getenv) {
  auto parts = internal::SplitURL(url);
  if (!parts) return parts.error();
  std::string proxy;
  if (parts->scheme == "https") {
    proxy = EnvAny(getenv, "HTTPS_PROXY", "https_proxy");
  } else if (parts->scheme == "http") {
    if (Env(getenv, "REQUEST_METHOD").empty()) proxy = EnvAny(getenv, "HTTP_PROXY", "http_proxy");
  }
  if (proxy.empty()) return std::string();
  if (parts->host == "localhost") return std::string();
  if (auto ip = ParseIP(parts->host); ip && IsLoopback(*ip)) return std::string();
  if (Exempt(EnvAny(getenv, "NO_PROXY", "no_proxy"), parts->host, parts->port)) return std::string();

  std::string candidate = proxy.find("://") == std::string::npos ? "http://" + proxy : proxy;
  auto pp = internal::SplitURL(candidate);
  if (!pp || pp->host.empty()) {
    // The variable may carry the proxy's password: it never goes into a message.
    return base::Errorf("invalid proxy address %q: %v", internal::RedactURL(candidate),
                        pp ? base::Error("missing host") : pp.error());
  }
  return candidate;
}

}  // namespace utils::http
