// Collects the library's log lines while alive, for tests that check what was
// logged (and what never is).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"

namespace testsupport {

struct LogCapture {
  std::vector<std::string> lines;
  base::log::Sink previous;
  LogCapture() {
    previous = base::log::SetSink({[this](std::string_view l) { lines.emplace_back(l); }, false});
  }
  ~LogCapture() { base::log::SetSink(previous); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  bool Contains(const std::string& s) const {
    for (const auto& l : lines)
      if (l.find(s) != std::string::npos) return true;
    return false;
  }
  std::string All() const {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  }
};

}  // namespace testsupport
