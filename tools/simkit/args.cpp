/*
 * Parses one command-line option per call; the caller keeps the index and TakeOption moves it past
 * a separate value. An inline "=value" is split off before the name is checked, so "--port=80"
 * gives name "port" and value "80" without consuming args[i+1].
 */
#include "simkit/args.h"

#include "base/format.h"

namespace tools {

base::Result<Option> TakeOption(const std::vector<std::string>& args, std::size_t& i,
                                const std::function<bool(const std::string&)>& known) {
  const std::string& arg = args[i];
  if (!arg.starts_with("--")) return base::Errorf("unexpected argument %q", arg);
  Option o{.name = arg.substr(2), .value = {}};
  if (auto eq = o.name.find('='); eq != std::string::npos) {
    o.value = o.name.substr(eq + 1);
    o.name = o.name.substr(0, eq);
    if (!known(o.name)) return base::Errorf("unknown option --%s", o.name);
    return o;
  }
  if (!known(o.name)) return base::Errorf("unknown option --%s", o.name);
  if (i + 1 >= args.size()) return base::Errorf("option --%s needs a value", o.name);
  o.value = args[++i];
  return o;
}

base::Result<std::pair<std::string, std::string>> ParseUserOption(const std::string& value) {
  auto colon = value.find(':');
  // Only the first colon splits the value, so "admin:a:b" gives user "admin" and password "a:b".
  // An empty name is refused; an empty password is not.
  if (colon == std::string::npos || colon == 0) return base::Errorf("--user wants NAME:PASSWORD");
  return std::make_pair(value.substr(0, colon), value.substr(colon + 1));
}

}  // namespace tools
