// Fuzzes the decoding of Plexa-V replies into their records: any bytes must give
// the record or an error, never a crash, a hang or unbounded memory. What decodes
// must also write as JSON and YAML.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "plexav/types.h"

namespace {

template <class T>
void Decode(std::string_view text) {
  T record;
  if (auto err = plexav::DecodeXML(text, record)) (void)err.message().size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Decode<plexav::VDNSwitchList>(text);
  Decode<plexav::DravonConfig>(text);
  plexav::VDNScopeList scopes;
  if (!plexav::DecodeXML(text, scopes)) {
    plexav::Discovery d;
    d.VDNScopes = std::move(scopes.VDNScopeList);
    (void)plexav::ToJSON(d).size();
    (void)plexav::ToYAML(d).size();
  }
  return 0;
}
