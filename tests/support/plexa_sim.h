// Runs build/bin/plexa-sim (either variant of the network manager) as a child
// process for a test and talks to its hooks.
//
//   testsupport::PlexaSim sim({.variant = "t", .users = {{"admin", "pw"}}, .generate = 3});
//   ASSERT_TRUE(sim.ok()) << sim.error();
//   // point a client at sim.base_url() ("https://127.0.0.1:PORT"), trusting sim.ca_file()
//   EXPECT_EQ(sim.Stats()["calls"]["GET /api/v1/md-proxies"], 1);
//
// The simulator gets a fresh temporary directory for its CA, log, hook token and
// users (passed in a private file, never on its command line); the destructor
// stops the process and removes the directory (see sim_process.h).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/sim_process.h"

namespace testsupport {

struct PlexaSimOptions {
  std::string variant = "t";                                // "t" or "v"
  std::vector<std::pair<std::string, std::string>> users;  // name, password
  std::string seed_file;                                    // --config: seed objects (YAML or JSON); "" for none
  int generate = 0;                                         // --generate N
  bool echo_secrets = false;                                // --echo-secrets
  bool hook_token = true;                                   // false: no token is written, every hook is refused
  int page_size = 0;                                        // --page-size; 0 keeps the default (1000)
  std::string listen = "127.0.0.1:0";
  std::vector<std::string> extra_args;  // passed as they are
  std::string path_prefix;              // --path-prefix: "/x" serves /x/api/...
};

class PlexaSim {
 public:
  // Starts the simulator and waits for its "listening" line; on failure ok() is false.
  explicit PlexaSim(PlexaSimOptions options = {});
  ~PlexaSim();
  PlexaSim(const PlexaSim&) = delete;
  PlexaSim& operator=(const PlexaSim&) = delete;

  bool ok() const { return proc_.ok(); }
  const std::string& error() const { return proc_.error(); }

  // The numeric address it listens on, e.g. "127.0.0.1".
  const std::string& host() const { return proc_.host(); }
  int port() const { return proc_.port(); }
  // https://HOST:PORT
  const std::string& base_url() const { return proc_.base_url(); }
  // HOST:PORT (HOST alone on port 443), brackets around an IPv6 address.
  std::string host_port() const { return proc_.host_port(); }
  // The CA that signed the server certificate: its file and its PEM text.
  const std::string& ca_file() const { return ca_file_; }
  const std::string& ca_pem() const { return ca_pem_; }
  const std::string& log_file() const { return log_file_; }
  // A directory the test may use; removed with the simulator.
  const std::string& dir() const { return proc_.dir(); }
  pid_t pid() const { return proc_.pid(); }
  // Resident memory now and at its peak, in KiB, from /proc (-1 when unknown).
  long RssKiB() const { return proc_.StatusKiB("VmRSS"); }
  long PeakRssKiB() const { return proc_.StatusKiB("VmHWM"); }

  // The token the hooks need ("Authorization: Bearer TOKEN"); "" without one.
  const std::string& hook_token() const { return proc_.hook_token(); }

  // Test hooks; a failed hook request gives a JSON null or false.
  nlohmann::json Stats() const;
  // The last request of this method and path (GET /_sim/last-request); null when none.
  nlohmann::json LastRequest(const std::string& method, const std::string& path) const;
  // Calls of "METHOD PATH" counted so far (0 when none).
  int Calls(const std::string& method, const std::string& path) const;
  bool SetFault(const nlohmann::json& rule) const;
  nlohmann::json Faults() const;
  bool ClearFaults() const;
  bool Reset() const;

 private:
  nlohmann::json Hook(const std::string& method, const std::string& path, const std::string& body = "") const {
    return proc_.Hook(ca_file_, method, path, body);
  }

  SimProcess proc_;
  std::string ca_file_, ca_pem_, log_file_;
};

}  // namespace testsupport
