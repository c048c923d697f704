// The platform URI type: a parsed RFC 3986 URI reference with Go's net/url rules
// and its standard rendering. (The library's own lenient host-text scanner is
// ParseURL in utils/ip.h; this is the strict parser.)
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/format.h"

namespace utils {

struct Userinfo {
  std::string Username;
  std::string Password;
  bool PasswordSet = false;
};

struct URL {
  std::string Scheme;
  std::string Opaque;             // encoded opaque data ("mailto:x" -> "x")
  std::optional<Userinfo> User;   // user name and password, when present
  std::string Host;               // host or host:port
  std::string Path;               // decoded path
  std::string RawQuery;           // encoded query, without '?'
  std::string Fragment;           // decoded fragment
  bool ForceQuery = false;        // a '?' with an empty query
  // Encoded forms kept from parsing when they differ from the default escaping of
  // Path / Fragment ("/a%2Fb"); String() uses them while they still match.
  std::string RawPath;
  std::string RawFragment;
  bool OmitHost = false;          // "scheme:/path": no "//" when the host is empty

  // Standard URI syntax, user information and path escaped as needed.
  std::string String() const;
  // String() with the password replaced by "xxxxx": the form to log.
  std::string Redacted() const;
  // Host without the port (and without brackets for IPv6).
  std::string Hostname() const;
  // The port of Host, or empty.
  std::string Port() const;
  // Path and query as sent on the request line ("/" when the path is empty).
  std::string RequestURI() const;
  // The path as it appears in String(): RawPath when valid, else Path escaped.
  std::string EscapedPath() const;
  std::string EscapedFragment() const;
};

// Kind of every parse error; the message reads like `parse "10.0.0.1:443": first
// path segment in URL cannot contain colon` and the cause carries the bare reason.
inline constexpr std::string_view kURLParseError = "url.Error";
// Kinds of the bare reasons a parse error carries as its cause: a bad "%XX"
// escape, and a character a host name may not hold.
inline constexpr std::string_view kEscapeError = "url.EscapeError";
inline constexpr std::string_view kInvalidHostError = "url.InvalidHostError";
inline bool IsEscapeError(const base::Error& err) { return base::HasKind(err, kEscapeError); }
inline bool IsInvalidHostError(const base::Error& err) { return base::HasKind(err, kInvalidHostError); }

// Parses a URI reference (scheme lower-cased, path and fragment decoded).
base::Result<URL> ParseURI(std::string_view raw);
// Parses an absolute URI or an absolute path (no fragment), as HTTP request
// targets are parsed; "file.iso" fails.
base::Result<URL> ParseRequestURI(std::string_view raw);

// Percent-encodes a path segment / query component the way URL rendering does.
std::string PathEscape(std::string_view s);
std::string QueryEscape(std::string_view s);

}  // namespace utils

// %v prints a URL in its redacted form so a password never reaches a message by
// accident; String() is for the wire.
template <>
struct base::Formatter<utils::URL> {
  static void Format(std::string& out, const utils::URL& u, const FmtSpec& s) {
    fmt_detail::FormatString(out, u.Redacted(), s);
  }
  static std::string TypeName() { return "url.URL"; }
};
