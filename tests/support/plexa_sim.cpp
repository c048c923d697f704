/*
 * Builds the simulator's command line from the options, starts it through SimProcess, and keeps
 * its CA both as a file path and as PEM text. The hook methods are thin wrappers over proc_.Hook.
 */
#include "support/plexa_sim.h"

#include <httplib.h>

#include <fstream>
#include <iterator>

#include "support/paths.h"

namespace testsupport {

PlexaSim::PlexaSim(PlexaSimOptions options) : proc_("plexa-sim-test") {
  if (!proc_.ok()) return;
  ca_file_ = proc_.dir() + "/ca.pem";
  log_file_ = proc_.dir() + "/sim.log";
  // With hook_token off the token path stays empty, so no --sim-token-out is passed.
  const std::string token_file = options.hook_token ? proc_.dir() + "/sim-token" : "";
  std::vector<std::string> args = {BinDir() + "/plexa-sim", "--variant", options.variant,
                                   "--listen", options.listen, "--ca-out", ca_file_, "--log", log_file_};
  if (!token_file.empty()) args.insert(args.end(), {"--sim-token-out", token_file});
  if (!options.users.empty()) {
    const std::string users = proc_.WriteUsers(options.users);
    if (users.empty()) return;
    args.insert(args.end(), {"--config", users});
  }
  // When both are set, a seed file is passed as a second --config after the users file.
  if (!options.seed_file.empty()) args.insert(args.end(), {"--config", options.seed_file});
  // Counts of zero or below leave the simulator's own defaults.
  if (options.generate > 0) args.insert(args.end(), {"--generate", std::to_string(options.generate)});
  if (options.page_size > 0) args.insert(args.end(), {"--page-size", std::to_string(options.page_size)});
  if (options.echo_secrets) args.push_back("--echo-secrets");
  if (!options.path_prefix.empty()) args.insert(args.end(), {"--path-prefix", options.path_prefix});
  args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
  proc_.Start(std::move(args), "plexa-sim listening on ", token_file, std::chrono::seconds(60));
  // The CA file is read once, after Start returns.
  std::ifstream ca(ca_file_);
  ca_pem_.assign(std::istreambuf_iterator<char>(ca), {});
}

PlexaSim::~PlexaSim() = default;

nlohmann::json PlexaSim::Stats() const { return Hook("GET", "/_sim/stats"); }

nlohmann::json PlexaSim::LastRequest(const std::string& method, const std::string& path) const {
  // The method and path go as query parameters, encoded by httplib.
  return Hook("GET", "/_sim/last-request?" + httplib::detail::params_to_query_str({{"method", method}, {"path", path}}));
}

int PlexaSim::Calls(const std::string& method, const std::string& path) const {
  const auto stats = Stats();
  if (!stats.is_object()) return 0;
  auto calls = stats.find("calls");
  if (calls == stats.end() || !calls->is_object()) return 0;
  // Stats keeps counts under keys such as "GET /api/v1/md-proxies"; a missing key, or no calls
  // object, gives 0.
  return calls->value(method + " " + path, 0);
}

bool PlexaSim::SetFault(const nlohmann::json& rule) const { return !Hook("POST", "/_sim/faults", rule.dump()).is_null(); }
nlohmann::json PlexaSim::Faults() const { return Hook("GET", "/_sim/faults"); }
bool PlexaSim::ClearFaults() const { return !Hook("DELETE", "/_sim/faults").is_null(); }
bool PlexaSim::Reset() const { return !Hook("POST", "/_sim/reset").is_null(); }

}  // namespace testsupport
