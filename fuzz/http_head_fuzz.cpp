// The reply-head reader: any lines give a status, fields or nothing, and what it
// keeps is well formed (a status of at most three digits, field names without a
// colon, values without leading blanks, nothing kept from before a status line).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "utils/http/header_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  utils::http::Response resp;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl == std::string_view::npos ? text.size() : nl + 1);
    text.remove_prefix(line.size());
    switch (utils::http::ReadHeadLine(line, resp)) {
      case utils::http::HeadLine::kStatus:
        if (resp.status < 0 || resp.status > 999 || !resp.headers.items().empty()) std::abort();
        break;
      case utils::http::HeadLine::kField: {
        const auto& [name, value] = resp.headers.items().back();
        if (name.find(':') != std::string::npos) std::abort();
        if (!value.empty() && (value.front() == ' ' || value.front() == '\t')) std::abort();
        break;
      }
      case utils::http::HeadLine::kEnd:
      case utils::http::HeadLine::kIgnored:
        break;
    }
  }
  return 0;
}
