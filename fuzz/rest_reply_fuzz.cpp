// The content library replies as the manager's REST interface sends them: any body
// decodes or fails with a syntax or type error, and a reply that decodes writes back
// and reads again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "rnb/json.h"
#include "rnb/types.h"

namespace {

template <class T>
void RoundTrip(std::string_view body) {
  T reply{};
  if (auto err = rnb::json::Unmarshal(body, reply)) {
    if (!rnb::json::IsSyntaxError(err) && !rnb::json::IsUnmarshalTypeError(err)) std::abort();
    return;
  }
  const std::string once = rnb::json::Marshal(reply);
  T again{};
  if (rnb::json::Unmarshal(once, again)) std::abort();
  if (rnb::json::Marshal(again) != once) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  using namespace rnb;
  RoundTrip<ValueResp<std::vector<std::string>, names::kIDList>>(body);
  RoundTrip<ValueResp<ContentLibrary, names::kLibrary>>(body);
  RoundTrip<ValueResp<ContentLibraryItem, names::kItem>>(body);
  RoundTrip<ValueResp<UpdateSession, names::kUpdateSession>>(body);
  RoundTrip<ValueResp<DownloadSession, names::kDownloadGet>>(body);
  RoundTrip<ValueResp<std::vector<ContentLibraryFile>, names::kFileList>>(body);
  RoundTrip<ErrorMessage>(body);
  return 0;
}
