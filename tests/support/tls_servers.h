// Loopback servers for the TLS and certificate tests: an HTTPS server that presents
// exactly the chain it is given, a plain HTTP server that serves fixed bodies (issuer
// certificates for authority information access), and an HTTP CONNECT proxy that
// tunnels only to the loopback targets it was told about.
//
//   auto srv = testsupport::TLSServer::Start({.chain_pem = {leaf.cert_pem, ca.cert_pem},
//                                             .key_pem = leaf.key_pem});
//   ASSERT_TRUE(srv) << srv.error().message();
//   client.Do({.url = (*srv)->URL("/")});
//
// Every server listens on a loopback address on a port chosen by the system, serves
// from its own threads and stops when destroyed.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"

namespace httplib {
class Server;
}
typedef struct ssl_st SSL;

namespace testsupport {

// "host:port" with brackets around an IPv6 literal.
std::string JoinHostPort(const std::string& host, int port);

class TLSServer {
 public:
  struct Options {
    std::string host = "127.0.0.1";       // a loopback address (127.x or ::1)
    std::vector<std::string> chain_pem;    // leaf first, then whatever else to present
    std::string key_pem;                   // the leaf's key
    int status = 200;                      // status of every answer
  };
  // Binds and starts serving; fails when the chain or key cannot be used or the
  // address cannot be bound.
  static base::Result<std::unique_ptr<TLSServer>> Start(Options options);
  ~TLSServer();

  int port() const { return port_; }
  const std::string& host() const { return options_.host; }
  // "https://host:port" followed by path.
  std::string URL(const std::string& path = "/") const;
  // HTTP requests answered so far.
  int requests() const { return requests_.load(); }
  // The server name of every handshake so far ("" when the client sent none).
  std::vector<std::string> server_names() const;

 private:
  TLSServer() = default;
  static int OnServerName(SSL* ssl, int* alert, void* arg);
  Options options_;
  mutable std::mutex mu_;
  std::vector<std::string> server_names_;
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
};

class HTTPServer {
 public:
  // Binds host on a free port and starts serving; unknown paths answer 404.
  static base::Result<std::unique_ptr<HTTPServer>> Start(const std::string& host = "127.0.0.1");
  ~HTTPServer();

  // Answers GET of path with status and body from now on.
  void Serve(const std::string& path, int status, std::string body);
  // GET requests received for path (served or not).
  int hits(const std::string& path) const;
  int port() const { return port_; }
  // "http://host:port" followed by path.
  std::string URL(const std::string& path) const;

 private:
  HTTPServer() = default;
  struct Reply {
    int status;
    std::string body;
  };
  std::string host_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::map<std::string, Reply> replies_;
  std::map<std::string, int> hits_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
};

// An HTTP proxy that understands only CONNECT. A CONNECT to a mapped host name is
// tunnelled to its loopback target; anything else is refused with 502, so no test
// traffic ever leaves the machine.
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
  void AcceptLoop();
  void Serve(int fd);

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  std::map<std::string, int> targets_;
  std::vector<std::string> tunnels_;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace testsupport
