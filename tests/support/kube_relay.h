// Relays plain HTTP on loopback to a fake Kubernetes API server's HTTPS, so that a
// test or a benchmark sees, counts or answers each request of a client on the way.
//
//   testsupport::KubeRelay relay(kube, [&](const httplib::Request& req, httplib::Response& res) {
//     ++seen;
//     return false;  // not answered here: relay it
//   });
//   cfg.Host = relay.URL();
#pragma once

#include <httplib.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_kube.h"

namespace testsupport {

class KubeRelay {
 public:
  // Runs first for each request; true when it answered the request itself (res
  // filled), which is then not relayed. Called from the relay's worker threads.
  using Intercept = std::function<bool(const httplib::Request& req, httplib::Response& res)>;

  explicit KubeRelay(const FakeKube& kube, Intercept intercept = {});
  ~KubeRelay();
  KubeRelay(const KubeRelay&) = delete;
  KubeRelay& operator=(const KubeRelay&) = delete;

  // "http://127.0.0.1:PORT"
  std::string URL() const;
  // A client of the fake server itself (its CA and token), past the relay.
  std::unique_ptr<httplib::SSLClient> Direct() const;

 private:
  void Forward(const httplib::Request& req, httplib::Response& res);

  const FakeKube& kube_;
  Intercept intercept_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  // Upstream connections kept alive between requests, one per request in flight.
  std::mutex idle_mu_;
  std::vector<std::unique_ptr<httplib::SSLClient>> idle_;
};

}  // namespace testsupport
