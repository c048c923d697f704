/*
 * Runs the simulator's HTTPS server. SimServer configures an httplib TLS server whose catch-all
 * handlers send every request to Handle, which counts the request, may apply an injected fault
 * rule, dispatches to the first matching Router route or replies 404, drains or cuts the request
 * body, and logs one line. A Call wraps one request and its response: it tracks body reading (done
 * at most once), byte counts and whether the connection was cut. Requests under /_sim/ manage and
 * list fault rules and read stats; they skip counting and faults. Fault rules are shared between
 * server threads under faults_mu_.
 */
#include "manager-sim/server.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/format.h"

namespace managersim {
namespace {

// Bodies of refused requests are read and dropped up to this size so the
// connection stays usable; beyond it the connection is closed instead.
constexpr std::uint64_t kMaxDrain = 64ull << 20;

// Maps an injected status to the error kind used in ErrorBody; every unlisted status becomes
// "error".
std::string KindForStatus(int status) {
  switch (status) {
    case 400: return "invalid_argument";
    case 401: return "unauthenticated";
    case 403: return "unauthorized";
    case 404: return "not_found";
    default: return "error";
  }
}

// Index of the per-connection flag "already counted" kept on each TLS object.
int ConnectionIndex() {
  // Allocated once, on first use, and shared by every connection.
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Installs the first certificate in cert_pem as the leaf and each following one as chain, then
// loads the key and checks that it matches the certificate. Returns false on any failure. The
// error queue is cleared because the read that ends the chain loop at the end of the data leaves
// an error entry behind.
bool LoadPem(SSL_CTX& ctx, const std::string& cert_pem, const std::string& key_pem) {
  BIO* bio = BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size()));
  X509* leaf = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  bool ok = leaf != nullptr && SSL_CTX_use_certificate(&ctx, leaf) == 1;
  X509_free(leaf);
  // Anything after the leaf is the chain sent with it.
  while (ok) {
    X509* extra = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    if (extra == nullptr) break;
    // On success the context takes ownership of extra, so it is freed only when adding fails.
    if (SSL_CTX_add_extra_chain_cert(&ctx, extra) != 1) {
      X509_free(extra);
      ok = false;
    }
  }
  BIO_free(bio);
  ERR_clear_error();
  if (!ok) return false;
  bio = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ok = key != nullptr && SSL_CTX_use_PrivateKey(&ctx, key) == 1 && SSL_CTX_check_private_key(&ctx) == 1;
  EVP_PKEY_free(key);
  // Protocol versions below TLS 1.2 are refused.
  SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
  return ok;
}

// A request without a length and not chunked has no body; asking the reader
// for one would fail the request.
bool HasBody(const httplib::Request& req) {
  // Chunked transfer counts as a body whatever the length header says; a missing length or
  // "Content-Length: 0" means no body.
  if (req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos) return true;
  return req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0";
}

}  // namespace

// ---- Call ------------------------------------------------------------------

bool Call::ReadBody(const std::function<bool(const char*, std::size_t)>& sink) {
  // With close_after set, the sink receives at most close_after bytes in total: with close_after
  // 100, bytes_in 90 and a 30-byte chunk, room is 10, those 10 bytes are passed on, reading stops
  // and the connection is cut.
  if (aborted) return false;
  if (body_consumed) return true;  // the reader cannot be run twice
  body_consumed = true;
  // A request served with a content reader but carrying no body has nothing to read.
  if (reader != nullptr && !HasBody(req)) return true;
  // Without a reader (GET, OPTIONS, body-less DELETE) httplib has already placed the body in
  // req.body, and close_after is not applied to it.
  if (reader == nullptr) {
    bytes_in += req.body.size();
    return req.body.empty() || sink(req.body.data(), req.body.size());
  }
  bool cut = false;
  bool ok = (*reader)([&](const char* data, std::size_t n) {
    if (close_after) {
      std::uint64_t room = *close_after > bytes_in ? *close_after - bytes_in : 0;
      // The test is >=, so a chunk that ends exactly at the limit also cuts, and the connection is
      // shut even when nothing of the body remains.
      if (n >= room) {
        cut = true;
        if (room > 0) sink(data, room);
        bytes_in += room;
        return false;
      }
    }
    bytes_in += n;
    return sink(data, n);
  });
  // Shutting the socket makes the client see the connection drop.
  if (cut) Abort();
  return ok && !cut;
}

// Collects the body up to cap bytes; a body of exactly cap bytes is accepted, while a longer body
// or a failed read gives none.
std::optional<std::string> Call::ReadAll(std::size_t cap) {
  std::string body;
  bool too_long = false;
  bool ok = ReadBody([&](const char* data, std::size_t n) {
    if (body.size() + n > cap) {
      too_long = true;
      return false;
    }
    body.append(data, n);
    return true;
  });
  if (!ok || too_long) return std::nullopt;
  return body;
}

