// The cookie jar: the parts of RFC 6265 a client of a few known servers needs
// (host-only and domain cookies, path matching, Secure, Expires and Max-Age).
// There is no public suffix list: a server may only set cookies for its own host or
// a parent domain of it, and an IP address host only for itself.
#include <strings.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "utils/http/client.h"
#include "utils/http/url_parts.h"

namespace utils::http {
namespace {

using Clock = std::chrono::system_clock;

// Strips only spaces and tabs from both ends; the views returned point into the caller's string.
std::string_view TrimView(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool IEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Instants beyond what the clock holds (an Expires in the year 6820, a Max-Age of
// centuries) become the clock's last or first instant instead of overflowing it.
// `from` is the epoch or now.
Clock::time_point AfterSeconds(Clock::time_point from, long long seconds) {
  using std::chrono::duration_cast;
  // limit is the clock's whole range in seconds and from_s the start's offset, so seconds past
  // limit - from_s would overflow from + seconds; clamping to max or min keeps every result
  // ordered against now.
  const long long limit = duration_cast<std::chrono::seconds>(Clock::duration::max()).count();
  const long long from_s = duration_cast<std::chrono::seconds>(from.time_since_epoch()).count();
  if (seconds >= limit - from_s) return Clock::time_point::max();
  if (seconds <= -limit - from_s) return Clock::time_point::min();
  return from + std::chrono::seconds(seconds);
}

// Expires uses the HTTP date forms "Mon, 02 Jan 2006 15:04:05 GMT" and the older
// "Monday, 02-Jan-06 15:04:05 GMT".
std::optional<Clock::time_point> ParseHTTPDate(std::string_view text) {
  std::string s(TrimView(text));
  // Tries each form in turn and takes the first that parses with nothing but GMT, UTC or blanks
  // left after it; anything else yields nullopt.
  for (const char* fmt : {"%a, %d %b %Y %H:%M:%S", "%a, %d-%b-%Y %H:%M:%S", "%A, %d-%b-%y %H:%M:%S",
                          "%a %b %d %H:%M:%S %Y"}) {
    struct tm tm {};
    const char* end = strptime(s.c_str(), fmt, &tm);
    if (end == nullptr) continue;
    std::string_view rest = TrimView(end);
    if (!rest.empty() && rest != "GMT" && rest != "UTC") continue;
    // timegm reads the fields as UTC, so the result is seconds since the epoch and is added to the
    // epoch by AfterSeconds.
    time_t t = timegm(&tm);
    if (t == static_cast<time_t>(-1)) continue;
    return AfterSeconds(Clock::time_point(), static_cast<long long>(t));
  }
  return std::nullopt;
}

// The request path up to its last slash: "/a/b/c" gives "/a/b", "/a" gives "/", and an empty or
// relative path gives "/".
std::string DefaultPath(const std::string& request_path) {
  if (request_path.empty() || request_path.front() != '/') return "/";
  auto last = request_path.rfind('/');
  return last == 0 ? "/" : request_path.substr(0, last);
}

// Cookie path "/a" matches "/a" and "/a/b" but not "/ab"; "/a/" matches "/a/b". Stored paths
// always begin with '/', so back() has a character to read, and a request path that differs yet
// starts with it is longer, so the index is in range.
bool PathMatch(const std::string& request_path, const std::string& cookie_path) {
  if (request_path == cookie_path) return true;
  if (!request_path.starts_with(cookie_path)) return false;
  return cookie_path.back() == '/' || request_path[cookie_path.size()] == '/';
}

// A domain cookie for "example.com" matches "example.com" and "x.example.com" but not
// "badexample.com"; a host-only cookie needs the exact host.
bool DomainMatch(const CookieJar::Cookie& c, const std::string& host) {
  if (c.host_only) return host == c.domain;
  return host == c.domain || (host.size() > c.domain.size() && host.ends_with(c.domain) &&
                              host[host.size() - c.domain.size() - 1] == '.');
}

struct Entry {
  CookieJar::Cookie cookie;
  std::uint64_t seq = 0;  // creation order, for the sending order
};

}  // namespace

struct CookieJar::Impl {
  mutable std::mutex mu;
  std::vector<Entry> entries;
  std::uint64_t next_seq = 0;

  // Cookies are the same when name, domain and path all agree. remove_only erases that cookie and
  // stores nothing; otherwise a match is overwritten in place and a new cookie gets the next
  // sequence number.
  void Store(Cookie c, bool remove_only) {
    auto same = [&](const Entry& e) {
      return e.cookie.name == c.name && e.cookie.domain == c.domain && e.cookie.path == c.path;
    };
    auto it = std::find_if(entries.begin(), entries.end(), same);
    if (remove_only) {
      if (it != entries.end()) entries.erase(it);
      return;
    }
    if (it != entries.end()) {
      it->cookie = std::move(c);  // a replaced cookie keeps its place in the order
      return;
    }
    entries.push_back({std::move(c), next_seq++});
  }

  void DropExpired(Clock::time_point now) {
    // Cookies without an expiry are session cookies and stay until replaced or removed.
    std::erase_if(entries, [&](const Entry& e) { return e.cookie.expires && *e.cookie.expires <= now; });
  }
};

CookieJar::CookieJar() : impl_(std::make_shared<Impl>()) {}

void CookieJar::SetCookies(std::string_view url, const std::vector<std::string>& set_cookie_values) {
  auto parts = internal::SplitURL(url);
  // An unparsable URL or one without a host stores nothing and reports nothing.
  if (!parts || parts->host.empty()) return;
  const auto now = Clock::now();
  std::lock_guard lock(impl_->mu);
  for (const std::string& line : set_cookie_values) {
    std::string_view rest = line;
    auto semi = rest.find(';');
    std::string_view pair = TrimView(rest.substr(0, semi));
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    auto eq = pair.find('=');
    // A first pair with no '=' makes the whole Set-Cookie value be skipped.
    if (eq == std::string_view::npos) continue;
    Cookie c;
    c.name = std::string(TrimView(pair.substr(0, eq)));
    c.value = std::string(TrimView(pair.substr(eq + 1)));
    if (c.name.empty() || c.name.find_first_of(" \t\"(),/:;<=>?@[\\]{}") != std::string::npos) continue;

    std::optional<std::string> domain_attr;
    std::optional<long long> max_age;
    std::optional<Clock::time_point> expires_attr;
    std::string path_attr;
    bool bad = false;
    // Attributes are read left to right, so a repeated one takes its last value; unknown
    // attributes are ignored.
    while (!rest.empty()) {
      semi = rest.find(';');
      std::string_view attr = TrimView(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      auto aeq = attr.find('=');
      std::string_view key = TrimView(attr.substr(0, aeq));
      std::string_view val = aeq == std::string_view::npos ? std::string_view() : TrimView(attr.substr(aeq + 1));
      if (IEquals(key, "domain")) {
        domain_attr = Lower(val);
      } else if (IEquals(key, "path")) {
        path_attr = std::string(val);
      } else if (IEquals(key, "secure")) {
        c.secure = true;
      } else if (IEquals(key, "httponly")) {
        c.http_only = true;
      } else if (IEquals(key, "max-age")) {
        std::string v(val);
        char* end = nullptr;
        long long n = std::strtoll(v.c_str(), &end, 10);
        // This continue skips only the Max-Age attribute, not the cookie.
        if (v.empty() || *end != '\0') continue;  // an unreadable Max-Age is ignored
        max_age = n;
      } else if (IEquals(key, "expires")) {
        // An unreadable Expires resets expires_attr to nullopt, wiping an earlier Expires.
        expires_attr = ParseHTTPDate(val);
      }
    }

    // Domain: absent -> host-only; otherwise it must be the host or a parent of it.
    if (domain_attr && !domain_attr->empty()) {
      std::string d = *domain_attr;
      // ".example.com" is treated as "example.com"; a value still empty or starting or ending with
      // a dot afterwards rejects the cookie.
      if (d.front() == '.') d.erase(0, 1);
      if (d.empty() || d.front() == '.' || d.back() == '.') bad = true;
      if (parts->host_is_ip) {
        // An IP host may only name itself, and the cookie stays host-only.
        if (d != parts->host) bad = true;
        c.host_only = true;
      } else if (!bad && d != parts->host &&
                 !(parts->host.ends_with("." + d))) {
        bad = true;
      } else {
        // A bare top-level name ("com") would reach every host under it.
        if (d.find('.') == std::string::npos && d != parts->host) bad = true;
        // A Domain equal to the host still makes a domain cookie, so it also reaches subdomains of
        // the host.
        c.host_only = false;
      }
      c.domain = bad ? std::string() : d;
    } else {
      c.host_only = true;
      c.domain = parts->host;
    }
    if (bad) continue;

    // A Path that does not begin with '/' falls back to the default path of the request.
    c.path = (!path_attr.empty() && path_attr.front() == '/') ? path_attr : DefaultPath(parts->path);

    bool remove = false;
    // Max-Age wins over Expires; zero, a negative count or an Expires already past deletes any
    // stored cookie with the same name, domain and path.
    if (max_age) {
      if (*max_age <= 0) {
        remove = true;
      } else {
        c.expires = AfterSeconds(now, *max_age);
      }
    } else if (expires_attr) {
      if (*expires_attr <= now) {
        remove = true;
      } else {
        c.expires = expires_attr;
      }
    }
    impl_->Store(std::move(c), remove);
  }
}

std::vector<CookieJar::Cookie> CookieJar::CookiesFor(std::string_view url) const {
  auto parts = internal::SplitURL(url);
  if (!parts || parts->host.empty()) return {};
  // Secure cookies go only to https URLs.
  const bool https = parts->scheme == "https";
  std::vector<const Entry*> picked;
  std::lock_guard lock(impl_->mu);
  // Expired cookies are erased here rather than when they lapse; the const method can do this
  // because the state lives behind impl_.
  impl_->DropExpired(Clock::now());
  for (const Entry& e : impl_->entries) {
    if (e.cookie.secure && !https) continue;
    if (!DomainMatch(e.cookie, parts->host) || !PathMatch(parts->path, e.cookie.path)) continue;
    picked.push_back(&e);
  }
  // Longer paths first, then older cookies first.
  std::stable_sort(picked.begin(), picked.end(), [](const Entry* a, const Entry* b) {
    if (a->cookie.path.size() != b->cookie.path.size()) return a->cookie.path.size() > b->cookie.path.size();
    return a->seq < b->seq;
  });
  std::vector<Cookie> out;
  out.reserve(picked.size());
  // Copies are returned, so callers hold nothing that the lock protects.
  for (const Entry* e : picked) out.push_back(e->cookie);
  return out;
}

// Names and values are joined as stored, with no quoting, in CookiesFor's order.
std::string CookieJar::CookieHeader(std::string_view url) const {
  std::string out;
  for (const Cookie& c : CookiesFor(url)) {
    if (!out.empty()) out += "; ";
    out += c.name;
    out += '=';
    out += c.value;
  }
  return out;
}

void CookieJar::Add(const std::vector<Cookie>& cookies) {
  std::lock_guard lock(impl_->mu);
  for (const Cookie& c : cookies) {
    // A cookie without a name or domain is dropped, and a missing or relative path becomes "/";
    // expiry is not checked here, so an already expired cookie lasts until the next CookiesFor.
    if (c.name.empty() || c.domain.empty()) continue;
    Cookie copy = c;
    if (copy.path.empty() || copy.path.front() != '/') copy.path = "/";
    impl_->Store(std::move(copy), false);
  }
}

}  // namespace utils::http
