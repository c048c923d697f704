#include "utils/exit.h"

#include <cstdio>
#include <cstdlib>

namespace utils {

void ExitWithMessage(std::string_view message, int status) {
  std::FILE* out = status == 0 ? stdout : stderr;
  std::fflush(stdout);
  std::fwrite(message.data(), 1, message.size(), out);
  std::fflush(out);
  std::exit(status);
}

}  // namespace utils