// Runs once only. It shuts down both directions of the socket without closing the descriptor, so
// the client sees the connection end while httplib still owns it.
void Call::Abort() {
  if (aborted) return;
  aborted = true;
  if (req.ssl != nullptr) {
    int fd = SSL_get_fd(const_cast<SSL*>(req.ssl));
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }
}

// Searches every Cookie header, splitting each at ';' and comparing the name exactly after leading
// spaces are removed; trailing spaces and one pair of surrounding quotes are stripped from the
// value. For "a=1; sid=\"x\"" with name sid, the result is x; empty when the cookie is absent.
std::string Call::Cookie(const std::string& name) const {
  for (std::size_t i = 0, n = req.get_header_value_count("Cookie"); i < n; ++i) {
    std::string header = req.get_header_value("Cookie", i);
    std::size_t pos = 0;
    // The test is <=, so the part after the final ';' is still examined even when it is empty.
    while (pos <= header.size()) {
      std::size_t end = header.find(';', pos);
      if (end == std::string::npos) end = header.size();
      std::string part = header.substr(pos, end - pos);
      pos = end + 1;
      auto first = part.find_first_not_of(' ');
      if (first == std::string::npos) continue;
      part = part.substr(first);
      auto eq = part.find('=');
      if (eq == std::string::npos || part.substr(0, eq) != name) continue;
      std::string value = part.substr(eq + 1);
      while (!value.empty() && value.back() == ' ') value.pop_back();
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return value;
    }
  }
  return "";
}

// Uses the Host header when sent. Otherwise it uses the local address, bracketed when it contains
// ':' (IPv6), with the port added unless it is 443: ::1 on 8443 gives [::1]:8443.
std::string Call::Host() const {
  std::string host = req.get_header_value("Host");
  if (!host.empty()) return host;
  std::string addr = req.local_addr.find(':') != std::string::npos ? "[" + req.local_addr + "]" : req.local_addr;
  return req.local_port == 443 ? addr : addr + ":" + std::to_string(req.local_port);
}

// The result is {"type": id, "value": {"messages": [{"args": [], "default_message": message, "id":
// id}]}}, with the same id in both places.
nlohmann::json ErrorBody(const std::string& kind, const std::string& message) {
  const std::string id = "com.korvane.std.errors." + kind;
  return {{"type", id},
          {"value", {{"messages", nlohmann::json::array({{{"args", nlohmann::json::array()},
                                                          {"default_message", message},
                                                          {"id", id}}})}}}};
}

void ReplyJson(Call& call, int status, const nlohmann::json& body) {
  call.res.status = status;
  call.res.set_content(body.dump(), "application/json");
}

void ReplyError(Call& call, const ApiError& err) { ReplyJson(call, err.status, ErrorBody(err.kind, err.message)); }

// ---- Router ------------------------------------------------------------------

void Router::Add(const std::string& method, const std::string& pattern, Handler handler) {
  // Routes are tried in the order they were added.
  routes_.push_back({method, std::regex(pattern), std::move(handler)});
}

// The first route with the same method whose pattern matches the whole path (regex_match, not
// search) wins, and its capture groups are copied into call.match for the handler. Returns false
// when no route matched.
bool Router::Dispatch(Call& call) const {
  for (const auto& r : routes_) {
    std::smatch m;
    if (r.method != call.req.method || !std::regex_match(call.req.path, m, r.pattern)) continue;
    call.match.assign(m.begin(), m.end());
    r.handler(call);
    return true;
  }
  return false;
}

// ---- Fault rules -----------------------------------------------------------

base::Result<FaultRule> ParseFaultRule(const nlohmann::json& j) {
  // Absent fields keep their defaults, and a value of the wrong JSON type throws inside nlohmann
  // and is reported as a bad rule. Status 0 means the reply is not replaced. times 0 keeps the
  // rule forever, because ApplyFault removes a rule only when times is above zero.
  if (!j.is_object()) return base::Errorf("a fault rule must be a JSON object");
  FaultRule rule;
  try {
    rule.method = j.value("method", "");
    rule.path_regex = j.value("path_regex", "");
    rule.status = j.value("status", 0);
    rule.body = j.value("body", "");
    rule.content_type = j.value("content_type", "");
    if (j.contains("close_after_bytes")) rule.close_after_bytes = j.at("close_after_bytes").get<std::uint64_t>();
    rule.delay_ms = j.value("delay_ms", 0);
    rule.times = j.value("times", 0);
  } catch (const std::exception& e) {
    return base::Errorf("bad fault rule: %s", e.what());
  }
  if (rule.status != 0 && (rule.status < 100 || rule.status > 599)) {
    return base::Errorf("bad fault rule: status %d", rule.status);
  }
  if (rule.delay_ms < 0 || rule.times < 0) return base::Errorf("bad fault rule: negative delay_ms or times");
  try {
    // An empty path_regex matches every target under regex_search.
    rule.re = std::regex(rule.path_regex);
  } catch (const std::regex_error& e) {
    return base::Errorf("bad fault rule: path_regex %q: %s", rule.path_regex, e.what());
  }
  return rule;
}

