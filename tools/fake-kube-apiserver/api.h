// Request handling of the fake API server, independent of the HTTP library: maps
// a method and path to discovery, the object verbs (get, list, watch, create,
// update, patch, delete, deletecollection), the status and log subresources and the
// test hooks under /_fake/, and renders results and errors as the real API does.
// Authentication happens before this layer.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>
#include <string>

#include <nlohmann/json.hpp>

#include "fake-kube-apiserver/store.h"

namespace fakekube {

struct Request {
  std::string method;  // GET, POST, PUT, PATCH, DELETE
  std::string path;    // decoded, without the query
  std::multimap<std::string, std::string> params;
  std::string content_type;
  std::string accept;
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
};

// What a streamed reply (a watch) talks to while it runs.
class StreamIo {
 public:
  enum class Wait { kReady, kTimeout, kClosed };
  virtual ~StreamIo() = default;
  // Sends `data` to the client at once; false when the client is gone.
  virtual bool Write(const std::string& data) = 0;
  // Waits until `fd` is readable (kReady), `until` passes (kTimeout) or the client
  // goes away (kClosed), whichever comes first.
  virtual Wait WaitReadable(int fd, std::chrono::steady_clock::time_point until) = 0;
};

struct Response {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  // Set for watches: runs for as long as the stream lasts.
  std::function<void(StreamIo& io)> stream;
  // Close the connection after this reply.
  bool close = false;
};

class Api {
 public:
  // `server_address` ("127.0.0.1:PORT") is what /api reports.
  Api(Store& store, std::string server_address) : store_(store), server_address_(std::move(server_address)) {}

  Response Handle(const Request& req);
  void SetServerAddress(std::string address) { server_address_ = std::move(address); }
  // Adds the object `extra` returns to every /_fake/stats answer (process figures).
  void SetExtraStats(std::function<nlohmann::json()> extra) { extra_stats_ = std::move(extra); }
  // Counts a request refused for want of a valid token.
  void CountUnauthorized() { (void)Count("unauthorized"); }
  // What PUT /_fake/node?lost=... calls (set when controllers run).
  void SetNodeLostHook(std::function<void(bool)> hook) { node_lost_ = std::move(hook); }
  // {"total": N, "requests": {"get configmaps": 3, "update jobs/status": 1, ...}}
  nlohmann::json Stats() const;

 private:
  Response HandleResource(const Request& req, const std::string& group, const std::string& version,
                          std::vector<std::string> segs);
  Response Watch(const ResourceType& rt, const Target& target, const Request& req);
  Response HandleHook(const Request& req);
  // Counts a request ("get pods"); an injected fault for it comes back as the reply.
  std::optional<Response> Count(const std::string& what);
  bool TakeConflict(const std::string& resource, const std::string& ns, const std::string& name);

  struct Fault {
    std::string what;  // "create jobs"
    int count;
    int code;
    std::string reason, message;
  };
  struct PendingConflict {
    std::string resource, ns, name;
    int count;
  };
  std::vector<Fault> faults_;
  std::vector<PendingConflict> conflicts_;
  std::function<void(bool)> node_lost_;

  Store& store_;
  std::string server_address_;
  std::function<nlohmann::json()> extra_stats_;
  mutable std::mutex stats_mu_;
  std::map<std::string, long long> stats_;
  long long total_ = 0;
};

// The Status (or object) reply for an error.
Response ErrorResponse(const ApiError& e);

}  // namespace fakekube
