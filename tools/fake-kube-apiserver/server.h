// The HTTPS front of the fake API server: bearer-token authentication (401 Status
// otherwise; the token is never logged) in front of the request handling of api.h.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "base/error.h"
#include "fake-kube-apiserver/api.h"

namespace fakekube {

class Server {
 public:
  // `cert` and `key` stay owned by the caller and must outlive the server.
  Server(Store& store, std::string token, X509* cert, EVP_PKEY* key, bool verbose);
  ~Server();

  // Binds HOST:PORT (port 0 picks a free one); returns the port bound.
  base::Result<int> Bind(const std::string& host, int port);
  // Sets the address /api reports; call after Bind.
  void SetAdvertisedAddress(const std::string& address);
  // Serves until Stop; returns false when serving failed.
  bool Run();
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fakekube
