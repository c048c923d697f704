#include "utils/http/url_parts.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "base/format.h"

namespace utils::http::internal {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::string Part(CURLU* u, CURLUPart what, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, what, &out, flags) != CURLUE_OK || out == nullptr) return {};
  std::string s(out);
  curl_free(out);
  return s;
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace

bool IsIPLiteral(std::string_view text) {
  std::string t(text);
  unsigned char buf[16];
  return inet_pton(AF_INET, t.c_str(), buf) == 1 || inet_pton(AF_INET6, t.c_str(), buf) == 1;
}

base::Result<URLParts> SplitURL(std::string_view url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  std::string text(url);
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    return base::Errorf("parse %q: %s", RedactURL(text), std::string(curl_url_strerror(rc)));
  }
  URLParts p;
  p.scheme = Lower(Part(u.get(), CURLUPART_SCHEME));
  p.host = Lower(Part(u.get(), CURLUPART_HOST));
  if (p.host.size() >= 2 && p.host.front() == '[' && p.host.back() == ']') {
    p.host = p.host.substr(1, p.host.size() - 2);
    // A zone index ("fe80::1%25eth0") is not part of the address proper.
    if (auto pct = p.host.find('%'); pct != std::string::npos) p.host.resize(pct);
  }
  while (!p.host.empty() && p.host.back() == '.') p.host.pop_back();
  p.port = Part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  p.path = Part(u.get(), CURLUPART_PATH);
  if (p.path.empty()) p.path = "/";
  p.host_is_ip = IsIPLiteral(p.host);
  return p;
}

std::string RedactURL(std::string_view url) {
  // scheme://user:password@host... -> scheme://user:xxxxx@host...
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  auto auth_start = scheme_end + 3;
  auto auth_end = url.find_first_of("/?#", auth_start);
  std::string_view authority = url.substr(auth_start, auth_end == std::string_view::npos ? url.npos : auth_end - auth_start);
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  auto colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, auth_start + colon + 1));
  out += "***";
  out += url.substr(auth_start + at);
  return out;
}

}  // namespace utils::http::internal
