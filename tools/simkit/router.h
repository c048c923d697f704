// Requests as the simulators' handlers see them, and the router that picks a
// handler by method and path.
//
//   router.Add("GET", "/items/id:([^/]+)", [](tools::sim::Call& call) {
//     tools::sim::ReplyJson(call, 200, {{"id", call.match[1]}});
//   }, {.guard = need_session});
//
// A route's guard runs before its body is read (so a refused request costs no
// upload); a route marked stream_body may receive a body of any size, every other
// route's body is capped.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tools::sim {

// One request being served. Handlers read the body through it (so fault rules can
// cut the connection part way) and fill `res`.
struct Call {
  const httplib::Request& req;
  httplib::Response& res;
  const httplib::ContentReader* reader = nullptr;  // null for requests without a body
  std::vector<std::string> match;                   // regex groups of the route
  std::uint64_t max_body = 16u << 20;               // ReadAll's cap
  std::optional<std::uint64_t> close_after;         // cut the connection after this many body bytes
  std::uint64_t bytes_in = 0, bytes_out = 0;
  bool body_consumed = false;
  bool too_large = false;  // ReadAll met a body over max_body
  bool aborted = false;
  bool closed_after_answer = false;  // AnswerAndClose sent the answer before the cut

  // Streams the body to `sink` in the blocks it arrives in. False when the client
  // went away, the sink refused, or a fault rule cut the connection.
  bool ReadBody(const std::function<bool(const char*, std::size_t)>& sink);
  // The whole body, or nothing when it could not be read or is longer than
  // max_body (then too_large is set).
  std::optional<std::string> ReadAll();
  // Closes the connection at once; no answer is sent, and nothing more of the
  // request is read.
  void Abort();
  // Sends `res` at once, ends the stream after it, then reads and drops what the
  // client still sends until it closes or `linger` passes (a client busy sending
  // reads the answer only once it stops; closing earlier would reset the
  // connection and lose the answer), then closes the connection. For a refusal
  // whose body stays unread: cpp-httplib keeps a connection after any answer and
  // would read such a body as the next request's line, all of it, into memory.
  void AnswerAndClose(std::chrono::milliseconds linger = std::chrono::seconds(2));
  // True when the client has closed its side of the connection.
  bool ClientGone() const;
  // Value of the named cookie ("" when absent); surrounding quotes are removed.
  std::string Cookie(const std::string& name) const;
  // HOST[:PORT] as the client addressed it.
  std::string Host() const;
};

using Handler = std::function<void(Call&)>;
// Runs before the body is read: true lets the request through; false refuses it,
// the guard having written the answer.
using Guard = std::function<bool(Call&)>;

// Writes a JSON body with the given status.
void ReplyJson(Call& call, int status, const nlohmann::json& body);

// The user name and password of an "Authorization: Basic" header; none when the
// header is absent, of another scheme or malformed (no ':' in the decoded text).
std::optional<std::pair<std::string, std::string>> BasicCredentials(const httplib::Request& req);

// A request without a length and not chunked has no body.
bool HasBody(const httplib::Request& req);

struct RouteOptions {
  Guard guard;
  bool stream_body = false;  // the handler streams the body itself: no size cap
};

class Router {
 public:
  struct Route {
    std::string method;
    std::regex pattern;
    Handler handler;
    RouteOptions options;
  };

  // `pattern` (ECMAScript) must match the whole decoded path. A GET route also
  // serves HEAD.
  void Add(const std::string& method, const std::string& pattern, Handler handler, RouteOptions options = {});
  // The first route for the request, with the regex groups in `match`; null when none.
  const Route* Find(const httplib::Request& req, std::vector<std::string>* match) const;
  // Runs the guard and the handler of the first matching route; false when none matches.
  bool Dispatch(Call& call) const;

 private:
  std::vector<Route> routes_;
};

}  // namespace tools::sim
