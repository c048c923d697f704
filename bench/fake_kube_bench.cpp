// Figures of the fake Kubernetes API server under what clients do to it, all on
// loopback against one server started for the run (idle time-out 10 s):
//  (a) its resident memory, open descriptors and connections before anything, with
//      N watches whose clients then vanish, with N idle keep-alive connections, and
//      after both are gone (abandoned watches must be let go at once, idle
//      connections after the idle time-out);
//  (b) 2 000 sequential requests (GET of one ConfigMap) on one keep-alive
//      connection, alone and while the watches and idle connections are open:
//      requests per second and mean latency (no request may wait on a pool or on
//      delayed acknowledgements);
//  (c) 200 sequential requests each on a fresh TLS connection.
// Usage: fake_kube_bench [--connections N] [--requests N]   (defaults 200, 2000)
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_kube.h"

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

struct Endpoint {
  std::string host;
  int port = 0;
  std::string ca;
  std::string token;
};

// A bare TLS connection: enough to open a watch or send one request and then idle.
class Raw {
 public:
  Raw(const Endpoint& e, SSL_CTX* ctx) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(e.port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    ssl_ = SSL_new(ctx);
    SSL_set_fd(ssl_, fd_);
    if (SSL_connect(ssl_) != 1) {
      SSL_free(ssl_);
      ssl_ = nullptr;
    }
  }
  ~Raw() { Drop(); }
  bool Request(const std::string& text) {
    if (!ssl_ || SSL_write(ssl_, text.data(), static_cast<int>(text.size())) <= 0) return false;
    // Wait for the reply's head.
    std::string got;
    char buf[4096];
    while (got.find("\r\n\r\n") == std::string::npos) {
      int n = SSL_read(ssl_, buf, sizeof buf);
      if (n <= 0) return false;
      got.append(buf, n);
    }
    return got.starts_with("HTTP/1.1 200");
  }
  void Drop() {
    if (fd_ >= 0) {
      linger l{1, 0};
      setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      close(fd_);
      fd_ = -1;
    }
    if (ssl_) SSL_free(ssl_);
    ssl_ = nullptr;
  }

 private:
  int fd_ = -1;
  SSL* ssl_ = nullptr;
};

json Stats(httplib::SSLClient& cli, const Endpoint& e) {
  auto r = cli.Get("/_fake/stats", {{"Authorization", "Bearer " + e.token}});
  return r ? json::parse(r->body, nullptr, false) : json();
}

void Print(const char* when, const json& s) {
  std::printf("  %-44s rss %6.1f MiB  fds %5lld  connections %5d\n", when,
              s["process"].value("rssBytes", 0LL) / 1048576.0, s["process"].value("openFds", 0LL),
              s.value("connections", 0));
}

// Sequential GETs on one keep-alive connection; returns requests per second.
double Sequential(const Endpoint& e, int n, const char* label) {
  httplib::SSLClient cli(e.host, e.port);
  cli.set_ca_cert_path(e.ca.c_str());
  cli.enable_server_certificate_verification(true);
  cli.set_keep_alive(true);
  httplib::Headers h = {{"Authorization", "Bearer " + e.token}, {"Accept", "application/json"}};
  int failed = 0;
  auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    auto r = cli.Get("/api/v1/namespaces/default/configmaps/bench", h);
    if (!r || r->status != 200) ++failed;
  }
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("  %-44s %6d requests in %6.2f s: %8.0f req/s, mean %6.3f ms%s\n", label, n, secs, n / secs,
              secs * 1000 / n, failed ? (" (" + std::to_string(failed) + " failed)").c_str() : "");
  return n / secs;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  int connections = 200, requests = 2000;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--connections") connections = std::atoi(argv[i + 1]);
    else if (a == "--requests") requests = std::atoi(argv[i + 1]);
  }
  testsupport::FakeKube kube({.extra_args = {"--idle-timeout", "10"}});
  if (!kube.ok()) {
    std::fprintf(stderr, "fake_kube_bench: %s\n", kube.error().c_str());
    return 1;
  }
  Endpoint e;
  std::string rest = kube.base_url().substr(8);
  e.host = rest.substr(0, rest.rfind(':'));
  e.port = std::stoi(rest.substr(rest.rfind(':') + 1));
  e.ca = kube.ca_file();
  e.token = kube.token();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_load_verify_locations(ctx, e.ca.c_str(), nullptr);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);

  httplib::SSLClient admin(e.host, e.port);
  admin.set_ca_cert_path(e.ca.c_str());
  admin.enable_server_certificate_verification(true);
  admin.Post("/api/v1/namespaces/default/configmaps", {{"Authorization", "Bearer " + e.token}},
             R"({"metadata":{"name":"bench"},"data":{"k":"v"}})", "application/json");

  std::printf("fake-kube-apiserver under load (%d connections, %d requests)\n", connections, requests);
  Print("before", Stats(admin, e));
  double alone = Sequential(e, requests, "sequential, keep-alive, nothing else open");

  std::vector<std::unique_ptr<Raw>> watches, idle;
  std::string head = "GET /api/v1/namespaces/default/configmaps?watch=true HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                     e.token + "\r\n\r\n";
  std::string one = "GET /version HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + e.token + "\r\n\r\n";
  int opened_watches = 0, opened_idle = 0;
  auto opening = Clock::now();
  for (int i = 0; i < connections; ++i) {
    watches.push_back(std::make_unique<Raw>(e, ctx));
    opened_watches += watches.back()->Request(head);
    idle.push_back(std::make_unique<Raw>(e, ctx));
    opened_idle += idle.back()->Request(one);
  }
  std::printf("  opened %d watches and %d idle keep-alive connections in %.2f s\n", opened_watches, opened_idle,
              std::chrono::duration<double>(Clock::now() - opening).count());
  Print("with watches and idle connections open", Stats(admin, e));
  double loaded = Sequential(e, requests, "sequential, keep-alive, all of them open");

  auto dropped = Clock::now();
  for (auto& w : watches) w->Drop();
  json s;
  do {
    s = Stats(admin, e);
    if (s.value("connections", 1 << 30) <= opened_idle + 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (Clock::now() - dropped < std::chrono::seconds(30));
  std::printf("  abandoned watches let go after %.0f ms\n",
              std::chrono::duration<double, std::milli>(Clock::now() - dropped).count());
  Print("after the watch clients vanished", s);
  auto idle_since = Clock::now();
  do {
    s = Stats(admin, e);
    if (s.value("connections", 1 << 30) <= 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (Clock::now() - idle_since < std::chrono::seconds(30));
  std::printf("  idle connections closed %.1f s later\n", std::chrono::duration<double>(Clock::now() - idle_since).count());
  Print("after the idle time-out (10 s)", s);

  int fresh = 200, ok = 0;
  auto start = Clock::now();
  for (int i = 0; i < fresh; ++i) {
    Raw r(e, ctx);
    ok += r.Request(one);
  }
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("  %-44s %6d requests in %6.2f s: %8.0f req/s (%d ok)\n", "sequential, a new TLS connection each", fresh,
              secs, fresh / secs, ok);
  Print("after", Stats(admin, e));
  std::printf("  loaded/alone throughput: %.2f\n", loaded / alone);
  SSL_CTX_free(ctx);
  return 0;
}
