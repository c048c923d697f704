// The custom resource status reader (conditions, times, totals, certificate): any
// JSON status gives a Status or an error, and an accepted one writes back and reads
// again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.h"
#include "common/status.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = base::json::Parse(text);
  if (!doc) return 0;
  auto status = common::StatusFromJSON(*doc);
  if (!status) return 0;
  const std::string once = status->MarshalJSON();
  auto redoc = base::json::Parse(once);
  if (!redoc) std::abort();
  auto again = common::StatusFromJSON(*redoc);
  if (!again) std::abort();
  if (again->MarshalJSON() != once) std::abort();
  // The same status inside an object reads the same way, its totals recounted.
  base::Dynamic content = base::Dynamic::object();
  content["status"] = *redoc;
  auto held = common::StatusFromContent(content, "*fuzz.Holder");
  if (!held) std::abort();
  again->RefreshTotals();
  if (held->MarshalJSON() != again->MarshalJSON()) std::abort();
  return 0;
}
