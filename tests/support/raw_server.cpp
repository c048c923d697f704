/*
 * Serves scripted, misbehaving replies on a loopback port. Each constructor ends as a Handler that
 * the Acceptor runs with a Conn for every accepted socket. A plain reply string becomes a Script
 * that reads the head and then sends the reply, and a Script replays its recorded steps through
 * Conn. Conn keeps unread bytes in buffered_, records each request in the shared requests_ under
 * mu_, and counts bytes_sent_. The destructor sets stopping_ and notifies wake_, which cuts short
 * any Pause and makes the I/O loops give up.
 */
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
    // The colon must come right after the name, so Content-Length does not match Content-Length-X;
    // case is ignored.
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

std::string ReplyHead(std::string_view status, std::initializer_list<std::string_view> headers) {
  std::string out = "HTTP/1.1 " + std::string(status) + "\r\n";
  for (auto h : headers) out += std::string(h) + "\r\n";
  return out + "\r\n";
}

// Each builder method appends one step and returns the script, so calls chain.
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
  // An empty block would never grow Conn::Repeat's buffer to 64 KiB, so it is refused when the
  // script is built.
  if (block.empty()) throw std::invalid_argument("RawServer: Repeat needs a block");
  steps_.push_back({.kind = Kind::kRepeat, .bytes = std::move(block), .total = total});
  return *this;
}

RawServer::Script& RawServer::Script::Reset() {
  steps_.push_back({.kind = Kind::kReset});
  return *this;
}

// A bare reply is sent after the head only, so any request body stays unread.
RawServer::RawServer(std::string reply) : RawServer(Script().ReadHead().Send(std::move(reply))) {}

RawServer::RawServer(Script script)
    : RawServer(Handler([script = std::move(script)](Conn& conn) { script.Play(conn); })) {}

RawServer::RawServer(Handler handler)
    : handler_(std::move(handler)), acceptor_(std::make_unique<Acceptor>([this](int fd) { Serve(fd); })) {}

RawServer::~RawServer() {
  {
    std::lock_guard lock(mu_);
    // stopping_ is set under mu_, so a Pause that has just checked it under the same lock cannot
    // miss the notify.
    stopping_ = true;
  }
  wake_.notify_all();
  acceptor_->Stop();
}

int RawServer::port() const { return acceptor_->port(); }
int RawServer::connections() const { return acceptor_->accepted(); }

std::string RawServer::Address() const { return "127.0.0.1:" + std::to_string(port()); }

std::string RawServer::URL(const std::string& path, const std::string& scheme) const {
  return scheme + "://" + Address() + path;
}

// These are heads only, in the order they were read across all connections.
std::vector<std::string> RawServer::requests() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> heads;
  heads.reserve(requests_.size());
  for (const auto& r : requests_) heads.push_back(r.head);
  return heads;
}

std::vector<RawRequest> RawServer::received() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void RawServer::Serve(int fd) {
  Conn conn(*this, fd);
  handler_(conn);
  // SO_LINGER with a zero timeout makes the close send a reset instead of a normal end. Otherwise,
  // shutting down the write side tells the client the reply is complete.
  if (conn.reset_) {
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  } else {
    ::shutdown(fd, SHUT_WR);
  }
}

bool RawServer::Conn::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    if (owner_.stopping_) return false;
    ssize_t w = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    // This counts bytes written by every connection, not only this one.
    owner_.bytes_sent_ += static_cast<std::uint64_t>(w);
    bytes.remove_prefix(static_cast<std::size_t>(w));
  }
  return true;
}

bool RawServer::Conn::Drip(std::string_view bytes, std::chrono::milliseconds gap) {
  for (char c : bytes) {
    // The gap comes before each byte, and a stop during it ends the drip.
    if (!Pause(gap) || !Send(std::string_view(&c, 1))) return false;
  }
  return true;
}

bool RawServer::Conn::Pause(std::chrono::milliseconds pause) {
  std::unique_lock lock(owner_.mu_);
  // wait_for returns true as soon as stopping_ is set. So Pause(100 ms) gives true after the full
  // 100 ms, and false on an early stop.
  return !owner_.wake_.wait_for(lock, pause, [this] { return owner_.stopping_.load(); });
}

bool RawServer::Conn::Repeat(std::string_view block, std::uint64_t total) {
  if (block.empty()) return false;
  // The block repeated into one large buffer, so a short block costs few writes.
  std::string chunk(block);
  while (chunk.size() < 65536) chunk += block;
  // A total of 0 means send forever, until Send fails.
  std::uint64_t left = total;
  while (total == 0 || left > 0) {
    std::size_t n = chunk.size();
    // With block "ab" and total 5, the 65536-byte chunk is cut to 5 bytes and "ababa" goes out. A
    // total that is not a multiple of the block therefore ends mid-block.
    if (total != 0) n = static_cast<std::size_t>(std::min<std::uint64_t>(n, left));
    if (!Send(std::string_view(chunk.data(), n))) return false;
    if (total != 0) left -= n;
  }
  return true;
}

