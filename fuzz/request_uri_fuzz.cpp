// The strict URI parsers: any text parses or fails with a parse error, a parsed
// URI written out parses again, and writing settles: the text written from that
// second reading reads back as itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "utils/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (auto parse : {&utils::ParseRequestURI, &utils::ParseURI}) {
    auto u = parse(text);
    if (!u) {
      if (!base::IsKind(u.error(), utils::kURLParseError)) std::abort();
      continue;
    }
    const std::string once = u->String();
    auto again = utils::ParseURI(once);
    if (!again) std::abort();
    const std::string twice = again->String();
    auto third = utils::ParseURI(twice);
    if (!third || third->String() != twice) std::abort();
    if (u->Redacted().size() > once.size() + 5) std::abort();
  }
  return 0;
}
