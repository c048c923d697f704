/*
 * Parses URI references into URL fields and renders them back, applying percent-encoding rules
 * chosen per component. ParseURI cuts off the fragment, and ParseRequestURI rejects relative
 * forms. Both go through ParseImpl, which peels off the scheme, then the query, then either an
 * opaque part or a "//authority", and decodes what remains as the path. Unescape validates and
 * decodes each component under a Mode, and rendering re-encodes it with Escape under the same
 * Mode. RawPath and RawFragment keep the parsed encoding only when Escape would not reproduce it,
 * and they are used only while they still decode to the current Path or Fragment.
 */
#include "utils/url.h"

#include <algorithm>
#include <cctype>

namespace utils {

namespace {

// Selects the component whose rules ShouldEscape and Unescape apply; kZone is the IPv6 zone that
// follows "%25" inside a bracketed host.
enum class Mode { kPath, kPathSegment, kHost, kZone, kUserPassword, kQueryComponent, kFragment };

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Callers check IsHex first; any byte that is not a digit or a lowercase a-f is treated as an
// uppercase letter.
int Unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool IsAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Which bytes a component must percent-encode; the host rules allow the
// sub-delimiters plus ":" and "[]" because Host carries the port and IPv6 brackets.
bool ShouldEscape(unsigned char c, Mode mode) {
  // ASCII letters and digits pass unescaped in every mode.
  if (IsAlnum(c)) return false;
  if (mode == Mode::kHost || mode == Mode::kZone) {
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
      case ',': case ';': case '=': case ':': case '[': case ']': case '<': case '>': case '"':
        return false;
      default: break;
    }
  }
  // Unreserved marks pass in every mode, but the reserved set depends on the component: '/' passes
  // in kPath yet is escaped in kPathSegment, and every reserved byte is escaped in
  // kQueryComponent.
  switch (c) {
    case '-': case '_': case '.': case '~':
      return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?': case '@':
      switch (mode) {
        case Mode::kPath: return c == '?';
        case Mode::kPathSegment: return c == '/' || c == ';' || c == ',' || c == '?';
        case Mode::kUserPassword: return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::kQueryComponent: return true;
        case Mode::kFragment: return false;
        default: break;
      }
      break;
    default: break;
  }
  // Fragments also keep these four sub-delimiters literal.
  if (mode == Mode::kFragment) {
    switch (c) {
      case '!': case '(': case ')': case '*': return false;
      default: break;
    }
  }
  // Any byte not let through above is escaped, including space, '%' and every byte from 0x80.
  return true;
}

// Copies bytes that ShouldEscape lets through and turns the rest into "%XX" with uppercase hex,
// except a space in a query component, which becomes '+'. Example: 0xE9 gives c >> 4 = 14 and c &
// 15 = 9, so "%E9"; a space in a path gives "%20".
std::string Escape(std::string_view s, Mode mode) {
  static constexpr char kUpperHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (!ShouldEscape(c, mode)) {
      out += ch;
    } else if (c == ' ' && mode == Mode::kQueryComponent) {
      out += '+';
    } else {
      out += '%';
      out += kUpperHex[c >> 4];
      out += kUpperHex[c & 15];
    }
  }
  return out;
}

base::Error Plain(std::string msg) { return base::Error(std::move(msg)); }

// The quoted text can be shorter than three bytes when the escape is cut off at the end of the
// input; the error carries kind kEscapeError, which IsEscapeError tests.
base::Error EscapeError(std::string_view s) {
  std::string m = "invalid URL escape ";
  base::AppendQuoted(m, s);
  return base::Error(m, std::string(kEscapeError));
}

