/*
 * Records what clients send so tests can inspect it afterwards. Observe counts each request under
 * a "METHOD path" key and keeps a snapshot of its method, path, query, kind of auth and a few
 * headers. A handler that reads the body later passes it to SetBody, and Calls and the GET
 * /_sim/last-request hook read the two maps back. One mutex guards both maps, because they are
 * shared by the server's connection threads and the hook handlers. POST /_sim/reset runs the
 * caller's reset before this class clears its own maps.
 */
#include "plexa-sim/hooks.h"

namespace plexasim {
namespace {

// Distinct method and path pairs remembered; a client sending endless distinct
// paths cannot grow the simulator beyond this.
constexpr std::size_t kMaxKeys = 10000;

// The key is made from the path only, so "GET /x?a=1" and "GET /x?b=2" count toward the same "GET
// /x" entry.
std::string Key(const httplib::Request& req) { return req.method + " " + req.path; }

// For a target of "/x?a=1&b=2" this gives "a=1&b=2"; a target without '?' gives "".
std::string Query(const std::string& target) {
  auto q = target.find('?');
  return q == std::string::npos ? "" : target.substr(q + 1);
}

}  // namespace

void Observer::Observe(const httplib::Request& req) {
  // The body starts empty and is filled only if a handler later calls SetBody for the same method
  // and path.
  Last last{.method = req.method,
            .path = req.path,
            .query = Query(req.target),
            .auth = "none",
            .user_agent = req.get_header_value("User-Agent"),
            .content_type = req.get_header_value("Content-Type"),
            .body = {},
            .xsrf = req.has_header("X-XSRF-TOKEN")};
  // Any Cookie header containing "JSESSIONID=" counts as "session", even if the session is dead.
  // When a request carries both a cookie and Basic, it is recorded as "session".
  if (req.get_header_value("Cookie").find("JSESSIONID=") != std::string::npos) {
    last.auth = "session";
  } else if (tools::sim::BasicCredentials(req)) {
    last.auth = "basic";
  }
  const std::string key = Key(req);
  std::lock_guard lock(mu_);
  // Once 10000 distinct keys exist, a request with a new key is neither counted nor recorded,
  // while keys already known keep being updated.
  if (calls_.size() >= kMaxKeys && !calls_.count(key)) return;
  ++calls_[key];
  // This replaces the earlier snapshot for the key, so a body recorded for an earlier request is
  // dropped.
  last_[key] = std::move(last);
}

void Observer::SetBody(const httplib::Request& req, const std::string& body) {
  std::lock_guard lock(mu_);
  // This does nothing when Observe dropped the key at the cap. Otherwise it writes into whichever
  // snapshot is newest for that key.
  if (auto it = last_.find(Key(req)); it != last_.end()) it->second.body = body;
}

nlohmann::json Observer::Calls() const {
  std::lock_guard lock(mu_);
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, n] : calls_) out[key] = n;
  return out;
}

void Observer::Reset() {
  std::lock_guard lock(mu_);
  calls_.clear();
  last_.clear();
}

void Observer::Register(tools::sim::Router& router, std::function<void()> reset) {
  using tools::sim::Call;
  router.Add("GET", "/_sim/last-request", [this](Call& call) {
    // The key is built the same way as Key, so the method must match in case, e.g.
    // method=POST&path=/api/v1/md-proxies. When both parameters are missing the key is " ", which
    // gives 404.
    const std::string key = call.req.get_param_value("method") + " " + call.req.get_param_value("path");
    std::lock_guard lock(mu_);
    auto it = last_.find(key);
    if (it == last_.end()) return tools::sim::ReplyJson(call, 404, {{"error", "no such request yet: " + key}});
    const Last& l = it->second;
    // Replace invalid UTF-8 rather than fail: a body is shown as received where it can be.
    call.res.status = 200;
    // ordered_json keeps the fields in the order written here instead of sorting them.
    call.res.set_content(nlohmann::ordered_json{{"method", l.method},
                                        {"path", l.path},
                                        {"query", l.query},
                                        {"auth", l.auth},
                                        {"userAgent", l.user_agent},
                                        {"contentType", l.content_type},
                                        {"xsrf", l.xsrf},
                                        {"body", l.body}}
                             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                         "application/json");
  });
  router.Add("POST", "/_sim/reset", [this, reset = std::move(reset)](Call& call) {
    // The caller's reset runs before this object's own maps are cleared.
    reset();
    Reset();
    tools::sim::ReplyJson(call, 200, nlohmann::json::object());
  });
}

}  // namespace plexasim
