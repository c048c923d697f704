/*
 * A TLS HTTP/1.1 server for the fake API server. Bind opens the listening socket, Run accepts on
 * the caller's thread and starts one detached thread per connection, and Stop wakes Run through a
 * self-pipe. Each connection thread handshakes, then loops over requests: it parses the head, asks
 * the gate before reading any body, reads a sized or chunked body within the limits, calls the
 * handler, and replies with either a sized body or a chunked stream written through Conn. The set
 * of open sockets, guarded by a mutex, enforces max_connections and lets Run shut every connection
 * down when it stops.
 */
#include "fake-kube-apiserver/http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "simkit/text.h"

namespace fakekube {

namespace {

using Clock = std::chrono::steady_clock;

// Turns a deadline into a poll time-out: 0 once it has passed, capped at 2^30 so the int cannot
// overflow; a deadline 1500 ms away gives 1500.
int MillisUntil(Clock::time_point until) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// ASCII lower-casing for header names and for case-insensitive value checks; the unsigned char
// cast keeps tolower defined for bytes above 127.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Strips only spaces and tabs from both ends of a header value; a value of blanks alone becomes
// empty.
std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// Reason phrase for the status line; unlisted codes get "Status", so every code still yields a
// well-formed status line.
const char* Reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Request Entity Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
  }
}

// Builds a Kubernetes-style Status object; `reason` fills the machine-readable reason field, and
// close is set so OneRequest folds it into keep-alive and ends the connection.
Response StatusReply(int code, const char* reason, const std::string& message) {
  json s = {{"kind", "Status"},     {"apiVersion", "v1"}, {"metadata", json::object()}, {"status", "Failure"},
            {"message", message}, {"reason", reason},   {"code", code}};
  Response r{code, "application/json", s.dump(), nullptr};
  r.close = true;
  return r;
}

// One TLS connection on a non-blocking socket; every operation has a deadline.
class Conn : public StreamIo {
 public:
  // limits_ is a reference to Impl::limits, which must outlive the connection.
  Conn(int fd, SSL* ssl, const HttpLimits& limits) : fd_(fd), ssl_(ssl), limits_(limits) {}
  // SSL_set_fd does not hand the descriptor to OpenSSL, so it is closed here after the SSL object;
  // this also runs when SSL_new failed and ssl_ is null.
  ~Conn() override {
    if (ssl_) {
      if (handshaken_) SSL_shutdown(ssl_);  // best effort close_notify, never waits
      SSL_free(ssl_);
    }
    ::close(fd_);
  }

  // Runs one TLS operation (accept, read or write) on the non-blocking socket,
  // waiting whenever OpenSSL asks for the socket to become readable or writable (a
  // renegotiation can make a read want to write and back). Returns the operation's
  // positive result, or -1 on error, end of stream or `until` passing.
  template <class Op>
  int Retry(Op op, Clock::time_point until) {
    while (true) {
      // Clearing the thread's error queue first keeps SSL_get_error from reporting an error left
      // by an earlier operation.
      ERR_clear_error();
      int r = op();
      if (r > 0) return r;
      int e = SSL_get_error(ssl_, r);
      // Only WANT_READ and WANT_WRITE are retried; close_notify, syscall and protocol errors give
      // want 0 and end with -1.
      short want = e == SSL_ERROR_WANT_READ ? POLLIN : e == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
      if (want == 0 || !WaitFd(want, until)) return -1;
    }
  }

  bool Handshake() {
    // The handshake is bounded by read_timeout; handshaken_ decides whether the destructor sends
    // close_notify.
    handshaken_ = Retry([this] { return SSL_accept(ssl_); }, Clock::now() + limits_.read_timeout) > 0;
    return handshaken_;
  }

  // Reads more bytes into the buffer; false on end of stream, error or time-out.
  bool Fill(Clock::time_point until) {
    // 16 KiB, the largest TLS record payload.
    char buf[16384];
    int r = Retry([&] { return SSL_read(ssl_, buf, sizeof buf); }, until);
    if (r <= 0) return false;
    in_.append(buf, static_cast<size_t>(r));
    return true;
  }

  bool Send(const std::string& data) {
    // One deadline covers the whole send, so a slowly reading client fails once write_timeout
    // passes in total, not per write.
    auto until = Clock::now() + limits_.write_timeout;
    size_t done = 0;
    while (done < data.size()) {
      int r = Retry([&] {
        // With partial writes enabled SSL_write may take fewer bytes, so done advances by r; each
        // call is capped at 1 MiB to fit in an int.
        return SSL_write(ssl_, data.data() + done, static_cast<int>(std::min<size_t>(data.size() - done, 1 << 20)));
      }, until);
      if (r <= 0) return false;
      done += static_cast<size_t>(r);
    }
    return true;
  }

