// The subcommands of orvikctl. Each group of subcommands lives in its own file and
// hands its table to main.cpp, which parses the start-up options (-kubeconfig and
// the logger's), picks the subcommand and runs it. A new group is one function
// here and one line in main.cpp's list of groups; its entries' help texts are all
// that `orvikctl --help`, `orvikctl COMMAND --help` and the completion script read.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvikctl {

// Exit statuses: 0 success, 1 failure, 2 bad command line.
inline constexpr int kExitOK = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct Command {
  std::string name;     // "overview", "portgroup create", "validate", ...
  std::string summary;  // one line for the command list
  // Full text for `orvikctl NAME --help`: the usage line first, then the options
  // one a line ("  -n, --namespace NS   ..."), from which completion takes them.
  std::string help;
  // Runs with the arguments after the name; writes results to stdout, errors to
  // stderr, returns the exit status.
  std::function<int(const std::vector<std::string>& args)> run;
};

// Manager inventory: overview, inventory, portgroup create.
std::vector<Command> InventoryCommands();
// Custom resources on the cluster: validate, status, neutron.
std::vector<Command> ResourceCommands();
// Content libraries of the manager: library ls, items, download, upload.
std::vector<Command> LibraryCommands();

// The completion script of `orvikctl completion bash` for these commands.
std::string BashCompletion(const std::vector<Command>& commands);

// Plexa managers: plexa ensure-dhcp-profile, plexa ensure-md-proxy; discover KIND.
std::vector<Command> PlexaCommands();
// Endpoint discovery: discover, plexa detect.
std::vector<Command> DiscoverCommands();

}  // namespace orvikctl
