// Runs orvikctl's resource commands on their own: "orvikctl-resources [options]
// COMMAND ARGS...", with the start-up options of every program of the library.
#include <cstdio>
#include <string>
#include <vector>

#include "base/flags.h"
#include "commands.h"
#include "startup/startup.h"

int main(int argc, char** argv) {
  orvik::Startup(argc, argv);
  const std::vector<std::string>& args = base::flags::CommandLine().Args();
  if (args.empty()) {
    std::fprintf(stderr, "error: a command is required\n");
    return orvikctl::kExitUsage;
  }
  for (const auto& c : orvikctl::ResourceCommands()) {
    if (c.name != args[0]) continue;
    std::vector<std::string> rest(args.begin() + 1, args.end());
    for (const auto& a : rest) {
      if (a == "--help" || a == "-h") {
        std::fputs(c.help.c_str(), stdout);
        return orvikctl::kExitOK;
      }
    }
    return c.run(rest);
  }
  std::fprintf(stderr, "error: unknown command \"%s\" for \"orvikctl\"\n", args[0].c_str());
  return orvikctl::kExitUsage;
}
