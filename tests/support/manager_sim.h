// Runs build/bin/manager-sim as a child process for a test and talks to its hooks.
//
//   testsupport::ManagerSim sim({.users = {{"me", "pw"}}, .libraries = {"lib"}});
//   ASSERT_TRUE(sim.ok()) << sim.error();
//   // point a client at sim.base_url(), trusting sim.ca_file()
//   EXPECT_EQ(sim.Stats()["tls_connections"], 1);
//
// The simulator gets a fresh temporary directory for its data, CA, log, hook token
// and users (passed in a private file, never on its command line); the
// destructor stops the process and removes the directory. Starting one makes the
// test process ignore SIGPIPE (fault rules cut connections mid-request).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/sim_process.h"

namespace testsupport {

struct ManagerSimOptions {
  std::vector<std::pair<std::string, std::string>> users;  // name, password
  std::vector<std::string> libraries;
  std::string listen = "auto";          // "auto": random 127.x.y.z on port 443
  std::vector<std::string> extra_args;  // passed as they are (e.g. "--config", path)
};

class ManagerSim {
 public:
  // Starts the simulator and waits for its "listening" line; on failure ok() is false.
  explicit ManagerSim(ManagerSimOptions options = {});
  ~ManagerSim();
  ManagerSim(const ManagerSim&) = delete;
  ManagerSim& operator=(const ManagerSim&) = delete;

  bool ok() const { return proc_.ok(); }
  const std::string& error() const { return proc_.error(); }

  // The numeric address it listens on, e.g. "127.83.4.9".
  const std::string& host() const { return proc_.host(); }
  int port() const { return proc_.port(); }
  // https://HOST:PORT
  const std::string& base_url() const { return proc_.base_url(); }
  // HOST, or HOST:PORT when the port is not 443: what a client puts after "https://".
  std::string host_port() const;
  // PEM of the CA that signed the server certificate.
  const std::string& ca_file() const { return ca_file_; }
  const std::string& data_dir() const { return data_dir_; }
  const std::string& log_file() const { return log_file_; }
  // The simulator's process id (-1 when it did not start).
  pid_t pid() const { return proc_.pid(); }

  // A plain TCP connection to the simulator, which never starts TLS; -1 when the
  // connection fails. The caller closes it.
  int DialRaw() const;
  // Resident memory of the simulator in KiB, from /proc (-1 when unknown).
  long RssKiB() const;
  // Its peak resident memory so far in KiB (VmHWM; -1 when unknown).
  long PeakRssKiB() const { return proc_.StatusKiB("VmHWM"); }

  // The token the hooks need ("Authorization: Bearer TOKEN").
  const std::string& hook_token() const { return proc_.hook_token(); }

  // Test hooks; a failed hook request gives a JSON null (Stats, State) or false.
  nlohmann::json Stats() const;
  nlohmann::json State() const;
  bool SetFault(const nlohmann::json& rule) const;
  bool ClearFaults() const;

 private:
  SimProcess proc_;
  std::string ca_file_, data_dir_, log_file_;
};

}  // namespace testsupport
