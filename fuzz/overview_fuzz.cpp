// The current-form overview and summary readers: any text gives a value or an
// error, and what they accept writes back and reads again to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "si/entity/summary.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace entity = si::entity;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto ov = entity::OverviewFromJSON(text)) {
    const std::string once = entity::OverviewJSON(*ov).dump();
    auto again = entity::OverviewFromJSON(once);
    if (!again) __builtin_trap();
    if (entity::OverviewJSON(*again).dump() != once) __builtin_trap();
  }
  if (auto s = entity::SummaryFromJSON(text)) {
    if (*s) {
      const std::string once = (*s)->ToJSON().dump();
      auto again = entity::SummaryFromJSON(once);
      if (!again || !*again) __builtin_trap();
      if ((*again)->ToJSON().dump() != once) __builtin_trap();
    }
  }
  return 0;
}
