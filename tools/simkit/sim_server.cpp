#include "simkit/sim_server.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/format.h"
#include "simkit/text.h"
#include "simkit/task_pool.h"
#include "simkit/timestamp.h"

namespace tools::sim {
namespace {

// Index of the per-connection flag "already counted" kept on each TLS object.
int ConnectionIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

bool LoadPem(SSL_CTX& ctx, const std::string& cert_pem, const std::string& key_pem) {
  BIO* bio = BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size()));
  X509* leaf = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  bool ok = leaf != nullptr && SSL_CTX_use_certificate(&ctx, leaf) == 1;
  X509_free(leaf);
  // Anything after the leaf is the chain sent with it.
  while (ok) {
    X509* extra = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    if (extra == nullptr) break;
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
  SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
  return ok;
}

// The declared body length; chunked bodies and unreadable lengths count as unbounded.
std::uint64_t DeclaredLength(const httplib::Request& req) {
  if (req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos) return UINT64_MAX;
  const std::string text = req.get_header_value("Content-Length");
  if (text.empty()) return 0;
  if (text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) return UINT64_MAX;
  return std::stoull(text);
}

// cpp-httplib hands these methods a body reader; for the others it reads the whole
// body into memory before any handler runs.
bool Streamable(const std::string& method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

void DefaultError(Call& call, int status, const std::string& message) {
  ReplyJson(call, status, {{"error", message}});
}

}  // namespace

SimServer::SimServer(ServerOptions options) : options_(std::move(options)) {
  if (!options_.error) options_.error = DefaultError;
  svr_ = std::make_unique<httplib::SSLServer>(
      [this](SSL_CTX& ctx) { return LoadPem(ctx, options_.cert_pem, options_.key_pem); });
  // A client that keeps its connection alive may send every request of an upload over it.
  svr_->set_keep_alive_max_count(100000);
  svr_->set_keep_alive_timeout(options_.keep_alive.count());
  // Headers and body leave in separate writes; without this each answer waits for
  // the client's delayed acknowledgement (about 40 ms).
  svr_->set_tcp_nodelay(true);
  svr_->set_read_timeout(options_.read_timeout.count());
  svr_->set_write_timeout(options_.write_timeout.count());
  const std::size_t max_connections = options_.max_connections;
  svr_->new_task_queue = [this, max_connections] {
    auto* pool = new ElasticPool(max_connections);
    pool_ = pool;
    return pool;
  };
  svr_->set_pre_routing_handler(
      [this](const httplib::Request& req, httplib::Response& res) { return PreRoute(req, res); });

  auto plain = [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res, nullptr); };
  auto reading = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& r) {
    Handle(req, res, &r);
  };
  // Every path reaches the router, those with a line feed (decoded from %0A) too.
  const std::string any = R"([\s\S]*)";
  svr_->Get(any, plain);
  svr_->Options(any, plain);
  svr_->Delete(any, plain);
  svr_->Post(any, reading);
  svr_->Put(any, reading);
  svr_->Patch(any, reading);
  svr_->Delete(any, reading);
  RegisterHooks();
}

SimServer::~SimServer() = default;

base::Result<int> SimServer::Bind() {
  if (!svr_->is_valid()) return base::Errorf("the server certificate or key is not usable");
  if (options_.port == 0) {
    int port = svr_->bind_to_any_port(options_.address);
    if (port <= 0) return base::Errorf("cannot listen on %s: no free port", options_.address);
    return port;
  }
  if (!svr_->bind_to_port(options_.address, options_.port)) {
    return base::Errorf("cannot listen on %s port %d: %s", options_.address, options_.port,
                        std::string(std::strerror(errno)));
  }
  return options_.port;
}

void SimServer::Run() {
  svr_->listen_after_bind();
  pool_ = nullptr;
}

void SimServer::Stop() { svr_->stop(); }

nlohmann::json SimServer::Stats() const {
  ElasticPool* pool = pool_;
  nlohmann::json stats = {{"tls_connections", tls_connections_.load()},
                          {"requests", requests_.load()},
                          {"connections_open", pool ? pool->busy() : 0}};
  if (stats_extra_) stats.update(stats_extra_());
  return stats;
}

void SimServer::ResetCounters() {
  requests_ = 0;
  tls_connections_ = 0;
}

bool SimServer::HookAllowed(const httplib::Request& req) const {
  if (options_.hook_token.empty()) return false;
  const std::string want = "Bearer " + options_.hook_token;
  const std::string have = req.get_header_value("Authorization");
  return have.size() == want.size() && CRYPTO_memcmp(have.data(), want.data(), want.size()) == 0;
}

void SimServer::CountRequest(const httplib::Request& req) {
  requests_++;
  if (req.ssl == nullptr) return;
  SSL* ssl = const_cast<SSL*>(req.ssl);
  // The flag lives as long as the TLS connection, so a kept-alive connection counts once.
  if (SSL_get_ex_data(ssl, ConnectionIndex()) == nullptr) {
    SSL_set_ex_data(ssl, ConnectionIndex(), reinterpret_cast<void*>(1));
    tls_connections_++;
  }
}

