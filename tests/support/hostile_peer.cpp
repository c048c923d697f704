/*
 * Runs a loopback TCP listener whose acceptor thread hands each accepted socket to the test's
 * script, each on a worker thread of its own, wrapped in a Conn. Conn keeps received bytes in
 * buffered_ so that a request can be split from whatever follows it. Every request head read is
 * appended to the shared requests_ under mu_, and its body is added afterwards. The stop_ flag,
 * polled every 50 ms, together with the destructor's shutdowns, ends the acceptor and the scripts
 * before any socket is closed.
 */
#include "support/hostile_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <strings.h>

namespace httptest {
namespace {

// A header's value from a request head, or empty.
std::string HeaderValue(const std::string& head, std::string_view name) {
  // The search starts after the first CRLF, so the request line is never taken for a header. The
  // loop ends once no line is left, and the blank line that ends the head matches nothing.
  std::size_t pos = head.find("\r\n");
  while (pos != std::string::npos && pos + 2 < head.size()) {
    std::size_t start = pos + 2;
    std::size_t end = head.find("\r\n", start);
    if (end == std::string::npos) end = head.size();
    std::string_view line(head.data() + start, end - start);
    auto colon = line.find(':');
    // The colon must sit right after the name, so Content-Length does not match a
    // Content-Length-Extra line. The name compares without case, and only leading spaces of the
    // value are dropped.
    if (colon == name.size() && strncasecmp(line.data(), name.data(), name.size()) == 0) {
      std::string_view v = line.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
      return std::string(v);
    }
    pos = end;
  }
  return {};
}

}  // namespace

// For example, ReplyHead("200 OK", {"Content-Length: 0"}) gives "HTTP/1.1 200
// OK\r\nContent-Length: 0\r\n\r\n".
std::string ReplyHead(std::string_view status, std::initializer_list<std::string_view> headers) {
  std::string out = "HTTP/1.1 " + std::string(status) + "\r\n";
  for (auto h : headers) out += std::string(h) + "\r\n";
  return out + "\r\n";
}

bool HostilePeer::Conn::Fill() {
  char buf[64 * 1024];
  for (;;) {
    if (owner_->stop_.load()) return false;
    pollfd p{fd_, POLLIN, 0};
    // A 50 ms poll instead of a blocking recv lets the loop see stop_ soon after the destructor
    // sets it.
    int r = ::poll(&p, 1, 50);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the client closed, and the caller then gives up on the request.
    if (n <= 0) return false;
    buffered_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
}

bool HostilePeer::Conn::ReadHead(RawRequest* out) {
  std::size_t end;
  while ((end = buffered_.find("\r\n\r\n")) == std::string::npos) {
    if (!Fill()) return false;
  }
  RawRequest req;
  req.head = buffered_.substr(0, end + 4);
  buffered_.erase(0, end + 4);
  // For "GET /x HTTP/1.1", sp is 3 and sp2 is 6, so the method is "GET" and the target is the 2
  // bytes "/x".
  auto sp = req.head.find(' ');
  auto sp2 = req.head.find(' ', sp + 1);
  req.method = req.head.substr(0, sp);
  req.target = req.head.substr(sp + 1, sp2 - sp - 1);
  *out = req;
  std::lock_guard lock(owner_->mu_);
  owner_->requests_.push_back(std::move(req));
  return true;
}

bool HostilePeer::Conn::ReadRequest(RawRequest* out) {
  if (!ReadHead(out)) return false;
  std::string body;
  // Each chunk is a hex size line, then the data, then a CRLF. For "5\r\nhello\r\n", eol is 1 and
  // size is 5, so 1+2+5+2 = 10 bytes must be buffered. A zero-size chunk ends the body.
  if (strcasecmp(HeaderValue(out->head, "Transfer-Encoding").c_str(), "chunked") == 0) {
    for (;;) {
      std::size_t eol;
      while ((eol = buffered_.find("\r\n")) == std::string::npos) {
        if (!Fill()) return false;
      }
      std::size_t size = std::strtoul(buffered_.c_str(), nullptr, 16);
      while (buffered_.size() < eol + 2 + size + 2) {
        if (!Fill()) return false;
      }
      body.append(buffered_, eol + 2, size);
      buffered_.erase(0, eol + 2 + size + 2);
      if (size == 0) break;
    }
  } else {
    // Without a Content-Length header the empty value parses as 0, so the request has no body.
    std::size_t length = std::strtoul(HeaderValue(out->head, "Content-Length").c_str(), nullptr, 10);
    while (buffered_.size() < length) {
      if (!Fill()) return false;
    }
    body = buffered_.substr(0, length);
    buffered_.erase(0, length);
  }
  out->body = body;
  std::lock_guard lock(owner_->mu_);
  // ReadHead stored the head without a body; the body is set on the last stored request.
  owner_->requests_.back().body = std::move(body);
  return true;
}

bool HostilePeer::Conn::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    if (owner_->stop_.load()) return false;
    // MSG_NOSIGNAL turns a write to a closed client into an error return instead of a SIGPIPE to
    // the test process.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool HostilePeer::Conn::Drip(std::string_view bytes, std::chrono::milliseconds pause) {
  for (char c : bytes) {
    if (!Send(std::string_view(&c, 1))) return false;
    // The pause follows every byte, the last one included.
    std::this_thread::sleep_for(pause);
  }
  return true;
}

void HostilePeer::Conn::Endless() {
  const std::string filler(64 * 1024, 'x');
  // This loops until Send fails, which happens when the client is gone or the peer is stopping.
  while (Send(filler)) {
  }
}

void HostilePeer::Conn::Hold() {
  char buf[4096];
  while (!owner_->stop_.load()) {
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, 50);
    if (r > 0) {
      // Bytes the client sends are taken only to notice when it closes.
      ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_PEEK);
      if (n <= 0) return;
      // Peeked bytes keep poll reporting input, so this sleep stops the loop from spinning while
      // the client's data sits unread.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

// This only shuts the socket down; the descriptor stays open until the destructor closes it.
void HostilePeer::Conn::Close() { ::shutdown(fd_, SHUT_RDWR); }

HostilePeer::HostilePeer(Script script) : script_(std::move(script)) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname then reads back into port_.
  addr.sin_port = 0;
  ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd_, 16);
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // The acceptor starts last, once fd_ and port_ are set.
  acceptor_ = std::thread([this] { Accept(); });
}

