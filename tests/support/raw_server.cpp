#include "support/raw_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace testsupport {
namespace {

// A header's value from a request head, or empty.
std::string HeaderValue(const std::string& head, std::string_view name) {
  std::size_t pos = head.find("\r\n");
  while (pos != std::string::npos && pos + 2 < head.size()) {
    const std::size_t start = pos + 2;
    std::size_t end = head.find("\r\n", start);
    if (end == std::string::npos) end = head.size();
    std::string_view line(head.data() + start, end - start);
    if (line.size() > name.size() && line[name.size()] == ':' &&
        strncasecmp(line.data(), name.data(), name.size()) == 0) {
      std::string_view v = line.substr(name.size() + 1);
      while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
      return std::string(v);
    }
    pos = end;
  }
  return {};
}

}  // namespace

RawServer::Script& RawServer::Script::ReadHead() {
  steps_.push_back({.kind = Kind::kReadHead});
  return *this;
}

RawServer::Script& RawServer::Script::ReadRequest() {
  steps_.push_back({.kind = Kind::kReadRequest});
  return *this;
}

RawServer::Script& RawServer::Script::Hold() {
  steps_.push_back({.kind = Kind::kHold});
  return *this;
}

RawServer::Script& RawServer::Script::Again() {
  steps_.push_back({.kind = Kind::kAgain});
  return *this;
}

RawServer::Script& RawServer::Script::Send(std::string bytes) {
  steps_.push_back({.kind = Kind::kSend, .bytes = std::move(bytes)});
  return *this;
}

RawServer::Script& RawServer::Script::Drip(std::string bytes, std::chrono::milliseconds gap) {
  steps_.push_back({.kind = Kind::kDrip, .bytes = std::move(bytes), .pause = gap});
  return *this;
}

RawServer::Script& RawServer::Script::Stall(std::chrono::milliseconds pause) {
  steps_.push_back({.kind = Kind::kStall, .pause = pause});
  return *this;
}

RawServer::Script& RawServer::Script::Repeat(std::string block, std::uint64_t total) {
  if (block.empty()) throw std::invalid_argument("RawServer: Repeat needs a block");
  steps_.push_back({.kind = Kind::kRepeat, .bytes = std::move(block), .total = total});
  return *this;
}

RawServer::Script& RawServer::Script::Reset() {
  steps_.push_back({.kind = Kind::kReset});
  return *this;
}

RawServer::RawServer(std::string reply) : RawServer(Script().ReadHead().Send(std::move(reply))) {}

RawServer::RawServer(Script script) : script_(std::move(script)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(listen_fd_, 64) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("RawServer: cannot listen on loopback");
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

RawServer::~RawServer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  wake_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  for (auto& t : workers_) t.join();
  ::close(listen_fd_);
}

std::string RawServer::Address() const { return "127.0.0.1:" + std::to_string(port_); }

std::string RawServer::URL(const std::string& path, const std::string& scheme) const {
  return scheme + "://" + Address() + path;
}

std::vector<std::string> RawServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void RawServer::AcceptLoop() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_ || errno != EINTR) return;
      continue;
    }
    std::lock_guard lock(mu_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    connections_++;
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { Play(fd); });
  }
}

bool RawServer::SendAll(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    bytes_sent_ += static_cast<std::uint64_t>(w);
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool RawServer::Pause(std::chrono::milliseconds pause) {
  std::unique_lock lock(mu_);
  return !wake_.wait_for(lock, pause, [this] { return stopping_.load(); });
}

bool RawServer::Fill(int fd, std::string& buffered) {
  char buf[65536];
  for (;;) {
    if (stopping_) return false;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffered.append(buf, static_cast<std::size_t>(n));
    return true;
  }
}

bool RawServer::ReadRequest(int fd, std::string& buffered, bool body) {
  std::size_t end;
  while ((end = buffered.find("\r\n\r\n")) == std::string::npos) {
    if (!Fill(fd, buffered)) return false;
  }
  const std::string head = buffered.substr(0, end + 4);
  buffered.erase(0, end + 4);
  {
    std::lock_guard lock(mu_);
    requests_.push_back(head);
  }
  if (!body) return true;
  if (strcasecmp(HeaderValue(head, "Transfer-Encoding").c_str(), "chunked") == 0) {
    for (;;) {
      std::size_t eol;
      while ((eol = buffered.find("\r\n")) == std::string::npos) {
        if (!Fill(fd, buffered)) return false;
      }
      const std::size_t size = std::strtoul(buffered.c_str(), nullptr, 16);
      while (buffered.size() < eol + 2 + size + 2) {
        if (!Fill(fd, buffered)) return false;
      }
      buffered.erase(0, eol + 2 + size + 2);
      if (size == 0) return true;  // trailers are not expected
    }
  }
  const std::size_t length = std::strtoul(HeaderValue(head, "Content-Length").c_str(), nullptr, 10);
  while (buffered.size() < length) {
    if (!Fill(fd, buffered)) return false;
  }
  buffered.erase(0, length);
  return true;
}

void RawServer::Hold(int fd) {
  char b;
  while (!stopping_) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    // Peeked only: bytes the client sends stay unread (an upload stalls), but its
    // close is noticed.
    if (::recv(fd, &b, 1, MSG_PEEK) <= 0) return;
    Pause(std::chrono::milliseconds(20));
  }
}

void RawServer::Play(int fd) {
  bool alive = true;
  bool reset = false;
  std::string buffered;  // bytes read past the last request
  const auto& steps = script_.steps_;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto& step = steps[i];
    if (!alive || stopping_) break;
    switch (step.kind) {
      case Script::Kind::kReadHead:
      case Script::Kind::kReadRequest:
        alive = ReadRequest(fd, buffered, step.kind == Script::Kind::kReadRequest);
        break;
      case Script::Kind::kHold:
        Hold(fd);
        alive = false;
        break;
      case Script::Kind::kAgain:
        i = static_cast<std::size_t>(-1);  // the loop's ++i starts over
        break;
      case Script::Kind::kSend:
        alive = SendAll(fd, step.bytes.data(), step.bytes.size());
        break;
      case Script::Kind::kDrip:
        for (std::size_t i = 0; alive && i < step.bytes.size(); ++i) {
          alive = Pause(step.pause) && SendAll(fd, &step.bytes[i], 1);
        }
        break;
      case Script::Kind::kStall:
        alive = Pause(step.pause);
        break;
      case Script::Kind::kRepeat: {
        // The block repeated into one large buffer, so a short block costs few writes.
        std::string chunk = step.bytes;
        while (chunk.size() < 65536) chunk += step.bytes;
        std::uint64_t left = step.total;
        while (alive && !stopping_ && (step.total == 0 || left > 0)) {
          std::size_t n = chunk.size();
          if (step.total != 0) n = static_cast<std::size_t>(std::min<std::uint64_t>(n, left));
          alive = SendAll(fd, chunk.data(), n);
          if (step.total != 0) left -= n;
        }
        break;
      }
      case Script::Kind::kReset:
        reset = true;
        alive = false;
        break;
    }
  }
  if (reset) {
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  } else {
    ::shutdown(fd, SHUT_WR);
  }
  std::lock_guard lock(mu_);
  std::erase(open_fds_, fd);
  ::close(fd);
}

}  // namespace testsupport
