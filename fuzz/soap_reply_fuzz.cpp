// Fuzzes the reading of manager SOAP replies: any bytes must give a result or an
// error, never a crash, a hang or unbounded memory.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sdk/dravon/soap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto reply = sdk::dravon::ParseSoapReply(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!reply) {
    (void)reply.error().message().size();
    (void)reply.error().cause().kind().size();
  }
  return 0;
}
