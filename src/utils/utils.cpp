/*
 * Trims and checks argument strings and builds manager addresses from host text and credentials:
 * the text goes through ParseURI, then the path, host, scheme and user are normalized. WithSDKPath
 * appends the SOAP endpoint path to a plain path or to a URL's path.
 */
#include "utils/utils.h"

#include <cstdio>
#include <cstdlib>

#include "base/format.h"
#include "utils/strings.h"

namespace utils {


std::pair<std::string, base::Error> CheckArgString(std::string_view name, std::string_view value) {
  std::string trimmed(unicode::TrimSpace(value));
  if (!trimmed.empty()) return {trimmed, {}};
  if (name.empty()) name = "<unknown arg>";
  return {trimmed, base::Errorf("expected %s as a non-nil string", name)};
}

base::Result<URL> NewURLFromArgs(std::string_view hostname, std::string_view username,
                                 std::string_view password) {
  auto [host, herr] = CheckArgString("hostname", hostname);
  if (herr) return herr;
  auto [user, uerr] = CheckArgString("username", username);
  if (uerr) return uerr;
  auto [pass, perr] = CheckArgString("password", password);
  if (perr) return perr;

  auto parsed = ParseURI(host);
  if (!parsed) return parsed.error();
  URL u = std::move(*parsed);

  // One pass of "//" -> "/" (as a plain replace-all does), then no trailing "/".
  std::string path;
  // This is a single left-to-right pass, so "/a///b/" becomes "/a//b/", and then "/a//b" once the
  // trailing slashes go.
  for (std::size_t i = 0; i < u.Path.size();) {
    if (u.Path.compare(i, 2, "//") == 0) {
      path += '/';
      i += 2;
    } else {
      path += u.Path[i++];
    }
  }
  while (!path.empty() && path.back() == '/') path.pop_back();
  u.Path = path;

  // "mgr" and "mgr/vc" parse as relative paths: their first segment is the host.
  if (u.Host.empty() && !u.Path.empty() && u.Path[0] != '/') {
    auto slash = u.Path.find('/');
    u.Host = u.Path.substr(0, slash);
    u.Path = slash == std::string::npos ? "" : u.Path.substr(slash + 1);
  }
  // Only an empty scheme is replaced; an explicit one such as "http" is kept.
  if (u.Scheme.empty()) u.Scheme = "https";
  u.User = Userinfo{user, pass, true};
  return u;
}

std::string WithSDKPath(std::string_view path) {
  if (path.ends_with("/sdk")) return std::string(path);
  if (path.empty()) return "/sdk";
  if (path.back() == '/') return std::string(path) + "sdk";
  return std::string(path) + "/sdk";
}

URL WithSDKPath(URL u) {
  u.Path = WithSDKPath(u.Path);
  // RawPath is cleared so that rendering escapes the new Path instead of checking the old encoding
  // against it.
  u.RawPath.clear();
  return u;
}

}  // namespace utils