base::Result<std::string> Unescape(std::string_view s, Mode mode) {
  // The first pass only validates, so the decoding pass can read two hex digits after every '%'
  // without bounds checks, and nothing is built for rejected input.
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      // Example: a trailing "%4" gives i + 2 == size, so the error quotes "%4".
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
        return EscapeError(s.substr(i, 3));
      }
      // A host may only percent-encode bytes beyond ASCII, apart from the "%25"
      // that introduces an IPv6 zone.
      if (mode == Mode::kHost && Unhex(s[i + 1]) < 8 && s.substr(i, 3) != "%25") {
        return EscapeError(s.substr(i, 3));
      }
      if (mode == Mode::kZone) {
        // Inside a zone, the decoded byte is accepted only if it is a space or a byte a host may
        // carry literally; "%25" itself is always allowed.
        auto v = static_cast<unsigned char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2]));
        if (s.substr(i, 3) != "%25" && v != ' ' && ShouldEscape(v, Mode::kHost)) {
          return EscapeError(s.substr(i, 3));
        }
      }
      i += 3;
      continue;
    }
    // Literal ASCII bytes that a host may not hold fail with kInvalidHostError, while bytes from
    // 0x80 pass through as they are.
    if ((mode == Mode::kHost || mode == Mode::kZone) && c < 0x80 && ShouldEscape(c, mode)) {
      std::string m = "invalid character ";
      base::AppendQuoted(m, s.substr(i, 1));
      m += " in host name";
      return base::Error(m, std::string(kInvalidHostError));
    }
    ++i;
  }
  std::string out;
  out.reserve(s.size());
  // Decoding turns "%XX" into one byte, and turns '+' into a space only in a query component, so a
  // '+' in a path stays '+'.
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '%') {
      out += static_cast<char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2]));
      i += 3;
    } else if (s[i] == '+' && mode == Mode::kQueryComponent) {
      out += ' ';
      ++i;
    } else {
      out += s[i++];
    }
  }
  return out;
}

// True when s is an acceptable encoded form for mode (used to keep RawPath).
bool ValidEncoded(std::string_view s, Mode mode) {
  // Sub-delimiters, brackets and '%' are accepted without checks, and every other byte must be one
  // that Escape would leave alone; EscapedPath still decodes the text afterwards to confirm it.
  for (char ch : s) {
    switch (ch) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
      case ',': case ';': case '=': case ':': case '@': case '[': case ']': case '%':
        break;
      default:
        if (ShouldEscape(static_cast<unsigned char>(ch), mode)) return false;
    }
  }
  return true;
}

// An empty text is valid, and so is a bare ":", because all_of over an empty range is true; ":8a"
// fails.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  return std::all_of(port.begin() + 1, port.end(), [](char b) { return b >= '0' && b <= '9'; });
}

// Only unreserved characters, sub-delimiters, ':', '%' and '@' are allowed; any other byte,
// non-ASCII included, rejects the userinfo before decoding.
bool ValidUserinfo(std::string_view s) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (IsAlnum(c)) continue;
    switch (c) {
      case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&': case '\'':
      case '(': case ')': case '*': case '+': case ',': case ';': case '=': case '%': case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

std::string QuotedPort(std::string_view colon_port) {
  std::string m = "invalid port ";
  base::AppendQuoted(m, colon_port);
  return m + " after host";
}

// A bracketed host takes its port after the last ']', and a "%25" zone inside the brackets decodes
// under kZone. Example: for "[fe80::1%25en0]:8080", zone = 8 and i = 14, so "[fe80::1", "%25en0"
// and "]:8080" decode to "[fe80::1%en0]:8080".
base::Result<std::string> ParseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    auto i = host.rfind(']');
    if (i == std::string_view::npos) return Plain("missing ']' in host");
    auto colon_port = host.substr(i + 1);
    if (!ValidOptionalPort(colon_port)) return Plain(QuotedPort(colon_port));
    auto zone = host.substr(0, i).find("%25");
    if (zone != std::string_view::npos) {
      auto h1 = Unescape(host.substr(0, zone), Mode::kHost);
      if (!h1) return h1.error();
      auto h2 = Unescape(host.substr(zone, i - zone), Mode::kZone);
      if (!h2) return h2.error();
      auto h3 = Unescape(host.substr(i), Mode::kHost);
      if (!h3) return h3.error();
      return *h1 + *h2 + *h3;
    }
  } else if (auto i = host.rfind(':'); i != std::string_view::npos) {
    auto colon_port = host.substr(i);
    if (!ValidOptionalPort(colon_port)) return Plain(QuotedPort(colon_port));
  }
  return Unescape(host, Mode::kHost);
}

// The last '@' splits userinfo from host, so any earlier '@' stays in the user part; the host is
// checked first, so a bad host is reported even when the userinfo is also bad.
base::Error ParseAuthority(std::string_view authority, URL& u) {
  auto at = authority.rfind('@');
  auto host = ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host) return host.error();
  u.Host = *host;
  if (at == std::string_view::npos) return {};
  auto info = authority.substr(0, at);
  if (!ValidUserinfo(info)) return Plain("net/url: invalid userinfo");
  Userinfo user;
  // The split is at the first ':', so the password may itself contain ':'; "u:@h" sets PasswordSet
  // with an empty password.
  auto colon = info.find(':');
  auto name = Unescape(info.substr(0, colon), Mode::kUserPassword);
  if (!name) return name.error();
  user.Username = *name;
  if (colon != std::string_view::npos) {
    auto pass = Unescape(info.substr(colon + 1), Mode::kUserPassword);
    if (!pass) return pass.error();
    user.Password = *pass;
    user.PasswordSet = true;
  }
  u.User = std::move(user);
  return {};
}