  // Waits for the first byte of the next request for at most the idle time-out.
  bool AwaitRequest() {
    // SSL_pending counts bytes already decrypted but not yet handed over, which poll cannot see;
    // without it a pipelined request could wait for the idle time-out.
    if (!in_.empty() || SSL_pending(ssl_) > 0) return true;
    return Fill(Clock::now() + limits_.idle_timeout);
  }

  // The buffer is shared by OneRequest's parser and WaitReadable, so bytes arriving after a
  // request or during a stream stay for the next request.
  std::string& buffer() { return in_; }

  // Ends a connection whose client may still be sending (a refused request's body):
  // stop writing, then read and drop what still arrives for a short while, so that the
  // client gets to read the reply instead of a reset. Bounded in bytes and time.
  void LingerClose() {
    ::shutdown(fd_, SHUT_WR);
    // The drain is bounded to 2 seconds and 4 MiB; it reads raw TCP bytes past TLS since they are
    // only thrown away.
    auto until = Clock::now() + std::chrono::seconds(2);
    size_t dropped = 0;
    while (dropped < 4 * 1024 * 1024) {
      char buf[16384];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n > 0) {
        dropped += static_cast<size_t>(n);
        continue;
      }
      // Stops on the peer's end of stream, a real error, or no data before the deadline; EAGAIN on
      // the non-blocking socket means wait.
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) || !WaitFd(POLLIN, until)) break;
    }
    handshaken_ = false;  // no close_notify after the write side is shut
  }

  // Each piece goes out as one HTTP chunk: hex length, CRLF, data, CRLF, e.g. 26 bytes as
  // "1a\r\n...\r\n". Empty data is skipped because a zero-length chunk would end the stream, which
  // Reply sends itself.
  bool Write(const std::string& data) override {
    if (data.empty()) return true;
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return Send(size + data + "\r\n");
  }

  // Waits for the stream's source `fd` while watching the client: kClosed when the client hangs
  // up, errs or sends more than max_header bytes, kReady when `fd` has any event, kTimeout at
  // `until`.
  Wait WaitReadable(int fd, Clock::time_point until) override {
    while (true) {
      pollfd p[2] = {{fd, POLLIN, 0}, {fd_, POLLIN | POLLRDHUP, 0}};
      int n = ::poll(p, 2, MillisUntil(until));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Wait::kClosed;
      if (p[1].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) return Wait::kClosed;
      if (p[1].revents & POLLIN) {
        // A client has nothing to say during a stream: what arrives is its close_notify
        // or the end of the connection. Anything else is kept for after the stream.
        char buf[4096];
        ERR_clear_error();
        int r = SSL_read(ssl_, buf, sizeof buf);
        if (r > 0) {
          in_.append(buf, static_cast<size_t>(r));
          if (in_.size() > limits_.max_header) return Wait::kClosed;
        } else {
          int e = SSL_get_error(ssl_, r);
          if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return Wait::kClosed;
        }
      }
      if (p[0].revents) return Wait::kReady;
      // n == 0 is poll's own time-out; the clock check ends a loop that keeps reading client bytes
      // while `fd` never becomes ready.
      if (n == 0 || Clock::now() >= until) return Wait::kTimeout;
    }
  }

 private:
  // True once the socket reports any event, errors included, before `until`; after EINTR the
  // remaining time is recomputed.
  bool WaitFd(short events, Clock::time_point until) {
    while (true) {
      pollfd p{fd_, events, 0};
      int n = ::poll(&p, 1, MillisUntil(until));
      if (n < 0 && errno == EINTR) continue;
      return n > 0;
    }
  }

  int fd_;
  SSL* ssl_;
  const HttpLimits& limits_;
  std::string in_;
  bool handshaken_ = false;
};

}  // namespace

// A % not followed by two hex digits stays literal, and + becomes a space only when asked (the
// query); with plus_is_space, "a%2Fb+c" gives "a/b c" and "100%" stays as is.
std::string PercentDecode(const std::string& s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  auto hex = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; };
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else if (plus_is_space && s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
  SSL_CTX* ctx = nullptr;
  HttpLimits limits;
  Gate gate;
  Handler handler;
  Logger logger;
  int listen_fd = -1;
  // Self-pipe: Stop writes one byte to wake[1] so Run's poll on wake[0] returns.
  int wake[2] = {-1, -1};
  std::atomic<bool> stopping{false};
  mutable std::mutex mu;
  // Signalled by Serve when the last connection leaves `open`; Run waits on it while stopping.
  std::condition_variable idle;
  std::set<int> open;  // sockets of open connections

  void Serve(int fd);
  // Reads and answers one request; false when the connection must close.
  bool OneRequest(Conn& conn);
  bool Reply(Conn& conn, const Request& req, Response res, bool keep_alive);
};

