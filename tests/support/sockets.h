// Plain TCP on loopback for the test servers that speak raw bytes: an accept loop
// that serves each connection on its own thread, a listener and a dialer.
//
//   testsupport::Acceptor acceptor([](int fd) { ::send(fd, "hi", 2, MSG_NOSIGNAL); });
//   int fd = testsupport::DialLoopback("127.0.0.1", acceptor.port());
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class Acceptor {
 public:
  // Serves one connection; the Acceptor closes fd once it returns.
  using Serve = std::function<void(int fd)>;

  // Listens on 127.0.0.1 (a free port); throws std::runtime_error when it cannot.
  explicit Acceptor(Serve serve);
  // Stop().
  ~Acceptor();
  Acceptor(const Acceptor&) = delete;
  Acceptor& operator=(const Acceptor&) = delete;

  // Stops accepting, shuts down every connection and tracked socket (so blocked
  // reads and writes end) and waits for the serving threads. Owners whose Serve
  // uses their own members call it first in their destructor. Idempotent.
  void Stop();
  bool stopping() const { return stopping_; }
  int port() const { return port_; }
  // Connections accepted so far.
  int accepted() const { return accepted_; }
  // Another socket that Stop shuts down, such as a tunnel's far end; untrack it
  // before closing it.
  void Track(int fd);
  void Untrack(int fd);

 private:
  void Loop();

  Serve serve_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::mutex mu_;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread thread_;
};

// A listening socket on 127.0.0.1 at a free port (stored in port); -1 on failure.
int ListenLoopback(int& port);
// A TCP connection to ip:port (a loopback address); -1 when it fails.
int DialLoopback(const std::string& ip, int port);
// A port on 127.0.0.1 that nothing listens on.
int ClosedPort();

}  // namespace testsupport
