// Text the simulators write: client text in their logs, values in their XML replies.
#pragma once

#include <string>
#include <string_view>

namespace tools {

// `text` with every control character (below 0x20, and 0x7f) written as \xHH and
// every backslash doubled, so a request path decoded from "%0a" or "%1b" cannot
// start a forged log line or drive a terminal, and the escaped form reads back
// unambiguously.
std::string LogSafe(std::string_view text);

// `text` as XML character data or an attribute value: &, <, >, " and ' escaped;
// control characters XML 1.0 cannot hold (all below 0x20 but tab, line feed and
// carriage return) become '?'.
std::string XmlEscape(std::string_view text);

}  // namespace tools