// Set-up failures are not reported here: a null ctx or a failed pipe is left for Bind to report.
// Partial writes with a moving buffer let Send retry from an advanced pointer.
HttpServer::HttpServer(X509* cert, EVP_PKEY* key, HttpLimits limits, Gate gate, Handler handler, Logger logger)
    : impl_(std::make_shared<Impl>()) {
  impl_->limits = limits;
  impl_->gate = std::move(gate);
  impl_->handler = std::move(handler);
  impl_->logger = std::move(logger);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx) {
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
    if (SSL_CTX_use_certificate(ctx, cert) != 1 || SSL_CTX_use_PrivateKey(ctx, key) != 1) {
      SSL_CTX_free(ctx);
      ctx = nullptr;
    }
  }
  impl_->ctx = ctx;
  // Non-blocking so that Stop's write never blocks.
  if (pipe2(impl_->wake, O_CLOEXEC | O_NONBLOCK) != 0) impl_->wake[0] = impl_->wake[1] = -1;
}

HttpServer::~HttpServer() {
  Stop();
  if (impl_->listen_fd >= 0) ::close(impl_->listen_fd);
  if (impl_->ctx) SSL_CTX_free(impl_->ctx);
  for (int fd : impl_->wake)
    if (fd >= 0) ::close(fd);
}

int HttpServer::OpenConnections() const {
  std::lock_guard lock(impl_->mu);
  return static_cast<int>(impl_->open.size());
}

// Tries each resolved address until one binds and listens; with port 0 the kernel picks a port,
// and the port read back through getsockname is returned.
base::Result<int> HttpServer::Bind(const std::string& host, int port) {
  if (!impl_->ctx || impl_->wake[0] < 0) return base::Error("the TLS server could not be set up");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found)
    return base::Error("cannot resolve " + host);
  int fd = -1;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 1024) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) return base::Error("cannot listen on " + host + ":" + service);
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  impl_->listen_fd = fd;
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
}

