/*
 * Serves plain HTTP on a loopback port from a server thread. Each request first goes through the
 * optional intercept, and the rest are relayed over HTTPS to the fake API server. Upstream clients
 * are pooled in idle_ under idle_mu_: a request takes one or builds one with Direct, and puts it
 * back after a good reply.
 */
#include "support/kube_relay.h"

#include <stdexcept>

namespace testsupport {

KubeRelay::KubeRelay(const FakeKube& kube, Intercept intercept) : kube_(kube), intercept_(std::move(intercept)) {
  auto h = [this](const httplib::Request& req, httplib::Response& res) { Forward(req, res); };
  // One handler covers every path of all five methods; Forward chooses the upstream call.
  server_.Get(".*", h).Put(".*", h).Post(".*", h).Patch(".*", h).Delete(".*", h);
  // Without this the relay's header and body writes wait on delayed ACKs (tens of
  // milliseconds a request), and timings would measure the relay.
  server_.set_tcp_nodelay(true);
  // An idle client connection must not hold up the stop for the keep-alive time.
  server_.set_keep_alive_timeout(1);
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("KubeRelay: cannot listen on loopback");
  // The constructor then waits until the server runs, so URL() works at once.
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::yield();
}

KubeRelay::~KubeRelay() {
  server_.stop();
  thread_.join();
}

std::string KubeRelay::URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::unique_ptr<httplib::SSLClient> KubeRelay::Direct() const {
  const std::string& base = kube_.base_url();
  // The port is whatever follows the last colon of the fake server's base URL; the host is always
  // loopback.
  auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", std::stoi(base.substr(base.rfind(':') + 1)));
  c->set_ca_cert_path(kube_.ca_file().c_str());
  c->set_bearer_token_auth(kube_.token().c_str());
  c->set_keep_alive(true);
  c->set_tcp_nodelay(true);
  return c;
}

void KubeRelay::Forward(const httplib::Request& req, httplib::Response& res) {
  if (intercept_ && intercept_(req, res)) return;
  std::unique_ptr<httplib::SSLClient> cli;
  {
    std::lock_guard lock(idle_mu_);
    if (!idle_.empty()) {
      cli = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (!cli) cli = Direct();
  httplib::Headers h;
  // Only these two request headers go upstream.
  for (const char* name : {"Authorization", "Accept"}) {
    if (req.has_header(name)) h.emplace(name, req.get_header_value(name));
  }
  const char* target = req.target.c_str();
  const std::string ctype = req.get_header_value("Content-Type");
  // Any method other than GET, PUT, POST or PATCH is sent upstream as a DELETE.
  httplib::Result r = req.method == "GET"     ? cli->Get(target, h)
                      : req.method == "PUT"   ? cli->Put(target, h, req.body, ctype.c_str())
                      : req.method == "POST"  ? cli->Post(target, h, req.body, ctype.c_str())
                      : req.method == "PATCH" ? cli->Patch(target, h, req.body, ctype.c_str())
                                              : cli->Delete(target, h, req.body, ctype.c_str());
  // On a transport failure the client gets a 502, and this upstream client is dropped, not pooled.
  if (!r) {
    res.status = 502;
    return;
  }
  // Only the status, body and Content-Type come back from upstream.
  res.status = r->status;
  res.set_content(r->body, r->get_header_value("Content-Type"));
  std::lock_guard lock(idle_mu_);
  idle_.push_back(std::move(cli));
}

}  // namespace testsupport
