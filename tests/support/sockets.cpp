/*
 * Runs loopback TCP servers for tests. Acceptor binds its listener when constructed, then a
 * background loop accepts connections and hands each one to the Serve callback on its own worker
 * thread. Each connection's descriptor is tracked in open_fds_ until the callback returns. Stop
 * sets the stopping flag under mu_ and shuts down every tracked socket and the listener, so
 * blocked accepts, reads and writes return; it then joins the loop before the workers.
 * ListenLoopback, DialLoopback and ClosedPort are free helpers, and ListenLoopback is also how
 * Acceptor gets its port.
 */
#include "support/sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace testsupport {

Acceptor::Acceptor(Serve serve) : serve_(std::move(serve)) {
  listen_fd_ = ListenLoopback(port_);
  if (listen_fd_ < 0) throw std::runtime_error("cannot listen on loopback");
  thread_ = std::thread([this] { Loop(); });
}

Acceptor::~Acceptor() { Stop(); }

void Acceptor::Stop() {
  {
    std::lock_guard lock(mu_);
    // exchange returns true to every call after the first, so only the first caller joins the
    // threads and closes the listener.
    if (stopping_.exchange(true)) return;
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  ::shutdown(listen_fd_, SHUT_RDWR);
  thread_.join();
  // No thread is added once the loop ended.
  for (auto& t : workers_) t.join();
  ::close(listen_fd_);
}

void Acceptor::Track(int fd) {
  std::lock_guard lock(mu_);
  // Because stopping_ is read under mu_, a socket tracked after Stop's shutdown pass is shut down
  // here instead.
  if (stopping_) ::shutdown(fd, SHUT_RDWR);
  open_fds_.push_back(fd);
}

void Acceptor::Untrack(int fd) {
  std::lock_guard lock(mu_);
  std::erase(open_fds_, fd);
}

void Acceptor::Loop() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Once Stop shuts the listener down, accept fails and the loop ends; only EINTR on a live
      // acceptor retries.
      if (stopping_ || errno != EINTR) return;
      continue;
    }
    // Checking stopping_ and adding the worker under mu_ makes each accepted fd either closed here
    // or reached by Stop's shutdown pass.
    std::lock_guard lock(mu_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    ++accepted_;
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] {
      serve_(fd);
      Untrack(fd);
      ::close(fd);
    });
  }
}

int ListenLoopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Binding with port 0 lets the system pick a free port, which getsockname then reads back.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

int DialLoopback(const std::string& ip, int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1 || (ntohl(addr.sin_addr.s_addr) >> 24) != 127) return -1;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int ClosedPort() {
  int port = 0;
  int fd = ListenLoopback(port);
  // Closing the listener right away frees the port, leaving nothing listening on it.
  if (fd >= 0) ::close(fd);
  return port;
}

}  // namespace testsupport
