// Time stamps the simulators write (logs, records).
#pragma once

#include <string>

namespace tools {

// The current time as RFC 3339 UTC with milliseconds, e.g. "2026-01-02T03:04:05.678Z".
std::string NowRfc3339();

}  // namespace tools
