// The plexa-sim's own test hooks: calls counted by method and path, the last
// request of each, and the reset of everything.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "simkit/router.h"

namespace plexasim {

class Observer {
 public:
  // Counts a request and records it as the last of its method and path (with an
  // empty body); the server calls it for every request but the hooks.
  void Observe(const httplib::Request& req);
  // The body of the request last recorded for the method and path of `req`.
  void SetBody(const httplib::Request& req, const std::string& body);
  // {"GET /api/v1/md-proxies":N,...}
  nlohmann::json Calls() const;
  void Reset();
  // GET /_sim/last-request and POST /_sim/reset (which calls `reset` first).
  void Register(tools::sim::Router& router, std::function<void()> reset);

 private:
  struct Last {
    std::string method, path, query, auth, user_agent, content_type, body;
    bool xsrf = false;
  };
  mutable std::mutex mu_;
  std::map<std::string, std::uint64_t> calls_;
  std::map<std::string, Last> last_;
};

}  // namespace plexasim
