#include "fake-kube-apiserver/server.h"

#include <httplib.h>
#include <openssl/crypto.h>

#include <cstdio>

namespace fakekube {

struct Server::Impl {
  Impl(Store& s, std::string t, X509* cert, EVP_PKEY* key, bool v)
      : store(s), token(std::move(t)), svr(cert, key), verbose(v) {}
  Store& store;
  std::string token;
  httplib::SSLServer svr;
  std::unique_ptr<Api> api;
  bool verbose;

  bool Authorized(const httplib::Request& req) const {
    std::string want = "Bearer " + token;
    std::string have = req.get_header_value("Authorization");
    return have.size() == want.size() && CRYPTO_memcmp(have.data(), want.data(), want.size()) == 0;
  }

  void Serve(const httplib::Request& hreq, httplib::Response& hres) {
    Request req{hreq.method, hreq.path, {}, hreq.get_header_value("Content-Type"), hreq.get_header_value("Accept"),
                hreq.body};
    for (const auto& [k, v] : hreq.params) req.params.emplace(k, v);
    bool open = req.path == "/healthz" || req.path == "/livez" || req.path == "/readyz";
    Response res;
    if (!open && !Authorized(hreq)) {
      api->CountUnauthorized();
      res = ErrorResponse(Unauthorized());
    } else {
      res = api->Handle(req);
    }
    // Method and path only: headers (and so the token) are never written out.
    if (verbose) std::fprintf(stderr, "%s %s %d\n", hreq.method.c_str(), hreq.path.c_str(), res.status);
    hres.status = res.status;
    if (res.stream) {
      auto stream = res.stream;
      hres.set_chunked_content_provider("application/json", [stream](size_t, httplib::DataSink& sink) {
        auto write = [&sink](const std::string& s) { return sink.is_writable() && sink.write(s.data(), s.size()); };
        if (!stream(write)) sink.done();
        return true;
      });
      return;
    }
    hres.set_content(res.body, res.content_type.c_str());
  }
};

Server::Server(Store& store, std::string token, X509* cert, EVP_PKEY* key, bool verbose)
    : impl_(std::make_unique<Impl>(store, std::move(token), cert, key, verbose)) {
  impl_->api = std::make_unique<Api>(store, "");
  // Watches hold a worker each for as long as they last.
  impl_->svr.new_task_queue = [] { return new httplib::ThreadPool(64); };
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->Serve(req, res); };
  impl_->svr.Get(".*", handler);
  impl_->svr.Post(".*", handler);
  impl_->svr.Put(".*", handler);
  impl_->svr.Patch(".*", handler);
  impl_->svr.Delete(".*", handler);
}

Server::~Server() = default;

base::Result<int> Server::Bind(const std::string& host, int port) {
  if (!impl_->svr.is_valid()) return base::Error("the TLS server could not be set up");
  if (port == 0) {
    int bound = impl_->svr.bind_to_any_port(host);
    if (bound < 0) return base::Error("cannot listen on " + host);
    return bound;
  }
  if (!impl_->svr.bind_to_port(host, port)) return base::Error("cannot listen on " + host + ":" + std::to_string(port));
  return port;
}

void Server::SetAdvertisedAddress(const std::string& address) {
  impl_->api = std::make_unique<Api>(impl_->store, address);
}

bool Server::Run() { return impl_->svr.listen_after_bind(); }

void Server::Stop() {
  impl_->store.Shutdown();
  impl_->svr.stop();
}

}  // namespace fakekube
