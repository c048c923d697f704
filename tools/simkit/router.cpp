/*
 * Implements how a Call reads the request body, cuts or closes its connection and reads headers,
 * and how the Router picks a route. ReadBody consumes the body once, either from req.body already
 * in memory or through cpp-httplib's streaming reader, and honours close_after by passing the sink
 * only the bytes up to the limit before cutting the socket; ReadAll adds the max_body cap on top.
 * Abort and AnswerAndClose end the TCP connection underneath cpp-httplib, which still owns and
 * later closes the descriptor. Router keeps routes in the order added; Find returns the first
 * match and Dispatch runs its guard, then its handler.
 */
#include "simkit/router.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace tools::sim {

std::optional<std::pair<std::string, std::string>> BasicCredentials(const httplib::Request& req) {
  std::string h = req.get_header_value("Authorization");
  const std::string prefix = "Basic ";
  if (h.size() <= prefix.size() || h.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  std::string b64 = h.substr(prefix.size());
  while (!b64.empty() && b64.back() == ' ') b64.pop_back();
  // Only whole four-character groups decode; each group yields three bytes, which sizes the
  // buffer.
  if (b64.size() % 4 != 0) return std::nullopt;
  std::string out(b64.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  if (n < 0) return std::nullopt;
  std::size_t len = static_cast<std::size_t>(n);
  // The decoder counts padding as zero bytes, so each trailing '=' removes one: "YWI=" decodes to
  // 3 bytes, trimmed to 2.
  for (auto it = b64.rbegin(); it != b64.rend() && *it == '='; ++it) --len;
  out.resize(len);
  auto colon = out.find(':');
  if (colon == std::string::npos) return std::nullopt;
  return std::make_pair(out.substr(0, colon), out.substr(colon + 1));
}

bool HasBody(const httplib::Request& req) {
  // Chunked always counts as a body; otherwise a Content-Length other than the text "0" does.
  if (req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos) return true;
  return req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0";
}

bool Call::ReadBody(const std::function<bool(const char*, std::size_t)>& sink) {
  if (aborted) return false;
  if (body_consumed) return true;  // the reader cannot be run twice
  body_consumed = true;
  if (reader == nullptr) {
    // Without a reader cpp-httplib has already read the body into req.body.
    bytes_in += req.body.size();
    return req.body.empty() || sink(req.body.data(), req.body.size());
  }
  // Asking the reader for a body the request does not have would fail it.
  if (!HasBody(req)) return true;
  bool cut = false;
  bool ok = (*reader)([&](const char* data, std::size_t n) {
    if (close_after) {
      // room is what may still pass before the limit. Example: close_after 10, bytes_in 6, an
      // 8-byte block: room 4, the sink gets 4 bytes, bytes_in becomes 10 and returning false stops
      // the reader. A block that exactly reaches the limit is cut too.
      std::uint64_t room = *close_after > bytes_in ? *close_after - bytes_in : 0;
      if (n >= room) {
        cut = true;
        if (room > 0) sink(data, room);
        bytes_in += room;
        return false;
      }
    }
    bytes_in += n;
    return sink(data, n);
  });
  if (cut) Abort();
  // A cut reports failure even when the sink accepted every byte it was given.
  return ok && !cut;
}

std::optional<std::string> Call::ReadAll() {
  std::string body;
  bool ok = ReadBody([&](const char* data, std::size_t n) {
    // Returning false stops the reader, so the rest of an oversized body is never buffered.
    if (body.size() + n > max_body) {
      too_large = true;
      return false;
    }
    body.append(data, n);
    return true;
  });
  if (!ok || too_large) return std::nullopt;
  return body;
}

namespace {

// Ends the TCP connection behind `fd` for good while the descriptor stays valid
// for cpp-httplib, which closes it later: it now names a socket whose peer is
// gone, so every later read sees the end and every write fails. A shutdown()
// alone would not do: Linux still delivers what the client sends after it.
void CutConnection(int fd) {
  int dead[2];
  // When no socket pair can be made, shutting both directions is the fallback.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, dead) != 0) {
    ::shutdown(fd, SHUT_RDWR);
    return;
  }
  ::close(dead[1]);
  ::dup2(dead[0], fd);
  ::close(dead[0]);
}

const char* Reason(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    // Unlisted codes get a generic phrase: 201 reads "OK", 500 reads "Error".
    default: return status < 400 ? "OK" : "Error";
  }
}

}  // namespace

void Call::Abort() {
  if (aborted) return;
  aborted = true;
  if (req.ssl != nullptr) {
    // Without TLS only the flag is set and the connection is left as it is.
    int fd = SSL_get_fd(const_cast<SSL*>(req.ssl));
    if (fd >= 0) CutConnection(fd);
  }
}

