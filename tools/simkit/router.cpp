#include "simkit/router.h"

#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

namespace tools::sim {

bool HasBody(const httplib::Request& req) {
  if (req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos) return true;
  return req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0";
}

bool Call::ReadBody(const std::function<bool(const char*, std::size_t)>& sink) {
  if (aborted) return false;
  if (body_consumed) return true;  // the reader cannot be run twice
  body_consumed = true;
  if (reader == nullptr) {
    bytes_in += req.body.size();
    return req.body.empty() || sink(req.body.data(), req.body.size());
  }
  // Asking the reader for a body the request does not have would fail it.
  if (!HasBody(req)) return true;
  bool cut = false;
  bool ok = (*reader)([&](const char* data, std::size_t n) {
    if (close_after) {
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
  return ok && !cut;
}

std::optional<std::string> Call::ReadAll() {
  std::string body;
  bool ok = ReadBody([&](const char* data, std::size_t n) {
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

void Call::Abort() {
  if (aborted) return;
  aborted = true;
  if (req.ssl != nullptr) {
    int fd = SSL_get_fd(const_cast<SSL*>(req.ssl));
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }
}

bool Call::ClientGone() const {
  if (req.ssl == nullptr) return false;
  pollfd p{SSL_get_fd(const_cast<SSL*>(req.ssl)), POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

std::string Call::Cookie(const std::string& name) const {
  for (std::size_t i = 0, n = req.get_header_value_count("Cookie"); i < n; ++i) {
    std::string header = req.get_header_value("Cookie", i);
    std::size_t pos = 0;
    while (pos <= header.size()) {
      std::size_t end = header.find(';', pos);
      if (end == std::string::npos) end = header.size();
      std::string part = header.substr(pos, end - pos);
      pos = end + 1;
      auto first = part.find_first_not_of(' ');
      if (first == std::string::npos) continue;
      part = part.substr(first);
      auto eq = part.find('=');
      if (eq == std::string::npos || part.substr(0, eq) != name) continue;
      std::string value = part.substr(eq + 1);
      while (!value.empty() && value.back() == ' ') value.pop_back();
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
  routes_.push_back({method, std::regex(pattern), std::move(handler), std::move(options)});
}

const Router::Route* Router::Find(const httplib::Request& req, std::vector<std::string>* match) const {
  for (const auto& r : routes_) {
    std::smatch m;
    if (r.method != req.method || !std::regex_match(req.path, m, r.pattern)) continue;
    if (match != nullptr) match->assign(m.begin(), m.end());
    return &r;
  }
  return nullptr;
}

bool Router::Dispatch(Call& call) const {
  const Route* r = Find(call.req, &call.match);
  if (r == nullptr) return false;
  if (!r->options.guard || r->options.guard(call)) r->handler(call);
  return true;
}

}  // namespace tools::sim