// ---- Server ------------------------------------------------------------------

SimServer::SimServer(Store& store, ServerOptions options) : store_(store), options_(std::move(options)) {
  // The TLS setup callback loads the certificate and key; if that fails, is_valid() is false and
  // Bind refuses to listen.
  svr_ = std::make_unique<httplib::SSLServer>(
      [this](SSL_CTX& ctx) { return LoadPem(ctx, options_.cert_pem, options_.key_pem); });
  // Clients that keep their connection alive must be able to send every request
  // of an upload over it.
  svr_->set_keep_alive_max_count(100000);
  svr_->set_keep_alive_timeout(30);
  // Headers and body leave in separate writes; without this each answer waits for
  // the client's delayed acknowledgement (about 40 ms).
  svr_->set_tcp_nodelay(true);
  svr_->set_read_timeout(60);
  svr_->set_write_timeout(60);
  // At most 64 requests are served at the same time.
  svr_->new_task_queue = [] { return new httplib::ThreadPool(64); };

  auto plain = [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res, nullptr); };
  auto reading = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& r) {
    Handle(req, res, &r);
  };
  // Every method and path goes to Handle, so routing is done by router_ rather than by httplib.
  // Methods that carry bodies get a content reader, so handlers can stream uploads instead of
  // receiving them whole.
  svr_->Get(".*", plain);
  svr_->Options(".*", plain);
  svr_->Delete(".*", plain);
  svr_->Post(".*", reading);
  svr_->Put(".*", reading);
  svr_->Patch(".*", reading);
  svr_->Delete(".*", reading);
  // The hooks are added here, so they come before any route added to router_ later.
  RegisterHooks();
}

SimServer::~SimServer() = default;

// Port 0 asks for any free port and returns the one chosen.
base::Result<int> SimServer::Bind() {
  if (!svr_->is_valid()) return base::Errorf("the server certificate or key is not usable");
  if (options_.port == 0) {
    int port = svr_->bind_to_any_port(options_.address);
    if (port <= 0) return base::Errorf("cannot listen on %s: no free port", options_.address);
    return port;
  }
  if (!svr_->bind_to_port(options_.address, options_.port)) {
    return base::Errorf("cannot listen on %s port %d: %s", options_.address, options_.port, std::string(std::strerror(errno)));
  }
  return options_.port;
}

// Blocks serving requests until Stop is called.
void SimServer::Run() { svr_->listen_after_bind(); }
void SimServer::Stop() { svr_->stop(); }

// Only TLS requests are counted.
void SimServer::CountConnection(const httplib::Request& req) {
  if (req.ssl == nullptr) return;
  SSL* ssl = const_cast<SSL*>(req.ssl);
  // The flag lives as long as the TLS connection, so a kept-alive connection counts once.
  if (SSL_get_ex_data(ssl, ConnectionIndex()) == nullptr) {
    SSL_set_ex_data(ssl, ConnectionIndex(), reinterpret_cast<void*>(1));
    tls_connections_++;
  }
}

