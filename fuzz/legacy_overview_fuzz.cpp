// The legacy overview decoder: any text gives an overview or an error, and what
// it accepts writes back and reads again to the same thing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "si/entity/summary.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace entity = si::entity;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto ov = entity::LegacyOverviewFromJSON(text);
  if (!ov) return 0;
  const std::string once = entity::LegacyOverviewJSON(*ov).dump();
  auto again = entity::LegacyOverviewFromJSON(once);
  if (!again) __builtin_trap();
  if (entity::LegacyOverviewJSON(*again).dump() != once) __builtin_trap();
  // The current form of the same lists reads back too.
  if (!entity::OverviewFromJSON(entity::OverviewJSON(ov->ToOverview()).dump())) __builtin_trap();
  return 0;
}
