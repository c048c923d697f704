// Host texts come from custom resources and environment variables: the scanner
// must take anything, and every part it yields must be a slice of the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "utils/ip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const utils::HostParts p = utils::ParseURL(text);
  for (const std::string* part : {&p.Scheme, &p.User, &p.Password, &p.Host, &p.Port, &p.Path, &p.Query}) {
    if (part->size() > size || text.find(*part) == std::string_view::npos) std::abort();
  }
  if (!p.Path.empty() && p.Path.front() != '/') std::abort();

  auto u = utils::URLFromHostText(text);
  if (u && (u->Scheme.empty() || u->User.has_value() || !u->RawQuery.empty())) std::abort();
  return 0;
}
