// The strict URI parsers: any text parses or fails with a parse error, and a parsed
// request target written out reads back as the same URI.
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
    if (again->String() != once) std::abort();
    if (u->Redacted().size() > once.size() + 5) std::abort();
  }
  return 0;
}