// Splits a leading "scheme:"; a first character that cannot start a scheme means
// there is none, and a leading ':' is an error.
base::Error GetScheme(std::string_view raw, std::string& scheme, std::string_view& rest) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return Plain("missing protocol scheme");
      scheme.assign(raw.substr(0, i));
      rest = raw.substr(i + 1);
      return {};
    }
    break;
  }
  // Reached when no ':' ends a valid scheme, so the whole text is the rest.
  rest = raw;
  return {};
}

base::Error SetPath(URL& u, std::string_view p) {
  auto path = Unescape(p, Mode::kPath);
  if (!path) return path.error();
  u.Path = *path;
  // Example: "/a%2Fb" decodes to "/a/b", which escapes back to "/a/b", so RawPath keeps "/a%2Fb";
  // "/a%20b" round-trips, so RawPath stays empty.
  u.RawPath = Escape(u.Path, Mode::kPath) == p ? "" : std::string(p);
  return {};
}

base::Error SetFragment(URL& u, std::string_view f) {
  auto frag = Unescape(f, Mode::kFragment);
  if (!frag) return frag.error();
  u.Fragment = *frag;
  u.RawFragment = Escape(u.Fragment, Mode::kFragment) == f ? "" : std::string(f);
  return {};
}

base::Result<URL> ParseImpl(std::string_view raw, bool via_request) {
  // Control bytes and DEL are rejected before anything else, including the empty and "*" cases.
  if (std::any_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < ' ' || c == 0x7f; })) {
    return Plain("net/url: invalid control character in URL");
  }
  if (raw.empty() && via_request) return Plain("empty url");
  URL u;
  // "*" becomes the path without any scheme or escaping checks.
  if (raw == "*") {
    u.Path = "*";
    return u;
  }
  std::string_view rest;
  if (auto err = GetScheme(raw, u.Scheme, rest)) return err;
  std::transform(u.Scheme.begin(), u.Scheme.end(), u.Scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });

  // A single trailing '?' sets ForceQuery; otherwise everything after the first '?' becomes
  // RawQuery, still encoded. Because this happens before the path checks, "mailto:x?y" gives
  // Opaque "x" and RawQuery "y".
  if (!rest.empty() && rest.back() == '?' && std::count(rest.begin(), rest.end(), '?') == 1) {
    u.ForceQuery = true;
    rest.remove_suffix(1);
  } else if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.RawQuery.assign(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (rest.empty() || rest[0] != '/') {
    if (!u.Scheme.empty()) {
      // A rootless path after a scheme is opaque ("mailto:x", "mgr:443").
      u.Opaque.assign(rest);
      return u;
    }
    // A request target with neither a scheme nor a leading '/' fails, such as "file.iso".
    if (via_request) return Plain("invalid URI for request");
    // A colon in the first segment of a relative reference would read as a scheme.
    auto segment = rest.substr(0, rest.find('/'));
    if (segment.find(':') != std::string_view::npos) {
      return Plain("first path segment in URL cannot contain colon");
    }
  }

  bool starts2 = rest.starts_with("//");
  // The authority is parsed when there is a scheme, or, for a non-request reference, when the text
  // starts with exactly two slashes; a request target "//x" without a scheme stays a path.
  if ((!u.Scheme.empty() || (!via_request && !rest.starts_with("///"))) && starts2) {
    std::string_view authority = rest.substr(2);
    rest = {};
    // The authority ends at the first '/', and rest keeps that '/' as the start of the path.
    if (auto i = authority.find('/'); i != std::string_view::npos) {
      rest = authority.substr(i);
      authority = authority.substr(0, i);
    }
    if (auto err = ParseAuthority(authority, u)) return err;
  } else if (!u.Scheme.empty() && rest.starts_with("/")) {
    // Records "scheme:/path" so that String does not insert "//".
    u.OmitHost = true;
  }
  if (auto err = SetPath(u, rest)) return err;
  return u;
}

// Builds the message `parse "raw": reason` with kind kURLParseError and keeps inner as the cause,
// so its own kind can still be tested.
base::Error Wrap(std::string_view raw, const base::Error& inner) {
  std::string m = "parse ";
  base::AppendQuoted(m, raw);
  m += ": " + inner.message();
  return base::Error(m, std::string(kURLParseError)).WithCause(inner);
}

