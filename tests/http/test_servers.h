// Loopback servers for the HTTP client and manager client tests: a cpp-httplib
// server (plain or TLS with a certificate from certgen) and a raw server that sends
// fixed bytes, for replies no well-behaved server would produce.
#pragma once

#include <httplib.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/certgen.h"

namespace httptest {

// A CA and a leaf it signs for the given addresses and names.
struct Pki {
  tools::certgen::Identity ca, leaf;
};
Pki MakePki(std::vector<std::string> ips, std::vector<std::string> dns = {},
            std::chrono::seconds not_after = std::chrono::hours(24));

// Register handlers on http(), then Start(); stops when destroyed.
class Server {
 public:
  static std::unique_ptr<Server> Plain(std::string host = "127.0.0.1");
  // TLS with leaf; when client_ca_pem is set, clients must present a certificate it signed.
  static std::unique_ptr<Server> Tls(const tools::certgen::Identity& leaf, std::string host = "127.0.0.1",
                                     std::string client_ca_pem = "");
  ~Server();

  httplib::Server& http() { return *srv_; }
  void Start();
  int port() const { return port_; }
  // scheme://host:port followed by path.
  std::string URL(const std::string& path = "/") const;

 private:
  std::unique_ptr<httplib::Server> srv_;
  std::string host_, scheme_;
  int port_ = 0;
  std::thread thread_;
};

// Answers every connection with `reply` (raw HTTP bytes) after reading the request
// head, then closes it. Keeps the request heads it read.
class RawServer {
 public:
  explicit RawServer(std::string reply);
  ~RawServer();
  std::string URL(const std::string& path = "/") const;
  std::vector<std::string> requests() const;

 private:
  void Loop();
  std::string reply_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// An HTTP proxy that only tunnels: CONNECT NAME:PORT is joined to 127.0.0.1:PORT
// whatever NAME is, so a client can address a made-up host name and every byte
// still stays on loopback. Keeps the CONNECT targets it was asked for.
class TunnelProxy {
 public:
  TunnelProxy();
  ~TunnelProxy();
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> targets() const;

 private:
  void Accept();
  void Serve(int client);
  int fd_ = -1;
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<std::string> targets_;
  std::vector<int> open_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// A port on 127.0.0.1 that nothing listens on.
int ClosedPort();

// Sets an environment variable for the life of the guard.
class EnvGuard {
 public:
  EnvGuard(std::string name, const std::string& value);
  ~EnvGuard();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace httptest
