#include "support/servers.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "base/format.h"

namespace testsupport {
namespace {

// Parses the first PEM certificate in pem, or returns null when none parses; the memory BIO is
// freed here while the certificate belongs to the caller.
X509* ReadCert(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return cert;
}

EVP_PKEY* ReadKey(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return key;
}

// Presents exactly the given chain (no automatic chain building from a store) and,
// when asked, demands a client certificate signed by client_ca_pem.
bool SetupContext(SSL_CTX& ctx, const TLSServer::Options& o) {
  if (o.chain_pem.empty()) return false;
  // Without this flag OpenSSL may complete the chain from its store, so a test presenting a
  // partial or broken chain would see it repaired.
  SSL_CTX_set_mode(&ctx, SSL_MODE_NO_AUTO_CHAIN);
  X509* leaf = ReadCert(o.chain_pem[0]);
  if (leaf == nullptr) return false;
  bool ok = SSL_CTX_use_certificate(&ctx, leaf) == 1;
  X509_free(leaf);
  // Every PEM after the first is an extra chain certificate; add0 takes ownership only on success,
  // so a certificate is freed here only when adding it failed.
  for (std::size_t i = 1; ok && i < o.chain_pem.size(); ++i) {
    X509* extra = ReadCert(o.chain_pem[i]);
    ok = extra != nullptr && SSL_CTX_add0_chain_cert(&ctx, extra) == 1;
    if (!ok) X509_free(extra);
  }
  EVP_PKEY* key = ReadKey(o.key_pem);
  // use_PrivateKey keeps its own reference, so the key is freed either way; check_private_key then
  // rejects a key that does not match the leaf.
  ok = ok && key != nullptr && SSL_CTX_use_PrivateKey(&ctx, key) == 1;
  EVP_PKEY_free(key);
  ok = ok && SSL_CTX_check_private_key(&ctx) == 1;
  // A client CA turns on mutual TLS: the CA goes into the context's store and a handshake without
  // a client certificate fails.
  if (ok && !o.client_ca_pem.empty()) {
    X509* ca = ReadCert(o.client_ca_pem);
    ok = ca != nullptr && X509_STORE_add_cert(SSL_CTX_get_cert_store(&ctx), ca) == 1;
    X509_free(ca);
    SSL_CTX_set_verify(&ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
  return ok;
}

bool IsLoopback(const std::string& host) { return host == "::1" || host.rfind("127.", 0) == 0; }

// Reads until the end of an HTTP request head; false on close or an oversized head.
bool ReadHead(int fd, std::string& head) {
  char buf[512];
  while (head.find("\r\n\r\n") == std::string::npos) {
    // The limit is checked before each read, so a head can grow to 16384 plus up to 511 bytes
    // before the loop gives up.
    if (head.size() > 16384) return false;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    head.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

void SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; an error or a zero-byte write drops
    // the rest silently.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Copies bytes both ways until either side closes.
void Relay(int a, int b) {
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  char buf[16384];
  for (;;) {
    // Waits with no timeout; the relay ends only when poll fails or a read on either side returns
    // 0 or an error.
    if (::poll(fds, 2, -1) < 0) return;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR are read as well so that a closed or broken socket yields the 0 or -1
      // that ends the loop.
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        SendAll(fds[1 - i].fd, std::string_view(buf, static_cast<std::size_t>(n)));
      }
    }
  }
}


}  // namespace

std::string JoinHostPort(const std::string& host, int port) {
  if (host.find(':') != std::string::npos) return base::Sprintf("[%s]:%d", host, port);
  return base::Sprintf("%s:%d", host, port);
}

Pki MakePki(std::vector<std::string> ips, std::vector<std::string> dns, std::chrono::seconds not_after) {
  // The CA is self-signed and only the leaf gets not_after; certificate failures become
  // exceptions, so callers need no Result handling.
  auto ca = tools::certgen::MakeSelfSigned({.common_name = "test CA", .is_ca = true});
  if (!ca) throw std::runtime_error(ca.error().message());
  tools::certgen::CertRequest req{.common_name = "test server", .dns_names = std::move(dns),
                                  .ip_addresses = std::move(ips)};
  req.not_after = not_after;
  auto leaf = tools::certgen::MakeSigned(req, *ca);
  if (!leaf) throw std::runtime_error(leaf.error().message());
  return {*ca, *leaf};
}

// ---- LoopbackServer ----------------------------------------------------------

LoopbackServer::LoopbackServer(std::string host, std::string scheme, int status, std::string body)
    : host_(std::move(host)), scheme_(std::move(scheme)), fallback_{status, std::move(body)} {}

LoopbackServer::~LoopbackServer() { Stop(); }

void LoopbackServer::Stop() {
  // thread_ is joinable only after Start, so stopping a server that never started, or stopping
  // twice, does nothing.
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

void LoopbackServer::Start() {
  // One GET route matching every path, registered after any handlers the test added, so it sees
  // only what those leave; requests_ is counted outside the lock, hits_ and replies_ inside it.
  server_->Get(R"(.*)", [this](const httplib::Request& req, httplib::Response& res) {
    requests_++;
    std::lock_guard lock(mu_);
    hits_[req.path]++;
    auto it = replies_.find(req.path);
    // A reply set with Serve for this exact path wins over the constructor's fallback; an empty
    // body leaves the response without content.
    const Reply& r = it == replies_.end() ? fallback_ : it->second;
    res.status = r.status;
    if (!r.body.empty()) res.set_content(r.body, "text/plain");
  });
  // The system picks the port; a value of zero or less means the bind failed.
  port_ = server_->bind_to_any_port(host_);
  if (port_ <= 0) throw std::runtime_error("test server: cannot bind " + host_);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is a no-op until the accept loop runs, so a server is only handed out once it does.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Replaces any earlier reply for path; the handler reads replies_ under the same lock, so the next
// request sees it.
void LoopbackServer::Serve(const std::string& path, int status, std::string body) {
  std::lock_guard lock(mu_);
  replies_[path] = Reply{status, std::move(body)};
}

int LoopbackServer::hits(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

std::string LoopbackServer::URL(const std::string& path) const {
  return scheme_ + "://" + JoinHostPort(host_, port_) + path;
}

// ---- HTTPServer --------------------------------------------------------------

std::unique_ptr<HTTPServer> HTTPServer::Create(const std::string& host) {
  // Create throws where Launch returns an error; both refuse a non-loopback host before anything
  // binds.
  if (!IsLoopback(host)) throw std::runtime_error("test servers bind loopback addresses only");
  // The fallback is 404 with no body, so unhandled GETs get a bare 404.
  std::unique_ptr<HTTPServer> s(new HTTPServer(host, "http", 404, ""));
  s->server_ = std::make_unique<httplib::Server>();
  return s;
}

base::Result<std::unique_ptr<HTTPServer>> HTTPServer::Launch(const std::string& host) {
  // Checked here so the throwing check in Create cannot fire; only a bind failure from Start is
  // left to catch.
  if (!IsLoopback(host)) return base::Error("test servers bind loopback addresses only");
  auto s = Create(host);
  try {
    s->Start();
  } catch (const std::exception& e) {
    return base::Error(e.what());
  }
  return s;
}

// ---- TLSServer ---------------------------------------------------------------

base::Result<std::unique_ptr<TLSServer>> TLSServer::Make(Options options) {
  if (!IsLoopback(options.host)) return base::Error("test servers bind loopback addresses only");
  // options_ is filled before the SSL server is built because the setup callback reads it through
  // self, not through the moved-from options.
  std::unique_ptr<TLSServer> s(new TLSServer(options.host, "https", options.status, options.body));
  s->options_ = std::move(options);
  TLSServer* self = s.get();
  s->server_ = std::make_unique<httplib::SSLServer>([self](SSL_CTX& ctx) {
    // Each handshake's server name goes to OnServerName with this TLSServer as its argument, which
    // is why ~TLSServer stops serving before its members go away.
    SSL_CTX_set_tlsext_servername_callback(&ctx, &TLSServer::OnServerName);
    SSL_CTX_set_tlsext_servername_arg(&ctx, self);
    return SetupContext(ctx, self->options_);
  });
  // is_valid is false when SetupContext returned false, so an unusable chain or key fails here
  // rather than at the first handshake.
  if (!s->server_->is_valid()) return base::Error("tls server: cannot use the given chain and key");
  return s;
}

base::Result<std::unique_ptr<TLSServer>> TLSServer::Launch(Options options) {
  auto s = Make(std::move(options));
  if (!s) return s;
  try {
    (*s)->Start();
  } catch (const std::exception& e) {
    return base::Error(e.what());
  }
  return s;
}

std::unique_ptr<TLSServer> TLSServer::Create(const tools::certgen::Identity& leaf, const std::string& host,
                                             const std::string& client_ca_pem) {
  // Overrides the Options defaults of 200 "ok" with a bare 404 and presents the leaf with no other
  // certificate.
  auto s = Make({.host = host, .chain_pem = {leaf.cert_pem}, .key_pem = leaf.key_pem,
                 .client_ca_pem = client_ca_pem, .status = 404, .body = ""});
  if (!s) throw std::runtime_error(s.error().message());
  return std::move(*s);
}

int TLSServer::OnServerName(SSL* ssl, int*, void* arg) {
  auto* self = static_cast<TLSServer*>(arg);
  const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
  std::lock_guard lock(self->names_mu_);
  // Records one entry per callback and always accepts, so the server name never makes a handshake
  // fail.
  self->server_names_.emplace_back(name ? name : "");
  return SSL_TLSEXT_ERR_OK;
}

std::vector<std::string> TLSServer::server_names() const {
  std::lock_guard lock(names_mu_);
  return server_names_;
}

// ---- ConnectProxy ------------------------------------------------------------

base::Result<std::unique_ptr<ConnectProxy>> ConnectProxy::Start() {
  std::unique_ptr<ConnectProxy> p(new ConnectProxy());
  ConnectProxy* self = p.get();
  try {
    p->acceptor_ = std::make_unique<Acceptor>([self](int fd) { self->Serve(fd); });
  } catch (const std::exception& e) {
    return base::Errorf("proxy: %s", std::string(e.what()));
  }
  return p;
}

ConnectProxy::~ConnectProxy() { acceptor_->Stop(); }

void ConnectProxy::Map(const std::string& name, int port) {
  std::lock_guard lock(mu_);
  targets_[name] = port;
}

std::string ConnectProxy::URL() const { return base::Sprintf("http://127.0.0.1:%d", acceptor_->port()); }

std::vector<std::string> ConnectProxy::tunnels() const {
  std::lock_guard lock(mu_);
  return tunnels_;
}

void ConnectProxy::Serve(int fd) {
  std::string head;
  int upstream = -1;
  if (ReadHead(fd, head)) {
    // "CONNECT name:port HTTP/1.1"
    std::string line = head.substr(0, head.find("\r\n"));
    std::string authority;
    // Example: "CONNECT api.test:443 HTTP/1.1" gives authority "api.test:443" and name "api.test";
    // any other method leaves both empty, which maps to no port and gets 502.
    if (line.rfind("CONNECT ", 0) == 0) authority = line.substr(8, line.find(' ', 8) - 8);
    std::string name = authority.substr(0, authority.rfind(':'));
    int port = 0;
    {
      std::lock_guard lock(mu_);
      // Every head read is logged, even a refused one, and one that is not CONNECT as an empty
      // authority.
      tunnels_.push_back(authority);
      auto it = targets_.find(name);
      // The requested port is ignored: a mapped name always goes to its mapped loopback port.
      if (it != targets_.end()) port = it->second;
    }
    if (port > 0) upstream = DialLoopback("127.0.0.1", port);
    if (upstream < 0) {
      SendAll(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    } else {
      acceptor_->Track(upstream);
      SendAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
      // Bytes the client sent after the head belong to the tunnel.
      std::string early = head.substr(head.find("\r\n\r\n") + 4);
      SendAll(upstream, early);
      Relay(fd, upstream);
    }
  }
  // Only the upstream is closed here, and only when it was dialled; a refused request or an unread
  // head never reaches the relay.
  if (upstream >= 0) {
    acceptor_->Untrack(upstream);
    ::close(upstream);
  }
}


}  // namespace testsupport