// Steps run in a fixed order: count (non-hook only), fault rule (non-hook only), dispatch or 404,
// body draining or cutting, then the log line with the elapsed time.
void SimServer::Handle(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader) {
  auto start = std::chrono::steady_clock::now();
  Call call{.req = req, .res = res, .reader = reader};
  const bool hook = req.path.starts_with("/_sim/");
  if (!hook) {
    requests_++;
    CountConnection(req);
  }
  // ApplyFault returns true when it has already answered; otherwise the request is routed as
  // usual.
  if (hook || !ApplyFault(call)) {
    if (!router_.Dispatch(call)) ReplyError(call, NotFound(base::Sprintf("no such resource: %s %s", req.method, req.path)));
  }
  // A fault's byte limit that the handler's own reading did not reach: the body is read up to the
  // limit and the connection is cut anyway, so the client always sees the drop.
  if (call.close_after && !call.aborted) {
    call.ReadBody([](const char*, std::size_t) { return true; });
    call.Abort();
  }
  if (!call.aborted && reader != nullptr && !call.body_consumed) {
    // Read what the handler left so the next request on this connection parses.
    call.close_after = kMaxDrain;
    call.ReadBody([](const char*, std::size_t) { return true; });
  }
  // A handler that wrote its reply another way can set bytes_out itself; otherwise the buffered
  // body size is logged.
  if (call.bytes_out == 0) call.bytes_out = res.body.size();
  Log(call, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
}

// Picks the first rule whose method is empty or equal to the request's and whose path_regex occurs
// anywhere in the target (path plus query). The rule is counted, copied and, once used times
// times, removed, all under the lock, so concurrent requests share one count. The delay is slept
// outside the lock. Returns true only when the rule answered the request.
bool SimServer::ApplyFault(Call& call) {
  FaultRule rule;
  {
    std::lock_guard lock(faults_mu_);
    auto it = std::find_if(faults_.begin(), faults_.end(), [&](const FaultRule& r) {
      return (r.method.empty() || r.method == call.req.method) && std::regex_search(call.req.target, r.re);
    });
    if (it == faults_.end()) return false;
    it->used++;
    rule = *it;
    if (it->times > 0 && it->used >= it->times) faults_.erase(it);
  }
  if (rule.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(rule.delay_ms));
  if (rule.close_after_bytes) call.close_after = rule.close_after_bytes;
  if (rule.status == 0) return false;  // only delayed or cut: served as usual
  // The body is read before the injected reply so the connection stays in step; when the read is
  // cut by the byte limit, nothing more is written.
  if (!call.ReadBody([](const char*, std::size_t) { return true; })) return true;
  call.res.status = rule.status;
  // A rule body is sent verbatim, as JSON unless another content type is given; without one,
  // statuses of 400 and above get a standard error body and lower ones an empty reply with the
  // status.
  if (!rule.body.empty()) {
    call.res.set_content(rule.body, rule.content_type.empty() ? "application/json" : rule.content_type);
  } else if (rule.status >= 400) {
    ReplyJson(call, rule.status, ErrorBody(KindForStatus(rule.status), "injected fault"));
  }
  return true;
}

void SimServer::RegisterHooks() {
  router_.Add("GET", "/_sim/stats", [this](Call& call) {
    nlohmann::json stats = {{"tls_connections", tls_connections_.load()}, {"requests", requests_.load()}};
    // Keys from stats_extra_ are merged in and replace the two counters when they share a name.
    if (stats_extra_) stats.update(stats_extra_());
    ReplyJson(call, 200, stats);
  });
  router_.Add("GET", "/_sim/state", [this](Call& call) { ReplyJson(call, 200, store_.Snapshot()); });
  router_.Add("DELETE", "/_sim/faults", [this](Call& call) {
    std::lock_guard lock(faults_mu_);
    faults_.clear();
    ReplyJson(call, 200, nlohmann::json::object());
  });
  router_.Add("GET", "/_sim/faults", [this](Call& call) {
    std::lock_guard lock(faults_mu_);
    nlohmann::json rules = nlohmann::json::array();
    for (const auto& r : faults_) rules.push_back({{"method", r.method}, {"path_regex", r.path_regex}, {"used", r.used}});
    ReplyJson(call, 200, rules);
  });
  // Accepts one rule or an array of rules, and parses them all before adding any, so one bad rule
  // means none are added. The reply gives the total number of rules now held.
  router_.Add("POST", "/_sim/faults", [this](Call& call) {
    auto body = call.ReadAll();
    if (!body) return ReplyError(call, InvalidArgument("unreadable body"));
    auto j = nlohmann::json::parse(*body, nullptr, false);
    if (j.is_discarded()) return ReplyError(call, InvalidArgument("the body is not JSON"));
    std::vector<FaultRule> rules;
    for (const auto& one : j.is_array() ? j : nlohmann::json::array({j})) {
      auto rule = ParseFaultRule(one);
      if (!rule) return ReplyError(call, InvalidArgument(rule.error().message()));
      rules.push_back(std::move(*rule));
    }
    std::lock_guard lock(faults_mu_);
    for (auto& r : rules) faults_.push_back(std::move(r));
    ReplyJson(call, 200, {{"rules", faults_.size()}});
  });
}

void SimServer::Log(const Call& call, double ms) {
  // Paths and statuses only: headers (cookies, credentials) are never written.
  std::string line = base::Sprintf("%s %s %s %d in=%d out=%d %.1fms%s\n", NowRfc3339(), call.req.method,
                                   call.req.path, call.res.status, call.bytes_in, call.bytes_out, ms,
                                   call.aborted ? " connection-cut" : "");
  // The lock keeps lines from different threads whole, and each line is flushed at once.
  std::lock_guard lock(log_mu_);
  std::fwrite(line.data(), 1, line.size(), options_.log);
  std::fflush(options_.log);
}

}  // namespace managersim
