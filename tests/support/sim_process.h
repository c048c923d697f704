// What the simulator launchers (ManagerSim, PlexaSim) share: a private temporary
// directory, the users file, the child process and its "listening" line, the hook
// token, and calls to the hooks.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child.h"

namespace testsupport {

class SimProcess {
 public:
  // Makes a fresh directory below the system's temporary one, named after
  // `dir_prefix`; on failure error() says why. Makes the test process ignore
  // SIGPIPE (fault rules cut connections mid-request).
  explicit SimProcess(const std::string& dir_prefix);
  // Stops the child and removes the directory.
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& dir() const { return dir_; }

  // Writes {"users":[{"name":..,"password":..}]} to a private file in dir() and
  // returns its path (passwords stay off the command line); "" on failure.
  std::string WriteUsers(const std::vector<std::pair<std::string, std::string>>& users);
  // Starts argv, waits for its line "<ready_prefix>https://HOST:PORT" and reads
  // the hook token from `token_file` (none when empty). Sets error() on failure.
  void Start(std::vector<std::string> argv, const std::string& ready_prefix, const std::string& token_file,
             std::chrono::seconds wait);

  const std::string& host() const { return host_; }
  int port() const { return port_; }
  const std::string& base_url() const { return base_url_; }
  // HOST, or HOST:PORT when the port is not 443, brackets around an IPv6 address.
  std::string host_port() const;
  const std::string& hook_token() const { return hook_token_; }
  pid_t pid() const { return child_ ? child_->pid() : -1; }
  // A field of /proc/PID/status in KiB (VmRSS, VmHWM); -1 when unknown.
  long StatusKiB(const std::string& field) const;

  // A hook request with the token, trusting `ca_file`: the reply's JSON when the
  // status is 200, else null.
  nlohmann::json Hook(const std::string& ca_file, const std::string& method, const std::string& path,
                      const std::string& body = "") const;

 private:
  std::string dir_, host_, base_url_, hook_token_, error_;
  int port_ = 0;
  std::unique_ptr<Child> child_;
};

}  // namespace testsupport
