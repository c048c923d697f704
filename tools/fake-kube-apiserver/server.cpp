/*
 * Assembles the server from an HttpServer front and an Api request handler over a shared Store.
 * Every request first passes the gate. The gate lets the three health paths through and otherwise
 * demands the exact bearer token; on a miss it counts the request and answers 401. Requests that
 * pass go to Api::Handle. The lambdas reach the shared Impl through a raw pointer, which stays
 * valid because the Impl lives exactly as long as the Server. Bind precedes Run, and Stop shuts
 * the store down before stopping the HTTP front.
 */
#include "fake-kube-apiserver/server.h"

#include <openssl/crypto.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "simkit/text.h"

namespace fakekube {

namespace {

// Resident memory and open descriptors of this process, for tests and the benchmark.
json ProcessFigures() {
  // statm gives total and resident sizes in pages; a failed read leaves resident at 0, so rssBytes
  // then reports 0.
  long long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%lld %lld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  long long fds = 0;
  std::error_code ec;
  // The error_code overloads end the count at the first error instead of throwing.
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    ++fds;
  return {{"rssBytes", resident * sysconf(_SC_PAGESIZE)}, {"openFds", fds}};
}

}  // namespace

struct Server::Impl {
  Store& store;
  std::string token;
  bool verbose;
  // Members are destroyed in reverse order, so http, whose callbacks call into api, goes before
  // api.
  std::unique_ptr<Api> api;
  std::unique_ptr<HttpServer> http;

  Impl(Store& s, std::string t, bool v) : store(s), token(std::move(t)), verbose(v) {}

  bool Authorized(const Request& req) const {
    std::string want = "Bearer " + token;
    auto it = req.headers.find("authorization");
    if (it == req.headers.end()) return false;
    const std::string& have = it->second;
    // Lengths are compared first because CRYPTO_memcmp needs equal sizes, and its running time
    // does not depend on where the bytes differ.
    return have.size() == want.size() && CRYPTO_memcmp(have.data(), want.data(), want.size()) == 0;
  }
};

Server::Server(Store& store, std::string token, X509* cert, EVP_PKEY* key, HttpLimits limits, bool verbose)
    : impl_(std::make_unique<Impl>(store, std::move(token), verbose)) {
  // The advertised address stays empty until SetAdvertisedAddress.
  impl_->api = std::make_unique<Api>(store, "");
  Impl* impl = impl_.get();
  auto gate = [impl](const Request& req) -> std::optional<Response> {
    bool open = req.path == "/healthz" || req.path == "/livez" || req.path == "/readyz";
    // Returning nothing lets the request go on to the handler.
    if (open || impl->Authorized(req)) return std::nullopt;
    impl->api->CountUnauthorized();
    return ErrorResponse(Unauthorized());
  };
  auto handler = [impl](const Request& req) { return impl->api->Handle(req); };
  HttpServer::Logger logger;
  // Method, path and status only: headers (and so the token) are never written out.
  if (verbose)
    logger = [](const Request& req, int status) {
      std::fprintf(stderr, "%s %s %d\n", tools::LogSafe(req.method).c_str(), tools::LogSafe(req.path).c_str(), status);
    };
  impl_->http = std::make_unique<HttpServer>(cert, key, limits, gate, handler, logger);
  impl_->api->SetExtraStats([impl] {
    return json{{"connections", impl->http->OpenConnections()}, {"process", ProcessFigures()}};
  });
}

Server::~Server() = default;

base::Result<int> Server::Bind(const std::string& host, int port) { return impl_->http->Bind(host, port); }

void Server::SetAdvertisedAddress(const std::string& address) { impl_->api->SetServerAddress(address); }

bool Server::Run() { return impl_->http->Run(); }

void Server::Stop() {
  impl_->store.Shutdown();
  impl_->http->Stop();
}

Api& Server::api() { return *impl_->api; }

}  // namespace fakekube
