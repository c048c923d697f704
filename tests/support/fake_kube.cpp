#include "support/fake_kube.h"
#include "common/random.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace testsupport {

namespace {

constexpr std::string_view kReady = "fake-kube-apiserver listening on ";

}  // namespace

FakeKube::FakeKube(Options opts) {
  Start(opts);
  if (!error_.empty()) {
    base_url_.clear();
    kubeconfig_path_.clear();
    token_.clear();
    ca_file_.clear();
  }
}

void FakeKube::Start(const Options& opts) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fake-kube-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    error_ = "cannot make a scratch directory";
    return;
  }
  dir_ = pattern;
  token_ = tools::RandomHex(24);
  // The token goes through a private file, not the command line, where any local user could read it.
  std::string token_file = dir_ + "/token";
  int fd = ::open(token_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, token_.data(), token_.size()) != static_cast<ssize_t>(token_.size())) {
    if (fd >= 0) ::close(fd);
    error_ = "cannot write the token file";
    return;
  }
  ::close(fd);
  kubeconfig_path_ = dir_ + "/kubeconfig";
  ca_file_ = dir_ + "/ca.pem";

  std::vector<std::string> args = {std::string(ORVIK_BIN_DIR) + "/fake-kube-apiserver",
                                   "--listen", "127.0.0.1:0",
                                   "--token-file", token_file,
                                   "--kubeconfig-out", kubeconfig_path_,
                                   "--ca-out", ca_file_};
  for (const std::string& m : opts.manifests) {
    args.push_back("--load");
    args.push_back(m);
  }
  args.insert(args.end(), opts.extra_args.begin(), opts.extra_args.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    error_ = "cannot make a pipe";
    return;
  }
  pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) {
    error_ = "cannot fork";
    return;
  }
  if (pid_ == 0) {
    // The server must not outlive a test binary that dies.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    dup2(out[1], STDOUT_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  ::close(out[1]);
  std::string line;
  char c;
  pollfd p{out[0], POLLIN, 0};
  // A generous bound for a loaded machine; the server is normally ready at once.
  while (line.find('\n') == std::string::npos) {
    if (poll(&p, 1, 60000) <= 0) break;
    if (::read(out[0], &c, 1) != 1) break;
    line += c;
  }
  ::close(out[0]);
  if (!line.starts_with(kReady) || line.back() != '\n') {
    error_ = "fake-kube-apiserver did not start (output: \"" + line + "\")";
    return;
  }
  base_url_ = line.substr(kReady.size(), line.size() - kReady.size() - 1);
}

FakeKube::~FakeKube() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
      gone = waitpid(pid_, &status, WNOHANG) == pid_;
      if (!gone) usleep(50 * 1000);
    }
    if (!gone) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

}  // namespace testsupport
