// Loopback HTTP servers for tests: a plain one and a TLS one over cpp-httplib, and
// an HTTP CONNECT proxy that tunnels only to the loopback targets it was told about.
//
//   auto srv = testsupport::TLSServer::Launch({.chain_pem = {leaf.cert_pem, ca.cert_pem},
//                                              .key_pem = leaf.key_pem});
//   ASSERT_TRUE(srv) << srv.error().message();
//   client.Do({.url = (*srv)->URL("/")});
//
// or, with handlers of the test's own:
//
//   auto srv = testsupport::HTTPServer::Create();
//   srv->http().Post("/echo", [](const httplib::Request&, httplib::Response& res) { ... });
//   srv->Start();
//
// Every server listens on a loopback address (127.x or ::1) on a port chosen by the
// system, serves from its own threads and stops when destroyed. Handlers registered
// on http() before Start() come first; GET requests nobody handles get the reply set
// with Serve() for their path, or the server's default answer.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "simkit/certgen.h"
#include "support/sockets.h"


namespace testsupport {

// "host:port" with brackets around an IPv6 literal.
std::string JoinHostPort(const std::string& host, int port);

// A CA and a leaf it signs for the given addresses and names. Throws
// std::runtime_error when the certificates cannot be made.
struct Pki {
  tools::certgen::Identity ca, leaf;
};
Pki MakePki(std::vector<std::string> ips, std::vector<std::string> dns = {},
            std::chrono::seconds not_after = std::chrono::hours(24));

// What the plain and TLS servers share: the cpp-httplib server, its thread, the
// fallback answers and the counters.
class LoopbackServer {
 public:
  virtual ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  httplib::Server& http() { return *server_; }
  // Binds and starts serving; throws std::runtime_error when the address cannot be bound.
  void Start();

  // Answers GET of path with status and body from now on.
  void Serve(const std::string& path, int status, std::string body);
  // GET requests that reached the fallback for path (served or not).
  int hits(const std::string& path) const;
  // GET requests that reached the fallback.
  int requests() const { return requests_.load(); }

  const std::string& host() const { return host_; }
  int port() const { return port_; }
  // "scheme://host:port" followed by path.
  std::string URL(const std::string& path = "/") const;

 protected:
  // Stops serving and waits for the server's threads; a later call does nothing.
  void Stop();
  // The derived class sets server_ before the object is handed out.
  LoopbackServer(std::string host, std::string scheme, int status, std::string body);
  std::unique_ptr<httplib::Server> server_;

 private:
  struct Reply {
    int status;
    std::string body;
  };
  std::string host_, scheme_;
  Reply fallback_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::map<std::string, Reply> replies_;
  std::map<std::string, int> hits_;
  std::atomic<int> requests_{0};
  std::thread thread_;
};

class HTTPServer : public LoopbackServer {
 public:
  // Not started yet: register handlers, then Start(). Unhandled paths answer 404.
  // Throws std::runtime_error for an address that is not loopback.
  static std::unique_ptr<HTTPServer> Create(const std::string& host = "127.0.0.1");
  // Created and started; fails for an address that is not loopback or cannot be bound.
  static base::Result<std::unique_ptr<HTTPServer>> Launch(const std::string& host = "127.0.0.1");

 private:
  using LoopbackServer::LoopbackServer;
};

class TLSServer : public LoopbackServer {
 public:
  struct Options {
    std::string host = "127.0.0.1";       // a loopback address (127.x or ::1)
    std::vector<std::string> chain_pem;    // leaf first, then whatever else to present, exactly
    std::string key_pem;                   // the leaf's key
    std::string client_ca_pem;             // when set, clients must present a certificate it signed
    int status = 200;                      // default answer to GET
    std::string body = "ok";
  };
  // Created and started; fails when the chain or key cannot be used or the address
  // cannot be bound.
  static base::Result<std::unique_ptr<TLSServer>> Launch(Options options);
  // Not started yet, presenting `leaf` alone; unhandled paths answer 404. Throws
  // std::runtime_error when the certificate or key cannot be used.
  static std::unique_ptr<TLSServer> Create(const tools::certgen::Identity& leaf, const std::string& host = "127.0.0.1",
                                           const std::string& client_ca_pem = "");
  // Stops before the members the handshake callback uses go away.
  ~TLSServer() override { Stop(); }

  // The server name of every handshake so far ("" when the client sent none).
  std::vector<std::string> server_names() const;

 private:
  using LoopbackServer::LoopbackServer;
  static base::Result<std::unique_ptr<TLSServer>> Make(Options options);
  static int OnServerName(SSL* ssl, int* alert, void* arg);
  Options options_;
  mutable std::mutex names_mu_;
  std::vector<std::string> server_names_;
};

// An HTTP proxy that understands only CONNECT. A CONNECT to a mapped host name is
// tunnelled to its loopback target; anything else is refused with 502, so no test
// traffic ever leaves the machine. Bytes a client sends right after its CONNECT head
// are passed on; every socket is closed when its tunnel ends.
class ConnectProxy {
 public:
  static base::Result<std::unique_ptr<ConnectProxy>> Start();
  ~ConnectProxy();

  // Tunnels CONNECT name:any-port to 127.0.0.1:port.
  void Map(const std::string& name, int port);
  // "http://127.0.0.1:port", the value for HTTPS_PROXY.
  std::string URL() const;
  // The authorities ("name:port") of the CONNECT requests received so far.
  std::vector<std::string> tunnels() const;

 private:
  ConnectProxy() = default;
  void Serve(int fd);

  mutable std::mutex mu_;
  std::map<std::string, int> targets_;
  std::vector<std::string> tunnels_;
  std::unique_ptr<Acceptor> acceptor_;
};


}  // namespace testsupport
