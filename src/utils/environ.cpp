#include "utils/environ.h"

#include <cstdlib>

#include "base/format.h"

namespace utils {

base::Result<std::string> GetEnvVariable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || *value == '\0') return base::Errorf("env variable %s is not defined or empty", name);
  return std::string(value);
}

}  // namespace utils
