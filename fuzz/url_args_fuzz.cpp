// Feeds arbitrary host text, user name and password to the manager address builder.
// It must never crash; whatever it accepts carries the credentials, gets a SOAP
// path, and (for a host given with an authority) renders to an address that
// parses back to the same host and credentials.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "utils/utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // Three fields separated by NUL bytes.
  auto a = in.find('\0');
  auto b = a == std::string_view::npos ? a : in.find('\0', a + 1);
  std::string_view host = in.substr(0, a);
  std::string_view user = a == std::string_view::npos ? "u" : in.substr(a + 1, b - a - 1);
  std::string_view pass = b == std::string_view::npos ? "p" : in.substr(b + 1);

  auto u = utils::NewURLFromArgs(host, user, pass);
  if (!u) return 0;
  if (!u->User || u->User->Username.empty() || u->User->Password.empty()) std::abort();
  if (!utils::WithSDKPath(*u).Path.ends_with("/sdk")) std::abort();
  std::string rendered = u->String();
  // A host that came from an authority was validated by the parser, so its
  // rendering must parse back to the same host and credentials. (A host taken
  // from a bare path such as "a b" is not validated and need not round-trip, and
  // an IPv6 zone accepts raw bytes that it refuses in escaped form.)
  auto first = utils::ParseURI(utils::CheckArgString("", host).first);
  if (!first || first->Host.empty() || first->Host.find('%') != std::string::npos) return 0;
  auto again = utils::ParseURI(rendered);
  if (!again || !again->User) std::abort();
  if (again->Host != u->Host || again->User->Username != u->User->Username ||
      again->User->Password != u->User->Password) {
    std::abort();
  }
  return 0;
}
