// The simulators' command lines: "--name value" and "--name=value" options.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tools {

struct Option {
  std::string name;  // without the leading "--"
  std::string value;
};

// The option at args[i]; `i` moves past a value given as the next argument.
// Fails for an argument that is not an option, a name `known` refuses, or a
// missing value.
base::Result<Option> TakeOption(const std::vector<std::string>& args, std::size_t& i,
                                const std::function<bool(const std::string&)>& known);

// The value of --user, NAME:PASSWORD (the password may hold ':').
base::Result<std::pair<std::string, std::string>> ParseUserOption(const std::string& value);

}  // namespace tools
