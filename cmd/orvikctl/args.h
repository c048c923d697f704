// Argument parsing shared by the subcommands: options may come before, between or
// after positional arguments ("--json", "--watch=3", "--watch 3", "-json"); "--"
// ends the options. "-o" is "--output".
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace orvikctl {

struct ParsedArgs {
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;  // option -> value ("" for switches)
  std::string error;                          // set when the command line is bad
  bool Has(const std::string& name) const { return values.count(name) != 0; }
};

// switches: options without a value; valued: options that take one.
ParsedArgs ParseArgs(const std::vector<std::string>& args, const std::set<std::string>& switches,
                     const std::set<std::string>& valued);

// True when args ask for help (-h, --help, -help) before any "--".
bool WantsHelp(const std::vector<std::string>& args);

}  // namespace orvikctl