HostilePeer::~HostilePeer() {
  stop_.store(true);
  ::shutdown(fd_, SHUT_RDWR);
  // Joining the acceptor first means workers_ and open_ gain no more entries while they are walked
  // below.
  acceptor_.join();
  {
    std::lock_guard lock(mu_);
    // Shutting each accepted socket down wakes scripts blocked in send or recv so that their
    // threads can be joined. Closing waits until after the joins, so no worker uses a closed
    // descriptor.
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : workers_) t.join();
  for (int fd : open_) ::close(fd);
  ::close(fd_);
}

void HostilePeer::Accept() {
  while (!stop_.load()) {
    pollfd p{fd_, POLLIN, 0};
    // The 50 ms timeout lets the loop check stop_ even when no client connects.
    if (::poll(&p, 1, 50) <= 0) continue;
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    accepted_.fetch_add(1);
    std::lock_guard lock(mu_);
    open_.push_back(c);
    workers_.emplace_back([this, c] {
      Conn conn;
      conn.fd_ = c;
      conn.owner_ = this;
      // Once the script returns, the socket is shut down, but its descriptor stays in open_ for
      // the destructor to close.
      script_(conn);
      ::shutdown(c, SHUT_RDWR);
    });
  }
}

std::string HostilePeer::Address() const { return "127.0.0.1:" + std::to_string(port_); }

std::string HostilePeer::URL(const std::string& path, const std::string& scheme) const {
  return scheme + "://" + Address() + path;
}

std::vector<RawRequest> HostilePeer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

}  // namespace httptest
