/*
 * Starts outside programs and opens raw TLS connections for the fake server tests. Child forks and
 * execs a program with exactly the given environment, sending its standard output and error to
 * numbered files in a directory and reading them back when Wait reaps it. ClientEnv, StartKubectl,
 * RunKubectl and RunPython build on Child, pointing kubectl or python3 at one server's kubeconfig,
 * home and cache. RawTls connects to the server's loopback port, verifies it against the server's
 * CA, and lets tests send bytes, read until a marker, time-out or end of stream, and hang up
 * abruptly.
 */
#include "fake_kube/outside.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fakekube_test {

namespace {

// A missing or unreadable file yields an empty string, so an Outcome of a child that never opened
// its files has empty out and err.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Atomic so that children started from any thread get distinct numbers, and several children
// sharing one directory never write to the same pair of files.
int Counter() {
  static std::atomic<int> n{0};
  return ++n;
}

}  // namespace

Child::Child(std::vector<std::string> args, std::vector<std::string> env, const std::string& dir) {
  int n = Counter();
  out_ = dir + "/child" + std::to_string(n) + ".out";
  err_ = dir + "/child" + std::to_string(n) + ".err";
  std::vector<char*> argv, envp;
  // The pointers point into the by-value `args` and `env`, which outlive the fork and execve; both
  // arrays end with the null pointer execve requires.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_ = fork();
  // Only the child runs this: it replaces standard output and error with the truncated 0600 files
  // and standard input with /dev/null before exec. If execve fails, exit code 127 is what Wait
  // reports.
  if (pid_ == 0) {
    int o = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = open("/dev/null", O_RDONLY);
    dup2(o, 1);
    dup2(e, 2);
    dup2(in, 0);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
}

// Kills and reaps a child Wait never collected, so no process or zombie outlives the object; after
// Wait, pid_ is -1 and this does nothing.
Child::~Child() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

// Polls every 20 ms without blocking; once `limit` passes, the child is killed and reaped.
// Resetting pid_ keeps the destructor from signalling a pid that may since have been reused. A
// killed child has no exit status, so code is -1; output files are read only after the child has
// ended.
Outcome Child::Wait(std::chrono::milliseconds limit) {
  Outcome r;
  if (pid_ <= 0) return r;
  auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= until) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid_ = -1;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = ReadFile(out_);
  r.err = ReadFile(err_);
  return r;
}

// Rereads the whole output file on each call, so a caller can poll it for a line the child prints
// once it is ready.
std::string Child::OutputSoFar() const { return ReadFile(out_); }

// Entries are in the NAME=value form execve takes; the home directory is created here because the
// clients may write to it.
std::vector<std::string> ClientEnv(const testsupport::FakeKube& kube) {
  std::string home = kube.dir() + "/home";
  std::filesystem::create_directories(home);
  return {"PATH=/usr/bin:/bin",
          "HOME=" + home,
          "KUBECONFIG=" + kube.kubeconfig_path(),
          "KUBECACHEDIR=" + kube.dir() + "/cache",
          "NO_PROXY=127.0.0.1,localhost",
          "no_proxy=127.0.0.1,localhost",
          "PYTHONDONTWRITEBYTECODE=1"};
}

bool HaveKubectl() { return access(kKubectl, X_OK) == 0; }

bool HavePythonClient() {
  static int have = -1;
  // The result is cached in `have` (-1 until first checked), so the shell runs once per process.
  if (have < 0) have = std::system("/usr/bin/python3 -c 'import kubernetes' >/dev/null 2>&1") == 0;
  return have == 1;
}

Outcome RunKubectl(const testsupport::FakeKube& kube, std::vector<std::string> args, std::chrono::milliseconds limit) {
  // The temporary Child lives until Wait returns; Wait clears its pid, so its destruction then
  // kills nothing.
  return StartKubectl(kube, std::move(args)).Wait(limit);
}

Child StartKubectl(const testsupport::FakeKube& kube, std::vector<std::string> args) {
  args.insert(args.begin(), {kKubectl, "--kubeconfig", kube.kubeconfig_path()});
  // Returned by guaranteed copy elision: Child cannot be copied, and the object is built straight
  // in the caller's storage.
  return Child(args, ClientEnv(kube), kube.dir());
}

Outcome RunPython(const testsupport::FakeKube& kube, const std::string& script, std::vector<std::string> args,
                  std::chrono::milliseconds limit) {
  args.insert(args.begin(), {"/usr/bin/python3", std::string(FAKE_KUBE_TEST_DIR) + "/py/" + script});
  return Child(args, ClientEnv(kube), kube.dir()).Wait(limit);
}

RawTls::RawTls(const testsupport::FakeKube& kube) {
  std::string rest = kube.base_url().substr(std::string("https://").size());
  int port = std::stoi(rest.substr(rest.rfind(':') + 1));
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On a failed connect or handshake ssl_ stays null, so ok() is false and Send and Read return at
  // once.
  if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  // Stored before the handshake so the destructor frees the context even when SSL_connect fails.
  ctx_ = ctx;
  SSL_CTX_load_verify_locations(ctx, kube.ca_file().c_str(), nullptr);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd_);
  SSL_set_tlsext_host_name(ssl, "localhost");
  if (SSL_connect(ssl) != 1) {
    SSL_free(ssl);
    return;
  }
  ssl_ = ssl;
}

RawTls::~RawTls() {
  if (ssl_) SSL_free(static_cast<SSL*>(ssl_));
  if (ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
  if (fd_ >= 0) close(fd_);
}

bool RawTls::Send(const std::string& data) {
  if (!ssl_) return false;
  size_t done = 0;
  while (done < data.size()) {
    // Loops until every byte is written; any failure, such as the server having hung up, returns
    // false at once.
    int n = SSL_write(static_cast<SSL*>(ssl_), data.data() + done, static_cast<int>(data.size() - done));
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string RawTls::Read(std::chrono::milliseconds limit, const std::string& until_text, bool* eof) {
  std::string got;
  if (eof) *eof = false;
  if (!ssl_) {
    if (eof) *eof = true;
    return got;
  }
  auto until = std::chrono::steady_clock::now() + limit;
  SSL* ssl = static_cast<SSL*>(ssl_);
  while (until_text.empty() || got.find(until_text) == std::string::npos) {
    // Records already decrypted inside OpenSSL do not show as readable on the socket, so poll runs
    // only when none are buffered; otherwise the wait could block on data already in hand.
    if (SSL_pending(ssl) == 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    }
    char buf[16384];
    int n = SSL_read(ssl, buf, sizeof buf);
    // Any non-positive result, the server's close or an error, ends the read and counts as end of
    // stream.
    if (n <= 0) {
      if (eof) *eof = true;
      break;
    }
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

void RawTls::Drop(bool reset) {
  if (fd_ >= 0) {
    // A zero linger time makes close send a reset instead of an orderly FIN. SSL_shutdown is never
    // called, so no close_notify goes out either way.
    linger l{1, 0};
    if (reset) setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(fd_);
    // Clearing fd_ and ssl_ keeps the destructor from closing or freeing them twice; ctx_ is left
    // for the destructor.
    fd_ = -1;
  }
  if (ssl_) {
    SSL_free(static_cast<SSL*>(ssl_));
    ssl_ = nullptr;
  }
}

}  // namespace fakekube_test