std::pair<std::string, std::string> SplitHostPort(std::string_view host_port) {
  std::string_view host = host_port, port;
  // The port is split off only when the text after the last ':' is a valid port. Examples:
  // "[::1]:80" gives ("::1", "80"); "[::1]" ends in ":1]", which is not a port, so it gives
  // ("::1", ""); "h:" gives ("h", "").
  if (auto colon = host.rfind(':'); colon != std::string_view::npos && ValidOptionalPort(host.substr(colon))) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return {std::string(host), std::string(port)};
}

}  // namespace

base::Result<URL> ParseURI(std::string_view raw) {
  // The cut at the first '#' comes before parsing, so a '#' never reaches the path or query. Parse
  // errors quote only the head, while fragment errors quote the whole text.
  auto hash = raw.find('#');
  std::string_view head = raw.substr(0, hash);
  auto u = ParseImpl(head, false);
  if (!u) return Wrap(head, u.error());
  // An empty fragment after '#' is dropped.
  if (hash == std::string_view::npos || hash + 1 == raw.size()) return u;
  if (auto err = SetFragment(*u, raw.substr(hash + 1))) return Wrap(raw, err);
  return u;
}

base::Result<URL> ParseRequestURI(std::string_view raw) {
  auto u = ParseImpl(raw, true);
  if (!u) return Wrap(raw, u.error());
  return u;
}

std::string PathEscape(std::string_view s) { return Escape(s, Mode::kPathSegment); }
std::string QueryEscape(std::string_view s) { return Escape(s, Mode::kQueryComponent); }

std::string URL::EscapedPath() const {
  // RawPath is used only while it is well formed and still decodes to Path, so assigning a new
  // Path falls back to escaping.
  if (!RawPath.empty() && ValidEncoded(RawPath, Mode::kPath)) {
    auto p = Unescape(RawPath, Mode::kPath);
    if (p && *p == Path) return RawPath;
  }
  // Without this check, Escape would turn '*' into "%2A" in kPath.
  if (Path == "*") return "*";
  return Escape(Path, Mode::kPath);
}

std::string URL::EscapedFragment() const {
  if (!RawFragment.empty() && ValidEncoded(RawFragment, Mode::kFragment)) {
    auto f = Unescape(RawFragment, Mode::kFragment);
    if (f && *f == Fragment) return RawFragment;
  }
  return Escape(Fragment, Mode::kFragment);
}

std::string URL::String() const {
  std::string buf;
  if (!Scheme.empty()) buf += Scheme + ":";
  if (!Opaque.empty()) {
    buf += Opaque;
  } else {
    if (!Scheme.empty() || !Host.empty() || User) {
      // The "//" part is skipped for OmitHost with no host and no user, which gives
      // "scheme:/path".
      if (!(OmitHost && Host.empty() && !User)) {
        // With a scheme but no host, path or user, no "//" is written, so the output is "http:".
        if (!Host.empty() || !Path.empty() || User) buf += "//";
        if (User) {
          buf += Escape(User->Username, Mode::kUserPassword);
          if (User->PasswordSet) buf += ":" + Escape(User->Password, Mode::kUserPassword);
          buf += '@';
        }
        if (!Host.empty()) buf += Escape(Host, Mode::kHost);
      }
    }
    std::string path = EscapedPath();
    // A relative path after a host gets a '/' so it does not merge into the host: Host "h" with
    // Path "a" gives "//h/a".
    if (!path.empty() && path[0] != '/' && !Host.empty()) buf += '/';
    if (buf.empty()) {
      // "./" keeps a first segment with a colon from reading as a scheme.
      auto segment = std::string_view(path).substr(0, path.find('/'));
      if (segment.find(':') != std::string_view::npos) buf += "./";
    }
    buf += path;
  }
  // RawQuery is appended exactly as stored, with no escaping.
  if (ForceQuery || !RawQuery.empty()) buf += "?" + RawQuery;
  if (!Fragment.empty()) buf += "#" + EscapedFragment();
  return buf;
}

std::string URL::Redacted() const {
  if (!User || !User->PasswordSet) return String();
  // The password is changed on a copy, so this URL keeps its own password.
  URL copy = *this;
  copy.User->Password = "xxxxx";
  return copy.String();
}

std::string URL::Hostname() const { return SplitHostPort(Host).first; }
std::string URL::Port() const { return SplitHostPort(Host).second; }

std::string URL::RequestURI() const {
  std::string result = Opaque;
  if (result.empty()) {
    result = EscapedPath();
    if (result.empty()) result = "/";
  } else if (result.starts_with("//")) {
    result = Scheme + ":" + result;
  }
  if (ForceQuery || !RawQuery.empty()) result += "?" + RawQuery;
  return result;
}

}  // namespace utils
