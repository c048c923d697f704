// The simulators' HTTPS server: one TLS listener over cpp-httplib, a router, fault
// rules and the test hooks under /_sim/, with the limits a real server keeps:
//
// - connections: each one served by a thread of an elastic pool (see task_pool.h);
//   an idle kept-alive connection is closed after `keep_alive`, a client that
//   stops sending after `read_timeout`, and a closed client is noticed at once;
// - bodies: a route's guard (credentials) runs before its body is read; bodies are
//   capped at `max_body` except on routes that stream them (uploads); a refused
//   request's body is read and dropped up to `max_drain`, beyond that the
//   connection is closed instead;
// - hooks: every /_sim/ request needs "Authorization: Bearer TOKEN" with the
//   token the simulator generated at start.
//
// Hooks served here: GET /_sim/stats, GET, POST and DELETE /_sim/faults. A
// simulator adds its own (GET /_sim/state) on router(); they get the same check.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "simkit/faults.h"
#include "simkit/router.h"

namespace tools::sim {

class ElasticPool;

// Writes the simulator's own error body for `status` (REST JSON, a Kubernetes
// Status, ...).
using ErrorWriter = std::function<void(Call& call, int status, const std::string& message)>;

struct ServerOptions {
  std::string address;            // numeric loopback address
  int port = 0;                   // 0: any free port
  std::string cert_pem, key_pem;  // server certificate (chain) and key
  std::FILE* log = stderr;        // one line per request; headers are never written
  std::string hook_token;         // empty: every hook request is refused
  std::chrono::seconds keep_alive{5};
  std::chrono::seconds read_timeout{15};
  std::chrono::seconds write_timeout{60};
  std::size_t max_connections = 512;  // served at once; more wait for a free thread
  std::uint64_t max_body = 16u << 20;
  std::uint64_t max_drain = 1u << 20;
  ErrorWriter error;  // default: a JSON {"error": message}
  // Called for every request but the hooks once its head is read, before anything
  // else (faults and refusals included); runs on the connection's thread.
  std::function<void(const httplib::Request&)> observe;
};

class SimServer {
 public:
  explicit SimServer(ServerOptions options);
  ~SimServer();

  Router& router() { return router_; }
  FaultRules& faults() { return faults_; }
  // Binds the listener; returns the bound port.
  base::Result<int> Bind();
  // Serves until Stop() is called.
  void Run();
  void Stop();
  // {"tls_connections":N,"requests":N,"connections_open":N}: TLS connections that
  // carried a request other than a hook (a kept-alive connection counts once),
  // such requests, and connections being served now.
  nlohmann::json Stats() const;
  // Members merged into the /_sim/stats answer (a simulator's own counters); set
  // before Run().
  void SetStatsExtra(std::function<nlohmann::json()> extra) { stats_extra_ = std::move(extra); }
  // Sets the request and connection counters of Stats() back to 0 (connections
  // open now are not counted again).
  void ResetCounters();

 private:
  httplib::Server::HandlerResponse PreRoute(const httplib::Request& req, httplib::Response& res);
  void Handle(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader);
  bool ApplyFault(Call& call);
  bool HookAllowed(const httplib::Request& req) const;
  void CountRequest(const httplib::Request& req);
  void RegisterHooks();
  void Log(const Call& call, double ms);

  ServerOptions options_;
  std::unique_ptr<httplib::SSLServer> svr_;
  std::atomic<ElasticPool*> pool_{nullptr};  // owned by svr_ while it runs
  Router router_;
  FaultRules faults_;
  std::mutex log_mu_;
  std::atomic<std::uint64_t> requests_{0}, tls_connections_{0};
  std::function<nlohmann::json()> stats_extra_;
};

}  // namespace tools::sim
