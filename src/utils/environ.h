// Reading the process environment.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace utils {

// The value of a required environment variable; fails with
// "env variable NAME is not defined or empty" when it is unset or empty.
base::Result<std::string> GetEnvVariable(std::string_view name);

}  // namespace utils
