// The simulator's HTTPS server: one TLS listener, a small router over request
// paths, the test hooks under /_sim/ (statistics, fault rules, state) and the
// per-request log. The manager's own paths are registered by soap.cpp and rest.cpp.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "manager-sim/store.h"

namespace managersim {

// One request being served. Handlers read the body through it (so fault rules can
// cut the connection part way) and fill `res`.
struct Call {
  const httplib::Request& req;
  httplib::Response& res;
  const httplib::ContentReader* reader = nullptr;  // null for requests without a body
  std::vector<std::string> match;                   // regex groups of the route
  std::optional<std::uint64_t> close_after;         // cut the connection after this many body bytes
  std::uint64_t bytes_in = 0, bytes_out = 0;
  bool body_consumed = false;
  bool aborted = false;

  // Streams the body to `sink` in the blocks it arrives in. False when the client
  // went away, the sink refused, or a fault rule cut the connection.
  bool ReadBody(const std::function<bool(const char*, std::size_t)>& sink);
  // The whole body, or nothing when it is longer than `cap` or could not be read.
  std::optional<std::string> ReadAll(std::size_t cap = 8 << 20);
  // Closes the connection at once; no answer is sent.
  void Abort();
  // Value of the named cookie ("" when absent); surrounding quotes are removed.
  std::string Cookie(const std::string& name) const;
  // HOST[:PORT] as the client addressed it.
  std::string Host() const;
};

using Handler = std::function<void(Call&)>;

// Writes a JSON body with the given status.
void ReplyJson(Call& call, int status, const nlohmann::json& body);
// Writes the REST error body for `err`.
void ReplyError(Call& call, const ApiError& err);
nlohmann::json ErrorBody(const std::string& kind, const std::string& message);

class Router {
 public:
  // `pattern` must match the whole decoded path.
  void Add(const std::string& method, const std::string& pattern, Handler handler);
  // Runs the first matching route; false when none matches.
  bool Dispatch(Call& call) const;

 private:
  struct Route {
    std::string method;
    std::regex pattern;
    Handler handler;
  };
  std::vector<Route> routes_;
};

// A test rule that changes the answer to matching requests (see --help).
struct FaultRule {
  std::string method;  // empty: any
  std::string path_regex;
  std::regex re;
  int status = 0;
  std::string body, content_type;
  std::optional<std::uint64_t> close_after_bytes;
  int delay_ms = 0;
  int times = 0;  // 0: no limit
  int used = 0;
};

// Parses one rule object; the error names what is wrong.
base::Result<FaultRule> ParseFaultRule(const nlohmann::json& j);

struct ServerOptions {
  std::string address;  // numeric loopback address
  int port = 0;         // 0: any free port
  std::string cert_pem, key_pem;  // server certificate (chain) and key
  std::FILE* log = stderr;
};

class SimServer {
 public:
  SimServer(Store& store, ServerOptions options);
  ~SimServer();

  Router& router() { return router_; }
  // Binds the listener; returns the bound port.
  base::Result<int> Bind();
  // Serves until Stop() is called.
  void Run();
  void Stop();
  // Members added to the /_sim/stats answer.
  void SetStatsExtra(std::function<nlohmann::json()> extra) { stats_extra_ = std::move(extra); }

 private:
  void Handle(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader);
  bool ApplyFault(Call& call);
  void CountConnection(const httplib::Request& req);
  void RegisterHooks();
  void Log(const Call& call, double ms);

  Store& store_;
  ServerOptions options_;
  std::unique_ptr<httplib::SSLServer> svr_;
  Router router_;
  std::mutex faults_mu_, log_mu_;
  std::vector<FaultRule> faults_;
  std::atomic<std::uint64_t> requests_{0}, tls_connections_{0};
  std::function<nlohmann::json()> stats_extra_;
};

}  // namespace managersim
