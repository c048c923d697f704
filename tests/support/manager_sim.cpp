#include "support/manager_sim.h"

#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace testsupport {
namespace {

constexpr const char* kReadyPrefix = "manager-sim listening on ";

// Reads the child's first stdout line, waiting at most `timeout`.
std::string ReadLine(int fd, std::chrono::milliseconds timeout) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return line;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n <= 0 || c == '\n') return line;
    line.push_back(c);
  }
}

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

  std::vector<std::string> args = {std::string(ORVIK_BIN_DIR) + "/manager-sim",
                                   "--listen", options.listen,
                                   "--ca-out", ca_file_,
                                   "--data-dir", data_dir_,
                                   "--log", log_file_};
  for (const auto& [name, password] : options.users) {
    args.push_back("--user");
    args.push_back(name + ":" + password);
  }
  for (const auto& lib : options.libraries) {
    args.push_back("--library");
    args.push_back(lib);
  }
  args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  if (pipe(out) != 0) {
    error_ = "pipe failed";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    pid_ = -1;
    error_ = std::string("cannot start ") + argv[0] + ": " + std::strerror(rc);
    return;
  }
  std::string line = ReadLine(out[0], std::chrono::seconds(30));
  close(out[0]);
  if (!line.starts_with(kReadyPrefix)) {
    error_ = "manager-sim did not start (first line: \"" + line + "\"); see its standard error";
    return;
  }
  base_url_ = line.substr(std::strlen(kReadyPrefix));
  std::string hp = base_url_.substr(std::strlen("https://"));
  auto colon = hp.rfind(':');
  host_ = hp.substr(0, colon);
  if (host_.size() > 2 && host_.front() == '[') host_ = host_.substr(1, host_.size() - 2);
  port_ = std::atoi(hp.c_str() + colon + 1);
}

ManagerSim::~ManagerSim() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

std::string ManagerSim::host_port() const {
  std::string h = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
  return port_ == 443 ? h : h + ":" + std::to_string(port_);
}

namespace {

std::unique_ptr<httplib::SSLClient> HookClient(const std::string& host, int port, const std::string& ca) {
  auto cli = std::make_unique<httplib::SSLClient>(host, port);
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
  return ParseOrNull(HookClient(host_, port_, ca_file_)->Get("/_sim/stats"));
}

nlohmann::json ManagerSim::State() const {
  if (!ok()) return nullptr;
  return ParseOrNull(HookClient(host_, port_, ca_file_)->Get("/_sim/state"));
}

bool ManagerSim::SetFault(const nlohmann::json& rule) const {
  if (!ok()) return false;
  auto r = HookClient(host_, port_, ca_file_)->Post("/_sim/faults", rule.dump(), "application/json");
  return r && r->status == 200;
}

bool ManagerSim::ClearFaults() const {
  if (!ok()) return false;
  auto r = HookClient(host_, port_, ca_file_)->Delete("/_sim/faults");
  return r && r->status == 200;
}

}  // namespace testsupport
