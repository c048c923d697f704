#include "utils/utils.h"

#include <cstdio>
#include <cstdlib>

#include "base/format.h"

namespace utils {

namespace {

// Decodes the UTF-8 sequence at s[i]; returns the code point and its length, or
// -1 for an invalid byte (which is never white space).
std::pair<int, std::size_t> DecodeAt(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return {c, 1};
  std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (len == 0 || len > 4 || i + len > s.size()) return {-1, 1};
  int cp = c & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return {-1, 1};
    cp = cp << 6 | (b(i + k) & 0x3F);
  }
  static constexpr int kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {-1, 1};
  return {cp, len};
}

bool IsUnicodeSpace(int cp) {
  switch (cp) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view TrimUnicodeSpace(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    auto [cp, len] = DecodeAt(s, start);
    if (!IsUnicodeSpace(cp)) break;
    start += len;
  }
  s.remove_prefix(start);
  // From the end: find the last rune that is not a space by walking forward,
  // since UTF-8 cannot be decoded backwards without knowing where runes start.
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    auto [cp, len] = DecodeAt(s, i);
    i += len;
    if (!IsUnicodeSpace(cp)) end = i;
  }
  return s.substr(0, end);
}

}  // namespace

std::pair<std::string, base::Error> CheckArgString(std::string_view name, std::string_view value) {
  std::string trimmed(TrimUnicodeSpace(value));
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
  u.RawPath.clear();
  return u;
}

void ExitWithMessage(std::string_view message, int status) {
  std::FILE* out = status == 0 ? stdout : stderr;
  std::fflush(stdout);
  std::fwrite(message.data(), 1, message.size(), out);
  std::fflush(out);
  std::exit(status);
}

}  // namespace utils
