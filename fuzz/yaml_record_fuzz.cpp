// The YAML record reader, over the certificate discovery record that callers read
// back: any text gives a record or an error, and what it accepts writes back and
// reads again to the same text; the JSON form of what it read reads back too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pki/discovery.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto d = pki::DiscoveryFromYAML(text);
  if (!d) return 0;
  const std::string once = pki::ToYAML(*d);
  auto again = pki::DiscoveryFromYAML(once);
  if (!again) std::abort();
  if (pki::ToYAML(*again) != once) std::abort();
  if (!pki::DiscoveryFromJSON(pki::ToJSON(*d))) std::abort();
  return 0;
}