bool RawServer::Conn::Fill() {
  char buf[65536];
  for (;;) {
    if (owner_.stopping_) return false;
    // Unlike Hold, this blocks in recv; stopping_ is checked only between reads.
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffered_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
}

bool RawServer::Conn::ReadHead(RawRequest* out) {
  std::size_t end;
  while ((end = buffered_.find("\r\n\r\n")) == std::string::npos) {
    if (!Fill()) return false;
  }
  RawRequest req;
  req.head = buffered_.substr(0, end + 4);
  buffered_.erase(0, end + 4);
  const auto sp = req.head.find(' ');
  const auto sp2 = req.head.find(' ', sp + 1);
  req.method = req.head.substr(0, sp);
  req.target = req.head.substr(sp + 1, sp2 - sp - 1);
  // out may be null; the request is recorded either way.
  if (out != nullptr) *out = req;
  std::lock_guard lock(owner_.mu_);
  owner_.requests_.push_back(std::move(req));
  return true;
}

bool RawServer::Conn::ReadRequest(RawRequest* out) {
  RawRequest req;
  // The head is read into a local request so that out gets head and body together.
  if (!ReadHead(&req)) return false;
  std::string body;
  if (strcasecmp(HeaderValue(req.head, "Transfer-Encoding").c_str(), "chunked") == 0) {
    for (;;) {
      std::size_t eol;
      while ((eol = buffered_.find("\r\n")) == std::string::npos) {
        if (!Fill()) return false;
      }
      // The hex size sits at the start of the buffer. For "5\r\nhello\r\n", eol is 1 and size is
      // 5, so 1+2+5+2 = 10 bytes must be buffered before the data and its CRLF are taken.
      const std::size_t size = std::strtoul(buffered_.c_str(), nullptr, 16);
      while (buffered_.size() < eol + 2 + size + 2) {
        if (!Fill()) return false;
      }
      body.append(buffered_, eol + 2, size);
      buffered_.erase(0, eol + 2 + size + 2);
      if (size == 0) break;  // trailers are not expected
    }
  } else {
    // A missing Content-Length parses as 0, giving an empty body.
    const std::size_t length = std::strtoul(HeaderValue(req.head, "Content-Length").c_str(), nullptr, 10);
    while (buffered_.size() < length) {
      if (!Fill()) return false;
    }
    body = buffered_.substr(0, length);
    buffered_.erase(0, length);
  }
  req.body = body;
  if (out != nullptr) *out = std::move(req);
  std::lock_guard lock(owner_.mu_);
  // The body joins the last recorded entry, which ReadHead stored with the head alone.
  owner_.requests_.back().body = std::move(body);
  return true;
}

void RawServer::Conn::Hold() {
  char b;
  while (!owner_.stopping_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    // Peeked only: bytes the client sends stay unread (an upload stalls), but its
    // close is noticed.
    if (::recv(fd_, &b, 1, MSG_PEEK) <= 0) return;
    // Peeked bytes keep poll ready, so this pause keeps the loop from spinning and still ends
    // early on a stop.
    Pause(std::chrono::milliseconds(20));
  }
}

void RawServer::Conn::Close() { ::shutdown(fd_, SHUT_RDWR); }

void RawServer::Script::Play(Conn& conn) const {
  bool alive = true;
  for (std::size_t i = 0; alive && i < steps_.size(); ++i) {
    const auto& step = steps_[i];
    switch (step.kind) {
      case Kind::kReadHead:
        // A failed read means the client closed or the server is stopping, which ends the script.
        alive = conn.ReadHead();
        break;
      case Kind::kReadRequest:
        alive = conn.ReadRequest();
        break;
      case Kind::kHold:
        conn.Hold();
        // Hold and Reset end the script, so later steps never run.
        alive = false;
        break;
      // With Again at the end, a script such as ReadRequest, Send, Again answers every request on
      // a kept-alive connection until a step fails.
      case Kind::kAgain:
        i = static_cast<std::size_t>(-1);  // the loop's ++i starts over
        break;
      case Kind::kSend:
        alive = conn.Send(step.bytes);
        break;
      case Kind::kDrip:
        alive = conn.Drip(step.bytes, step.pause);
        break;
      case Kind::kStall:
        alive = conn.Pause(step.pause);
        break;
      case Kind::kRepeat:
        alive = conn.Repeat(step.bytes, step.total);
        break;
      case Kind::kReset:
        conn.Reset();
        alive = false;
        break;
    }
  }
}

}  // namespace testsupport
