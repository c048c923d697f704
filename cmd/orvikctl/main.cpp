// orvikctl: shows people what the lifecycle manager's library sees.
//
//   orvikctl [-kubeconfig PATH] [logger options] COMMAND [ARGS...]
//
// Start-up options are those of every command of the library; each command has
// its own --help. Exit status: 0 success, 1 failure, 2 bad command line.
#include <algorithm>
#include <cstdio>
#include <utility>
#include <string>
#include <vector>

#include "args.h"
#include "base/flags.h"
#include "commands.h"
#include "startup/startup.h"

namespace {

using orvikctl::Command;

std::vector<Command> AllCommands() {
  std::vector<Command> all = orvikctl::InventoryCommands();
  for (auto& c : orvikctl::ResourceCommands()) all.push_back(std::move(c));
  for (auto& c : orvikctl::PlexaCommands()) all.push_back(std::move(c));
  for (auto& c : orvikctl::DiscoverCommands()) all.push_back(std::move(c));
  return all;
}

// Registers the start-up options every command of the library takes (declared
// only: parsing them here has none of their effects).
void AddStartupOptions(base::flags::FlagSet& fs) {
  fs.String("kubeconfig", "", "(optional) absolute path to the kubeconfig file");
  base::flags::RegisterLoggerFlags(fs);
}

std::string Usage(const std::vector<Command>& commands) {
  std::string out =
      "orvikctl shows what the lifecycle manager's library sees of its managers and resources.\n\n"
      "Usage:\n  orvikctl [options] COMMAND [ARGS...]\n\nCommands:\n";
  std::size_t width = 0;
  for (const auto& c : commands) width = std::max(width, c.name.size());
  for (const auto& c : commands) {
    out += "  " + c.name + std::string(width - c.name.size() + 3, ' ') + c.summary + "\n";
  }
  base::flags::FlagSet fs("orvikctl");
  AddStartupOptions(fs);
  out += "\nOptions (before COMMAND):\n";
  std::string opts = fs.Usage();
  if (auto nl = opts.find('\n'); nl != std::string::npos) opts = opts.substr(nl + 1);
  out += opts;
  out += "\nThe manager is named by the environment variables hostname, username, password and insecure.\n"
         "Use \"orvikctl COMMAND --help\" for more about a command.\n";
  return out;
}

void Write(std::FILE* f, const std::string& s) { std::fwrite(s.data(), 1, s.size(), f); }

// The command the arguments name: the longest name they start with ("portgroup
// create" before "portgroup"), and how many words it took. Null when none.
std::pair<const Command*, std::size_t> Find(const std::vector<Command>& commands,
                                            const std::vector<std::string>& args) {
  const Command* match = nullptr;
  std::size_t words = 0;
  for (const auto& c : commands) {
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= c.name.size();) {
      std::size_t sp = c.name.find(' ', start);
      if (sp == std::string::npos) sp = c.name.size();
      parts.push_back(c.name.substr(start, sp - start));
      start = sp + 1;
    }
    if (parts.size() > args.size() || parts.size() <= words) continue;
    if (std::equal(parts.begin(), parts.end(), args.begin())) {
      match = &c;
      words = parts.size();
    }
  }
  return {match, words};
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<Command> commands = AllCommands();
  // Top-level help is a normal answer, not a bad command line.
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h" ||
                    std::string(argv[1]) == "-help" || std::string(argv[1]) == "help")) {
    Write(stdout, Usage(commands));
    return orvikctl::kExitOK;
  }
  // A command's help needs no start-up: it is answered before the Kubernetes access
  // step runs and logs about a cluster that a manager command never uses.
  {
    base::flags::FlagSet early("orvikctl");
    AddStartupOptions(early);
    if (!early.Parse(std::vector<std::string>(argv + 1, argv + argc))) {
      auto [match, words] = Find(commands, early.Args());
      std::vector<std::string> rest(early.Args().begin() + static_cast<long>(words), early.Args().end());
      if (match != nullptr && orvikctl::WantsHelp(rest)) {
        Write(stdout, match->help);
        return orvikctl::kExitOK;
      }
    }
  }
  orvik::Startup(argc, argv);
  const std::vector<std::string>& args = base::flags::CommandLine().Args();
  if (args.empty()) {
    Write(stderr, "error: a command is required\n\n" + Usage(commands));
    return orvikctl::kExitUsage;
  }
  auto [match, words] = Find(commands, args);
  if (match == nullptr) {
    // A group name alone ("portgroup") lists its commands.
    std::string group;
    for (const auto& c : commands) {
      if (c.name.rfind(args[0] + " ", 0) == 0) group += "  " + c.name + "   " + c.summary + "\n";
    }
    if (!group.empty()) {
      Write(stderr, "error: \"" + args[0] + "\" needs a subcommand:\n" + group);
    } else {
      Write(stderr, "error: unknown command \"" + args[0] + "\" for \"orvikctl\"\n"
                    "Run 'orvikctl --help' for usage.\n");
    }
    return orvikctl::kExitUsage;
  }
  std::vector<std::string> rest(args.begin() + static_cast<long>(words), args.end());
  if (orvikctl::WantsHelp(rest)) {
    Write(stdout, match->help);
    return orvikctl::kExitOK;
  }
  return match->run(rest);
}
