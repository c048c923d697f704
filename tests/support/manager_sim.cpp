#include "support/manager_sim.h"

#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "simkit/private_file.h"
#include "support/sockets.h"
#include "support/paths.h"

namespace testsupport {
namespace {

constexpr const char* kReadyPrefix = "manager-sim listening on ";

}  // namespace

ManagerSim::ManagerSim(ManagerSimOptions options) {
  // A connection the simulator cuts on purpose must fail the client's write, not
  // end the test process.
  signal(SIGPIPE, SIG_IGN);
  std::string tmpl = (std::filesystem::temp_directory_path() / "manager-sim-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) {
    error_ = "cannot create a temporary directory";
    return;
  }
  dir_ = tmpl;
  ca_file_ = dir_ + "/ca.pem";
  data_dir_ = dir_ + "/data";
  log_file_ = dir_ + "/sim.log";

  const std::string token_file = dir_ + "/sim-token";
  std::vector<std::string> args = {testsupport::BinDir() + "/manager-sim",
                                   "--listen", options.listen,
                                   "--ca-out", ca_file_,
                                   "--data-dir", data_dir_,
                                   "--log", log_file_,
                                   "--sim-token-out", token_file};
  if (!options.users.empty()) {
    // Passwords go through a private file: on the command line every local user could read them.
    nlohmann::json users = nlohmann::json::array();
    for (const auto& [name, password] : options.users) users.push_back({{"name", name}, {"password", password}});
    const std::string users_file = dir_ + "/users.json";
    if (auto err = tools::WritePrivateFile(users_file, nlohmann::json{{"users", users}}.dump())) {
      error_ = err.message();
      return;
    }
    args.push_back("--config");
    args.push_back(users_file);
  }
  for (const auto& lib : options.libraries) {
    args.push_back("--library");
    args.push_back(lib);
  }
  args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
  // Its standard error (warnings, start-up failures) goes where the test's goes.
  auto child = Child::Spawn({.argv = std::move(args), .err = Child::Stream::kInherit});
  if (!child) {
    error_ = "cannot start manager-sim: " + child.error().message();
    return;
  }
  child_ = std::move(*child);
  auto line = child_->WaitForLine(kReadyPrefix, std::chrono::seconds(30));
  if (!line) {
    error_ = "manager-sim did not start: " + line.error().message() + "; see its standard error";
    return;
  }
  std::ifstream token(token_file);
  std::getline(token, hook_token_);
  if (hook_token_.empty()) {
    error_ = "manager-sim wrote no hook token";
    return;
  }
  base_url_ = line->substr(std::strlen(kReadyPrefix));
  std::string hp = base_url_.substr(std::strlen("https://"));
  auto colon = hp.rfind(':');
  host_ = hp.substr(0, colon);
  if (host_.size() > 2 && host_.front() == '[') host_ = host_.substr(1, host_.size() - 2);
  port_ = std::atoi(hp.c_str() + colon + 1);
}

ManagerSim::~ManagerSim() {
  if (child_) child_->Stop();
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

int ManagerSim::DialRaw() const { return DialLoopback(host_, port_); }

long ManagerSim::RssKiB() const {
  std::ifstream in("/proc/" + std::to_string(pid()) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

std::string ManagerSim::host_port() const {
  std::string h = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
  return port_ == 443 ? h : h + ":" + std::to_string(port_);
}

namespace {

std::unique_ptr<httplib::SSLClient> HookClient(const std::string& host, int port, const std::string& ca,
                                               const std::string& token) {
  auto cli = std::make_unique<httplib::SSLClient>(host, port);
  cli->set_default_headers({{"Authorization", "Bearer " + token}});
  cli->set_ca_cert_path(ca.c_str());
  cli->enable_server_certificate_verification(true);
  cli->set_connection_timeout(10);
  cli->set_read_timeout(30);
  return cli;
}

nlohmann::json ParseOrNull(const httplib::Result& r) {
  if (!r || r->status != 200) return nullptr;
  return nlohmann::json::parse(r->body, nullptr, false);
}

}  // namespace

nlohmann::json ManagerSim::Stats() const {
  if (!ok()) return nullptr;
  return ParseOrNull(HookClient(host_, port_, ca_file_, hook_token_)->Get("/_sim/stats"));
}

nlohmann::json ManagerSim::State() const {
  if (!ok()) return nullptr;
  return ParseOrNull(HookClient(host_, port_, ca_file_, hook_token_)->Get("/_sim/state"));
}

bool ManagerSim::SetFault(const nlohmann::json& rule) const {
  if (!ok()) return false;
  auto r = HookClient(host_, port_, ca_file_, hook_token_)->Post("/_sim/faults", rule.dump(), "application/json");
  return r && r->status == 200;
}

bool ManagerSim::ClearFaults() const {
  if (!ok()) return false;
  auto r = HookClient(host_, port_, ca_file_, hook_token_)->Delete("/_sim/faults");
  return r && r->status == 200;
}

}  // namespace testsupport
