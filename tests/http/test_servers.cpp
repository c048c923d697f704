#include "http/test_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <openssl/pem.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace httptest {
namespace {

// Binding to port 0 lets the kernel choose a free port, which getsockname reads back into port. A
// failed bind or listen throws, so callers never get a half-set-up socket.
int ListenLoopback(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
    throw std::runtime_error("cannot listen on loopback");
  }
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // sin_port is in network byte order, so ntohs converts it before it is stored.
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

// Every call makes a fresh self-signed CA and a leaf signed by it for the given IPs and DNS names.
// not_after is passed through unchanged. A certgen error becomes a runtime_error that carries its
// message.
Pki MakePki(std::vector<std::string> ips, std::vector<std::string> dns, std::chrono::seconds not_after) {
  auto ca = tools::certgen::MakeSelfSigned({.common_name = "test CA", .is_ca = true});
  if (!ca) throw std::runtime_error(ca.error().message());
  tools::certgen::CertRequest req{.common_name = "test server", .dns_names = std::move(dns),
                                  .ip_addresses = std::move(ips)};
  req.not_after = not_after;
  auto leaf = tools::certgen::MakeSigned(req, *ca);
  if (!leaf) throw std::runtime_error(leaf.error().message());
  return {*ca, *leaf};
}

// Not yet listening: port_ stays 0 until Start binds.
std::unique_ptr<Server> Server::Plain(std::string host) {
  auto s = std::make_unique<Server>();
  s->srv_ = std::make_unique<httplib::Server>();
  s->host_ = std::move(host);
  s->scheme_ = "http";
  return s;
}

// The setup callback loads the leaf certificate and key from PEM into the SSL context. A false
// return leaves the server invalid, and the is_valid check below turns that into an exception.
std::unique_ptr<Server> Server::Tls(const tools::certgen::Identity& leaf, std::string host, std::string client_ca_pem) {
  auto s = std::make_unique<Server>();
  s->srv_ = std::make_unique<httplib::SSLServer>([&](SSL_CTX& ctx) {
    BIO* cb = BIO_new_mem_buf(leaf.cert_pem.data(), static_cast<int>(leaf.cert_pem.size()));
    X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    BIO_free(cb);
    BIO* kb = BIO_new_mem_buf(leaf.key_pem.data(), static_cast<int>(leaf.key_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    BIO_free(kb);
    // ok needs both PEM blocks parsed and installed. The context takes its own references, so the
    // local certificate and key are freed right after either way.
    bool ok = cert && key && SSL_CTX_use_certificate(&ctx, cert) == 1 && SSL_CTX_use_PrivateKey(&ctx, key) == 1;
    X509_free(cert);
    EVP_PKEY_free(key);
    // With a client CA it is added to the trust store, and the peer must present a certificate. A
    // client that has no certificate signed by this CA then fails the handshake.
    if (ok && !client_ca_pem.empty()) {
      BIO* ab = BIO_new_mem_buf(client_ca_pem.data(), static_cast<int>(client_ca_pem.size()));
      X509* ca = PEM_read_bio_X509(ab, nullptr, nullptr, nullptr);
      BIO_free(ab);
      X509_STORE_add_cert(SSL_CTX_get_cert_store(&ctx), ca);
      X509_free(ca);
      SSL_CTX_set_verify(&ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    return ok;
  });
  if (!s->srv_->is_valid()) throw std::runtime_error("TLS server setup failed");
  s->host_ = std::move(host);
  s->scheme_ = "https";
  return s;
}

void Server::Start() {
  // bind_to_any_port picks a free port on host_. A result of 0 or less means the bind failed.
  port_ = srv_->bind_to_any_port(host_);
  if (port_ <= 0) throw std::runtime_error("cannot bind " + host_);
  thread_ = std::thread([this] { srv_->listen_after_bind(); });
  // stop() only works on a running server, so be sure it runs before handing it out.
  while (!srv_->is_running()) std::this_thread::yield();
}

// Only a started server has a joinable thread. stop makes listen_after_bind return so the join can
// finish. A server that was never started has nothing to stop.
Server::~Server() {
  if (thread_.joinable()) {
    srv_->stop();
    thread_.join();
  }
}

std::string Server::URL(const std::string& path) const {
  return scheme_ + "://" + host_ + ":" + std::to_string(port_) + path;
}

// The socket is listening before the thread starts, so URL() is usable as soon as the constructor
// returns.
RawServer::RawServer(std::string reply) : reply_(std::move(reply)) {
  fd_ = ListenLoopback(port_);
  thread_ = std::thread([this] { Loop(); });
}

RawServer::~RawServer() {
  // stop_ is set before the socket is shut, so when accept fails the loop sees the flag. Shutting
  // down and then closing the socket wakes the blocked accept.
  stop_ = true;
  shutdown(fd_, SHUT_RDWR);
  close(fd_);
  thread_.join();
}

// Serves one connection at a time: read up to the blank line that ends the head (or until EOF),
// record it, send the whole reply, then close. Any accept failure ends the loop.
void RawServer::Loop() {
  while (!stop_) {
    int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    std::string head;
    char buf[4096];
    // The recorded head can include body bytes that arrived in the same read as the blank line.
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard lock(mu_);
      requests_.push_back(head);
    }
    // write may send only part of the reply, so the offset advances until everything is sent or a
    // write fails.
    for (std::size_t off = 0; off < reply_.size();) {
      ssize_t n = write(c, reply_.data() + off, reply_.size() - off);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    close(c);
  }
}

std::string RawServer::URL(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> RawServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

TunnelProxy::TunnelProxy() {
  fd_ = ListenLoopback(port_);
  acceptor_ = std::thread([this] { Accept(); });
}

// The acceptor is joined first so no new workers or sockets are added. Then every client and
// upstream socket in open_ is shut down, which wakes workers blocked in poll or read, and the
// workers are joined.
TunnelProxy::~TunnelProxy() {
  shutdown(fd_, SHUT_RDWR);
  close(fd_);
  acceptor_.join();
  {
    std::lock_guard lock(mu_);
    for (int fd : open_) shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : workers_) t.join();
}

std::vector<std::string> TunnelProxy::targets() const {
  std::lock_guard lock(mu_);
  return targets_;
}

// The socket goes into open_ under the same lock that guards workers_, before its worker starts,
// so the destructor can always reach it.
void TunnelProxy::Accept() {
  for (;;) {
    int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    std::lock_guard lock(mu_);
    open_.push_back(c);
    workers_.emplace_back([this, c] { Serve(c); });
  }
}

void TunnelProxy::Serve(int client) {
  std::string head;
  char buf[65536];
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = read(client, buf, sizeof buf);
    if (n <= 0) return;
    head.append(buf, static_cast<std::size_t>(n));
  }
  // "CONNECT name:port HTTP/1.1"
  auto sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
  std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
  auto colon = target.rfind(':');
  // A request that is not CONNECT, or a target with no port, gets 405 and the connection is
  // dropped without being recorded.
  if (head.rfind("CONNECT ", 0) != 0 || colon == std::string::npos) {
    const char* no = "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n";
    (void)!write(client, no, std::strlen(no));
    return;
  }
  {
    std::lock_guard lock(mu_);
    targets_.push_back(target);
  }
  int up = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(std::atoi(target.c_str() + colon + 1)));
  if (connect(up, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const char* bad = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
    (void)!write(client, bad, std::strlen(bad));
    close(up);
    return;
  }
  {
    std::lock_guard lock(mu_);
    open_.push_back(up);
  }
  const char* ok = "HTTP/1.1 200 Connection established\r\n\r\n";
  (void)!write(client, ok, std::strlen(ok));
  // Relays whichever side is readable to the other side. The tunnel ends when a read returns EOF
  // or an error, or when a write sends fewer bytes than were read.
  pollfd fds[2] = {{client, POLLIN, 0}, {up, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) <= 0) break;
    bool done = false;
    for (int i = 0; i < 2 && !done; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      done = n <= 0 || write(fds[1 - i].fd, buf, static_cast<std::size_t>(n)) != n;
    }
    if (done) break;
  }
  // Both sockets are shut down so each peer sees the tunnel end.
  shutdown(client, SHUT_RDWR);
  shutdown(up, SHUT_RDWR);
}

// The port was free when bound, and it is released before return, so nothing listens on it.
int ClosedPort() {
  int port = 0;
  int fd = ListenLoopback(port);
  close(fd);
  return port;
}

// Any previous value is saved before the variable is overwritten.
EnvGuard::EnvGuard(std::string name, const std::string& value) : name_(std::move(name)) {
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  setenv(name_.c_str(), value.c_str(), 1);
}

// Because old_ is optional, a variable that was unset before is unset again rather than restored
// as empty.
EnvGuard::~EnvGuard() {
  if (old_) {
    setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

}  // namespace httptest
