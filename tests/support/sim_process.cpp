/*
 * Launches a simulator child for tests and talks to it. The constructor makes a private temporary
 * directory, WriteUsers puts the users file in it, and Start spawns the child, waits for its ready
 * line and takes host and port from it. Hook then sends requests carrying the token to that host
 * and port. Failures are recorded in error_ rather than returned, and Hook answers null while
 * error_ is set.
 */
#include "support/sim_process.h"

#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "simkit/private_file.h"

namespace testsupport {

SimProcess::SimProcess(const std::string& dir_prefix) {
  // A connection the simulator cuts on purpose must fail the client's write, not
  // end the test process.
  signal(SIGPIPE, SIG_IGN);
  // mkdtemp rewrites the trailing XXXXXX in place, so the string's own writable buffer is passed
  // and becomes the directory's name.
  std::string tmpl = (std::filesystem::temp_directory_path() / (dir_prefix + "-XXXXXX")).string();
  if (mkdtemp(tmpl.data()) == nullptr) {
    error_ = "cannot create a temporary directory";
    return;
  }
  dir_ = tmpl;
}

SimProcess::~SimProcess() {
  // The child is stopped before the directory holding its users file is removed.
  if (child_) child_->Stop();
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

std::string SimProcess::WriteUsers(const std::vector<std::pair<std::string, std::string>>& users) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [name, password] : users) list.push_back({{"name", name}, {"password", password}});
  const std::string path = dir_ + "/users.json";
  if (auto err = tools::WritePrivateFile(path, nlohmann::json{{"users", list}}.dump())) {
    error_ = err.message();
    return "";
  }
  return path;
}

void SimProcess::Start(std::vector<std::string> argv, const std::string& ready_prefix, const std::string& token_file,
                       std::chrono::seconds wait) {
  // argv.at(0) throws on an empty argv; the program's file name labels the error messages below.
  const std::string name = std::filesystem::path(argv.at(0)).filename().string();
  // Its standard error (warnings, start-up failures) goes where the test's goes.
  auto child = Child::Spawn({.argv = std::move(argv), .err = Child::Stream::kInherit});
  if (!child) {
    error_ = "cannot start " + name + ": " + child.error().message();
    return;
  }
  child_ = std::move(*child);
  // On failure error_ is set and base_url_, host_ and port_ stay empty or zero.
  auto line = child_->WaitForLine(ready_prefix, wait);
  if (!line) {
    error_ = name + " did not start: " + line.error().message() + "; see its standard error";
    return;
  }
  if (!token_file.empty()) {
    std::ifstream token(token_file);
    // Only the first line of the token file is taken; a missing file and an empty one both count
    // as no token.
    std::getline(token, hook_token_);
    if (hook_token_.empty()) {
      error_ = name + " wrote no hook token";
      return;
    }
  }
  base_url_ = line->substr(ready_prefix.size());
  std::string hp = base_url_.substr(std::strlen("https://"));
  auto colon = hp.rfind(':');
  host_ = hp.substr(0, colon);
  if (host_.size() > 2 && host_.front() == '[') host_ = host_.substr(1, host_.size() - 2);
  port_ = std::atoi(hp.c_str() + colon + 1);
}

std::string SimProcess::host_port() const {
  std::string h = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
  // Port 443 is left out as in an https URL: ("::1", 8443) gives "[::1]:8443", ("sim.test", 443)
  // gives "sim.test".
  return port_ == 443 ? h : h + ":" + std::to_string(port_);
}

long SimProcess::StatusKiB(const std::string& field) const {
  std::ifstream in("/proc/" + std::to_string(pid()) + "/status");
  for (std::string line; std::getline(in, line);) {
    // A line such as "VmRSS:   1234 kB" yields 1234, since stol skips the blanks and stops at the
    // unit; without a child the path names pid -1, the file does not open and the result is -1.
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

nlohmann::json SimProcess::Hook(const std::string& ca_file, const std::string& method, const std::string& path,
                                const std::string& body) const {
  if (!ok()) return nullptr;
  httplib::SSLClient cli(host_, port_);
  cli.set_default_headers({{"Authorization", "Bearer " + hook_token_}});
  cli.set_ca_cert_path(ca_file.c_str());
  cli.enable_server_certificate_verification(true);
  cli.set_connection_timeout(10);
  cli.set_read_timeout(30);
  // Any method other than GET or POST is sent as DELETE.
  httplib::Result r = method == "GET"    ? cli.Get(path)
                      : method == "POST" ? cli.Post(path, body, "application/json")
                                         : cli.Delete(path);
  // A failed connection, a non-200 status and a body that is not JSON all come back as null JSON.
  if (!r || r->status != 200) return nullptr;
  auto j = nlohmann::json::parse(r->body, nullptr, false);
  return j.is_discarded() ? nlohmann::json() : j;
}

}  // namespace testsupport
