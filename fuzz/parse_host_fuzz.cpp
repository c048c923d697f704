// The IP test of host texts: no crash, an error only for an empty host, and an
// address it reports reads back as the same address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "utils/ip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto got = utils::ParseHostnameOrIPAddress(text);
  if (!got) {
    if (!utils::ParseURL(text).Host.empty()) std::abort();
    return 0;
  }
  if (!got->has_value()) return 0;
  const utils::IP& ip = **got;
  if (ip.Bytes.size() != 4 && ip.Bytes.size() != 16) std::abort();
  auto again = utils::ParseHostnameOrIPAddress(ip.String());
  if (!again || !again->has_value() || (*again)->String() != ip.String()) std::abort();
  return 0;
}