void Call::AnswerAndClose(std::chrono::milliseconds linger) {
  // An aborted call, or one not over TLS, gets no answer, only the abort.
  if (aborted || req.ssl == nullptr) return Abort();
  SSL* ssl = const_cast<SSL*>(req.ssl);
  const int fd = SSL_get_fd(ssl);
  std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " + Reason(res.status) + "\r\n";
  for (const auto& [name, value] : res.headers) {
    // These three are written below instead, so the client expects exactly this body and then the
    // close.
    if (name != "Connection" && name != "Content-Length" && name != "Keep-Alive") out += name + ": " + value + "\r\n";
  }
  out += "Content-Length: " + std::to_string(res.body.size()) + "\r\nConnection: close\r\n\r\n";
  // HEAD keeps the Content-Length of the body but sends no body.
  if (req.method != "HEAD") out += res.body;
  bytes_out = res.body.size();
  // Whole-answer write; on success the write side is shut so the client sees the end after the
  // answer while its own sending still drains.
  if (SSL_write(ssl, out.data(), static_cast<int>(out.size())) > 0 && fd >= 0) {
    closed_after_answer = true;
    ::shutdown(fd, SHUT_WR);
    // Raw bytes (TLS records nobody decrypts), never kept.
    char buf[65536];
    const auto until = std::chrono::steady_clock::now() + linger;
    for (;;) {
      // Recomputed each round so the total wait stays within linger however many reads happen.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      if (::recv(fd, buf, sizeof buf, 0) <= 0) break;
    }
  }
  // Reached whether the write succeeded or not, so the connection always ends here.
  Abort();
}

bool Call::ClientGone() const {
  if (req.ssl == nullptr) return false;
  // Zero timeout: the check returns at once; POLLRDHUP reports a peer that has shut its sending
  // side.
  pollfd p{SSL_get_fd(const_cast<SSL*>(req.ssl)), POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

std::string Call::Cookie(const std::string& name) const {
  for (std::size_t i = 0, n = req.get_header_value_count("Cookie"); i < n; ++i) {
    std::string header = req.get_header_value("Cookie", i);
    std::size_t pos = 0;
    // The <= lets a trailing empty segment after ';' be visited; pos = end + 1 then exceeds the
    // size and ends the loop.
    while (pos <= header.size()) {
      std::size_t end = header.find(';', pos);
      if (end == std::string::npos) end = header.size();
      std::string part = header.substr(pos, end - pos);
      pos = end + 1;
      auto first = part.find_first_not_of(' ');
      if (first == std::string::npos) continue;
      part = part.substr(first);
      auto eq = part.find('=');
      // Names compare exactly; the first match across all Cookie headers wins.
      if (eq == std::string::npos || part.substr(0, eq) != name) continue;
      std::string value = part.substr(eq + 1);
      while (!value.empty() && value.back() == ' ') value.pop_back();
      // A value written as "abc" in quotes comes back as abc.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return value;
    }
  }
  return "";
}

std::string Call::Host() const {
  std::string host = req.get_header_value("Host");
  if (!host.empty()) return host;
  std::string addr = req.local_addr.find(':') != std::string::npos ? "[" + req.local_addr + "]" : req.local_addr;
  return req.local_port == 443 ? addr : addr + ":" + std::to_string(req.local_port);
}

void ReplyJson(Call& call, int status, const nlohmann::json& body) {
  call.res.status = status;
  call.res.set_content(body.dump(), "application/json");
}

void Router::Add(const std::string& method, const std::string& pattern, Handler handler, RouteOptions options) {
  // The pattern is compiled here once; an invalid one throws std::regex_error from Add.
  routes_.push_back({method, std::regex(pattern), std::move(handler), std::move(options)});
}

const Router::Route* Router::Find(const httplib::Request& req, std::vector<std::string>* match) const {
  for (const auto& r : routes_) {
    std::smatch m;
    // HEAD is served as GET (cpp-httplib leaves the body out).
    const bool method = r.method == req.method || (req.method == "HEAD" && r.method == "GET");
    // regex_match needs the whole path to match, not a part of it.
    if (!method || !std::regex_match(req.path, m, r.pattern)) continue;
    if (match != nullptr) match->assign(m.begin(), m.end());
    return &r;
  }
  return nullptr;
}

bool Router::Dispatch(Call& call) const {
  const Route* r = Find(call.req, &call.match);
  if (r == nullptr) return false;
  // A guard that refuses has written the answer itself, so Dispatch still returns true and the
  // caller sends no 404.
  if (!r->options.guard || r->options.guard(call)) r->handler(call);
  return true;
}

}  // namespace tools::sim
