// The HTTPS/1.1 front of the fake API server, written for what API clients do to a
// server rather than for general use:
//  * one thread per connection, so long requests (watches) never keep new requests
//    waiting, and a cap on connections instead of a fixed pool;
//  * a connection idle between requests is closed after the idle time-out; a client
//    that stalls in its TLS handshake, request head or body after the read time-out;
//  * the gate (authentication) sees the request head before any body byte is read,
//    and a body over the limit is refused from its Content-Length (413) or cut off
//    when chunked, so memory stays bounded whatever a client sends;
//  * TCP_NODELAY on every connection, no compression, and streamed replies sent
//    chunk by chunk as they are produced;
//  * a stream notices at once when its client has gone (FIN, RST or close_notify).
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "fake-kube-apiserver/api.h"

namespace fakekube {

struct HttpLimits {
  size_t max_body = 3 * 1024 * 1024;  // what the real API server accepts per object request
  size_t max_header = 1024 * 1024;
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(90)};
  std::chrono::milliseconds read_timeout{std::chrono::seconds(60)};
  std::chrono::milliseconds write_timeout{std::chrono::seconds(60)};
  int max_connections = 4096;
};

class HttpServer {
 public:
  // Looks at the request head (no body yet); a reply ends the request there.
  using Gate = std::function<std::optional<Response>(const Request& head)>;
  using Handler = std::function<Response(const Request&)>;
  // Called after each request with its method, path and status.
  using Logger = std::function<void(const Request&, int status)>;

  // `cert` and `key` stay owned by the caller and must outlive the server.
  HttpServer(X509* cert, EVP_PKEY* key, HttpLimits limits, Gate gate, Handler handler, Logger logger = nullptr);
  ~HttpServer();

  // Binds HOST:PORT (port 0 picks a free one); returns the port bound.
  base::Result<int> Bind(const std::string& host, int port);
  // Accepts connections until Stop, then closes the open ones and returns.
  bool Run();
  void Stop();

  // Connections open right now.
  int OpenConnections() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// "%41b+c" -> "Ab c" when `plus_is_space`; malformed escapes stay as they are.
std::string PercentDecode(const std::string& s, bool plus_is_space);

}  // namespace fakekube
