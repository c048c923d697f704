// The subcommands of orvikctl. Each group of subcommands lives in its own file and
// hands its table to main.cpp, which parses the start-up options (-kubeconfig and
// the logger's), picks the subcommand and runs it.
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
  std::string help;     // full text for `orvikctl NAME --help` (usage line first)
  // Runs with the arguments after the name; writes results to stdout, errors to
  // stderr, returns the exit status.
  std::function<int(const std::vector<std::string>& args)> run;
};

// Manager inventory: overview, inventory, portgroup create.
std::vector<Command> InventoryCommands();
// Custom resources on the cluster: validate, status, neutron.
std::vector<Command> ResourceCommands();
// Plexa managers: plexa ensure-dhcp-profile, plexa ensure-md-proxy; discover KIND.
std::vector<Command> PlexaCommands();
// Endpoint discovery: discover, plexa detect.
std::vector<Command> DiscoverCommands();

}  // namespace orvikctl
