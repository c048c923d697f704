// The process exit of the commands: one closing message, then the status.
#pragma once

#include <string_view>

namespace utils {

// Writes message unchanged (no line feed added, a percent sign stays as it is) to
// standard output when status is 0, else to standard error, and ends the process.
[[noreturn]] void ExitWithMessage(std::string_view message, int status);

}  // namespace utils
