/*
 * Builds the simulator's command line from the options and starts it through SimProcess. Its CA,
 * data, log, token and users files all live in the process's own directory. Each hook method sends
 * one request through proc_.Hook with the CA file.
 */
#include "support/manager_sim.h"

#include "support/paths.h"
#include "support/sockets.h"

namespace testsupport {

ManagerSim::ManagerSim(ManagerSimOptions options) : proc_("manager-sim-test") {
  // Without a working directory nothing is started.
  if (!proc_.ok()) return;
  ca_file_ = proc_.dir() + "/ca.pem";
  data_dir_ = proc_.dir() + "/data";
  log_file_ = proc_.dir() + "/sim.log";
  const std::string token_file = proc_.dir() + "/sim-token";
  std::vector<std::string> args = {BinDir() + "/manager-sim",
                                   "--listen", options.listen,
                                   "--ca-out", ca_file_,
                                   "--data-dir", data_dir_,
                                   "--log", log_file_,
                                   "--sim-token-out", token_file};
  if (!options.users.empty()) {
    const std::string users = proc_.WriteUsers(options.users);
    // When the users file cannot be written, the simulator is not started.
    if (users.empty()) return;
    args.insert(args.end(), {"--config", users});
  }
  for (const auto& lib : options.libraries) args.insert(args.end(), {"--library", lib});
  // Extra arguments always come after the ones built here.
  args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
  // Start waits up to 30 s for the listening line, reading the hook token from token_file.
  proc_.Start(std::move(args), "manager-sim listening on ", token_file, std::chrono::seconds(30));
}

ManagerSim::~ManagerSim() = default;

int ManagerSim::DialRaw() const { return DialLoopback(host(), port()); }

long ManagerSim::RssKiB() const { return proc_.StatusKiB("VmRSS"); }

std::string ManagerSim::host_port() const { return proc_.host_port(); }

nlohmann::json ManagerSim::Stats() const { return proc_.Hook(ca_file_, "GET", "/_sim/stats"); }

nlohmann::json ManagerSim::State() const { return proc_.Hook(ca_file_, "GET", "/_sim/state"); }

bool ManagerSim::SetFault(const nlohmann::json& rule) const {
  return !proc_.Hook(ca_file_, "POST", "/_sim/faults", rule.dump()).is_null();
}

bool ManagerSim::ClearFaults() const { return !proc_.Hook(ca_file_, "DELETE", "/_sim/faults").is_null(); }

}  // namespace testsupport