// Runs after the request head and before the body: everything that can be decided
// without the body is decided here, so a refused request costs no upload.
httplib::Server::HandlerResponse SimServer::PreRoute(const httplib::Request& req, httplib::Response& res) {
  const bool hook = req.path.starts_with("/_sim/");
  if (!hook) {
    CountRequest(req);
    if (options_.observe) options_.observe(req);
  }
  const std::uint64_t length = DeclaredLength(req);
  // A body beyond what may be drained cannot stay on this connection once refused.
  const bool big = length > options_.max_drain;
  auto refuse = [&](Call& call, int status, const std::string& message) {
    if (status != 0) options_.error(call, status, message);
    call.bytes_out = res.body.size();
    // The body is never read: the answer goes out at once and the connection ends.
    if (length > 0) call.AnswerAndClose();
    Log(call, 0);
    return httplib::Server::HandlerResponse::Handled;
  };
  Call call{.req = req, .res = res};
  if (hook && !HookAllowed(req)) {
    return refuse(call, 401, "the test hooks need the token the simulator wrote at start (see --help)");
  }
  const Router::Route* route = router_.Find(req, &call.match);
  // Credentials first: a stranger learns nothing else, and sends no body.
  if (big) {
    if (route == nullptr) return refuse(call, 404, base::Sprintf("no such resource: %s %s", req.method, req.path));
    if (route->options.guard && !route->options.guard(call)) return refuse(call, 0, "");
  }
  if (big && !Streamable(req.method)) {
    return refuse(call, 413, base::Sprintf("a %s request carries no body", req.method));
  }
  if (route != nullptr && !route->options.stream_body && length != UINT64_MAX && length > options_.max_body) {
    return refuse(call, 413, base::Sprintf("the request body exceeds %d bytes", options_.max_body));
  }
  return httplib::Server::HandlerResponse::Unhandled;
}

void SimServer::Handle(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader) {
  auto start = std::chrono::steady_clock::now();
  Call call{.req = req, .res = res, .reader = reader, .max_body = options_.max_body};
  const bool hook = req.path.starts_with("/_sim/");
  if (hook || !ApplyFault(call)) {
    if (!router_.Dispatch(call)) {
      options_.error(call, 404, base::Sprintf("no such resource: %s %s", req.method, req.path));
    }
  }
  if (call.too_large && !call.aborted) {
    options_.error(call, 413, base::Sprintf("the request body exceeds %d bytes", options_.max_body));
    call.AnswerAndClose();  // the rest of the body stays unread
  }
  if (call.close_after && !call.aborted) {
    call.ReadBody([](const char*, std::size_t) { return true; });
    call.Abort();
  }
  if (!call.aborted && reader != nullptr && !call.body_consumed) {
    if (DeclaredLength(req) <= options_.max_drain) {
      // Read what the handler left so the next request on this connection parses.
      call.ReadBody([](const char*, std::size_t) { return true; });
    } else {
      call.AnswerAndClose();
    }
  }
  if (call.bytes_out == 0) call.bytes_out = res.body.size();
  Log(call, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
}

bool SimServer::ApplyFault(Call& call) {
  auto rule = faults_.Take(call.req.method, call.req.target);
  if (!rule) return false;
  // Wait in small steps: a client that gives up meanwhile frees its thread at once.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(rule->delay_ms);
       std::chrono::steady_clock::now() < until;) {
    if (call.ClientGone()) {
      call.Abort();
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (rule->close_after_bytes) call.close_after = rule->close_after_bytes;
  if (rule->status == 0) return false;  // only delayed or cut: served as usual
  if (!call.ReadBody([](const char*, std::size_t) { return true; })) return true;
  if (!rule->body.empty()) {
    call.res.status = rule->status;
    call.res.set_content(rule->body, rule->content_type.empty() ? "application/json" : rule->content_type);
  } else if (rule->status >= 400) {
    options_.error(call, rule->status, "injected fault");
  } else {
    call.res.status = rule->status;
  }
  return true;
}

void SimServer::RegisterHooks() {
  router_.Add("GET", "/_sim/stats", [this](Call& call) { ReplyJson(call, 200, Stats()); });
  router_.Add("GET", "/_sim/faults", [this](Call& call) { ReplyJson(call, 200, faults_.Describe()); });
  router_.Add("DELETE", "/_sim/faults", [this](Call& call) {
    faults_.Clear();
    ReplyJson(call, 200, nlohmann::json::object());
  });
  router_.Add("POST", "/_sim/faults", [this](Call& call) {
    auto body = call.ReadAll();
    if (!body) return options_.error(call, 400, "unreadable body");
    auto j = nlohmann::json::parse(*body, nullptr, false);
    if (j.is_discarded()) return options_.error(call, 400, "the body is not JSON");
    if (auto err = faults_.Add(j)) return options_.error(call, 400, err.message());
    ReplyJson(call, 200, {{"rules", faults_.size()}});
  });
}

void SimServer::Log(const Call& call, double ms) {
  // Paths and statuses only: headers (cookies, credentials) are never written.
  std::string line = base::Sprintf("%s %s %s %d in=%d out=%d %.1fms%s\n", NowRfc3339(), tools::LogSafe(call.req.method),
                                   tools::LogSafe(call.req.path), call.res.status, call.bytes_in, call.bytes_out, ms,
                                   call.closed_after_answer ? " closed" : call.aborted ? " connection-cut" : "");
  std::lock_guard lock(log_mu_);
  std::fwrite(line.data(), 1, line.size(), options_.log);
  std::fflush(options_.log);
}

}  // namespace tools::sim
