// The system's text for an errno value, starting in lower case like the rest of
// our messages ("no such file or directory", "connection refused").
#pragma once

#include <cstring>
#include <string>

namespace base {

inline std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

}  // namespace base