bool HttpServer::Run() {
  auto impl = impl_;
  if (impl->listen_fd < 0) return false;
  while (!impl->stopping) {
    pollfd p[2] = {{impl->listen_fd, POLLIN, 0}, {impl->wake[0], POLLIN, 0}};
    // No time-out: only a new connection or Stop's wake byte ends the wait.
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (impl->stopping) break;
    if (!(p[0].revents & POLLIN)) continue;
    int fd = ::accept4(impl->listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      // Out of descriptors and the like: let a connection end before trying again.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) usleep(10000);
      continue;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    {
      std::lock_guard lock(impl->mu);
      // Past max_connections a connection is closed at once, without any reply.
      if (static_cast<int>(impl->open.size()) >= impl->limits.max_connections) {
        ::close(fd);
        continue;
      }
      impl->open.insert(fd);
    }
    // The thread holds its own shared reference to Impl, so Impl stays alive while it runs even
    // after Run returns.
    std::thread([impl, fd] { impl->Serve(fd); }).detach();
  }
  // Wake every connection (idle waits and streams see the end of their socket) and
  // give them a moment to finish.
  std::unique_lock lock(impl->mu);
  for (int fd : impl->open) ::shutdown(fd, SHUT_RDWR);
  // Waits at most 3 s; Run returns true even if some connections are still open.
  impl->idle.wait_for(lock, std::chrono::seconds(3), [&] { return impl->open.empty(); });
  return true;
}

void HttpServer::Stop() {
  // exchange makes Stop idempotent, so only the first call writes the wake byte; the destructor
  // calls it again.
  if (impl_->stopping.exchange(true)) return;
  if (impl_->wake[1] >= 0) {
    char c = 1;
    [[maybe_unused]] auto n = ::write(impl_->wake[1], &c, 1);
  }
}

void HttpServer::Impl::Serve(int fd) {
  {
    SSL* ssl = SSL_new(ctx);
    if (ssl) SSL_set_fd(ssl, fd);
    // Conn is built even when SSL_new failed so the descriptor is still closed.
    Conn conn(fd, ssl, limits);
    if (ssl && conn.Handshake())
      while (!stopping && conn.AwaitRequest() && OneRequest(conn)) {
      }
    std::lock_guard lock(mu);
    open.erase(fd);  // the descriptor closes with `conn` right after; no new accept can reuse it before that
  }
  // Notified after `conn` is destroyed, so when Run's wait sees `open` empty, the descriptors are
  // already closed.
  std::lock_guard lock(mu);
  if (open.empty()) idle.notify_all();
}

bool HttpServer::Impl::OneRequest(Conn& conn) {
  std::string& in = conn.buffer();
  auto until = Clock::now() + limits.read_timeout;
  size_t head_end;
  // The size check comes before each Fill, so a head can grow past max_header by up to one read
  // before it is refused.
  while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
    if (in.size() > limits.max_header) {
      Request none;
      Reply(conn, none, StatusReply(431, "RequestHeaderFieldsTooLarge", "request header fields too large"), false);
      return false;
    }
    if (!conn.Fill(until)) return false;
  }
  // A head that arrived within a single read can still be too long; that is checked here.
  if (head_end > limits.max_header) {
    Request none;
    Reply(conn, none, StatusReply(431, "RequestHeaderFieldsTooLarge", "request header fields too large"), false);
    return false;
  }
  std::string head = in.substr(0, head_end);
  in.erase(0, head_end + 4);

  Request req;
  size_t line_end = head.find("\r\n");
  std::string line = head.substr(0, line_end);
  // Method ends at the first space and version starts after the last; the target is everything
  // between, so a line with one space is rejected.
  size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) {
    Reply(conn, req, StatusReply(400, "BadRequest", "malformed request line"), false);
    return false;
  }
  req.method = line.substr(0, sp1);
  std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string version = line.substr(sp2 + 1);
  bool http10 = version == "HTTP/1.0";
  if (!http10 && version != "HTTP/1.1") {
    Reply(conn, req, StatusReply(400, "BadRequest", "unsupported protocol version"), false);
    return false;
  }
  size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    std::string h = head.substr(pos, end - pos);
    pos = end + 2;
    size_t colon = h.find(':');
    if (colon == std::string::npos || colon == 0) {
      Reply(conn, req, StatusReply(400, "BadRequest", "malformed header line"), false);
      return false;
    }
    std::string name = Lower(h.substr(0, colon)), value = Trim(h.substr(colon + 1));
    // A repeated header name is joined into one value, so two Accept lines "a" and "b" give "a,
    // b".
    auto [it, fresh] = req.headers.emplace(name, value);
    if (!fresh) it->second += ", " + value;
  }
  size_t q = target.find('?');
  req.path = PercentDecode(target.substr(0, q), false);
  if (q != std::string::npos) {
    std::string query = target.substr(q + 1);
    size_t start = 0;
    while (start <= query.size()) {
      size_t amp = query.find('&', start);
      if (amp == std::string::npos) amp = query.size();
      std::string pair = query.substr(start, amp - start);
      // Empty pairs such as those from "&&" are skipped, and a key without "=" gets an empty
      // value.
      if (!pair.empty()) {
        size_t eq = pair.find('=');
        req.params.emplace(PercentDecode(pair.substr(0, eq), true),
                           eq == std::string::npos ? "" : PercentDecode(pair.substr(eq + 1), true));
      }
      start = amp + 1;
    }
  }
  auto header = [&](const char* name) {
    auto it = req.headers.find(name);
    return it == req.headers.end() ? std::string() : it->second;
  };
  req.content_type = header("content-type");
  req.accept = header("accept");
  std::string connection = Lower(header("connection"));
  // HTTP/1.0 keeps the connection only when keep-alive is asked for; HTTP/1.1 keeps it unless
  // Connection contains close.
  bool keep_alive = http10 ? connection.find("keep-alive") != std::string::npos
                           : connection.find("close") == std::string::npos;

  bool chunked = Lower(header("transfer-encoding")).find("chunked") != std::string::npos;
  std::string length_text = header("content-length");
  long long length = 0;
  // With chunked encoding Content-Length is ignored and length stays 0.
  if (!chunked && !length_text.empty()) {
    char* end = nullptr;
    errno = 0;
    length = std::strtoll(length_text.c_str(), &end, 10);
    // Rejects trailing text ("12abc"), overflow (errno set) and negative lengths.
    if (errno || *end || length < 0) {
      Reply(conn, req, StatusReply(400, "BadRequest", "invalid Content-Length"), false);
      return false;
    }
  }
  bool has_body = chunked || length > 0;

  // Who is asking comes first: nothing of the body is read for a refused request.
  if (gate) {
    if (auto refused = gate(req)) {
      // A refused request with a body closes the connection, since its unread body would be parsed
      // as the next request; LingerClose drains it so the client can read the reply.
      bool keep = keep_alive && !has_body;
      bool sent = Reply(conn, req, std::move(*refused), keep);
      if (!keep && sent) conn.LingerClose();
      return sent && keep;
    }
  }
  const std::string too_large = "Request entity too large: limit is " + std::to_string(limits.max_body);
  // A declared length is checked before any body is read; chunked bodies are checked chunk by
  // chunk below.
  if (!chunked && static_cast<unsigned long long>(length) > limits.max_body) {
    if (Reply(conn, req, StatusReply(413, "RequestEntityTooLarge", too_large), false)) conn.LingerClose();
    return false;
  }
  // 100 Continue is sent only after the gate and size checks pass, so a refused client never sends
  // its body.
  if (has_body && Lower(header("expect")) == "100-continue") {
    if (!conn.Send("HTTP/1.1 100 Continue\r\n\r\n")) return false;
  }
  // The body gets its own read_timeout, starting after the head and gate.
  until = Clock::now() + limits.read_timeout;
  if (chunked) {
    while (true) {
      size_t crlf;
      while ((crlf = in.find("\r\n")) == std::string::npos) {
        // A chunk-size line longer than 1024 bytes ends the connection without a reply.
        if (in.size() > 1024) return false;
        if (!conn.Fill(until)) return false;
      }
      // strtoull stops at a ";", so chunk extensions are ignored.
      unsigned long long size = std::strtoull(in.substr(0, crlf).c_str(), nullptr, 16);
      in.erase(0, crlf + 2);
      if (size == 0) {
        // Trailers end with an empty line.
        while (true) {
          while ((crlf = in.find("\r\n")) == std::string::npos)
            if (!conn.Fill(until)) return false;
          bool last = crlf == 0;
          in.erase(0, crlf + 2);
          if (last) break;
        }
        break;
      }
      // The limit applies to the running total: with max_body 1000, chunks of 600 and 500 are
      // refused at the second.
      if (req.body.size() + size > limits.max_body) {
        if (Reply(conn, req, StatusReply(413, "RequestEntityTooLarge", too_large), false)) conn.LingerClose();
        return false;
      }
      // Waits for the chunk data plus its CRLF; those two bytes are dropped unchecked.
      while (in.size() < size + 2)
        if (!conn.Fill(until)) return false;
      req.body.append(in, 0, size);
      in.erase(0, size + 2);
    }
  } else if (length > 0) {
    while (in.size() < static_cast<size_t>(length))
      if (!conn.Fill(until)) return false;
    req.body = in.substr(0, length);
    in.erase(0, length);
  }
  Response res;
  try {
    res = handler(req);
  } catch (const std::exception& e) {
    // A fault of this server must not end it: the client gets a 500 Status.
    std::fprintf(stderr, "fake-kube-apiserver: %s %s failed: %s\n", tools::LogSafe(req.method).c_str(),
                 tools::LogSafe(req.path).c_str(), tools::LogSafe(e.what()).c_str());
    res = StatusReply(500, "InternalError", std::string("Internal error occurred: ") + e.what());
  }
  // A handler reply with close set, such as the 500 above, ends the connection after it is sent.
  bool keep = keep_alive && !res.close;
  return Reply(conn, req, std::move(res), keep) && keep;
}

bool HttpServer::Impl::Reply(Conn& conn, const Request& req, Response res, bool keep_alive) {
  // Only requests whose method was parsed are logged, so a 431 for an oversized head is not.
  if (logger && !req.method.empty()) logger(req, res.status);
  std::string head = "HTTP/1.1 " + std::to_string(res.status) + " " + Reason(res.status) +
                     "\r\nContent-Type: " + res.content_type + "\r\nCache-Control: no-cache, private\r\n";
  if (!keep_alive) head += "Connection: close\r\n";
  if (!res.stream) {
    head += "Content-Length: " + std::to_string(res.body.size()) + "\r\n\r\n";
    return conn.Send(head + res.body);
  }
  head += "Transfer-Encoding: chunked\r\n\r\n";
  if (!conn.Send(head)) return false;
  // The stream writes chunks through Conn::Write and waits through WaitReadable; the zero-length
  // last chunk is then sent whatever the stream did.
  res.stream(conn);
  return conn.Send("0\r\n\r\n");
}

}  // namespace fakekube
