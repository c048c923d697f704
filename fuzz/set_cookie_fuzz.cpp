// The cookie jar's Set-Cookie reader: any header value is stored or dropped, and
// the jar then answers for the same address without crashing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "utils/http/client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> values;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n') {
      values.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  utils::http::CookieJar jar;
  jar.SetCookies("https://mgr.example.test/rest/com/session", values);
  std::string header = jar.CookieHeader("https://mgr.example.test/rest/com/session");
  (void)header;
  auto cookies = jar.CookiesFor("http://sub.mgr.example.test/");
  (void)cookies;
  return 0;
}
