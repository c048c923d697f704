// The fake API server as a whole: the HTTPS front of http.h with bearer-token
// authentication checked from the request head (401 Status otherwise, before any
// body is read; the token is never logged) in front of the request handling of api.h.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "base/error.h"
#include "fake-kube-apiserver/api.h"
#include "fake-kube-apiserver/http.h"

namespace fakekube {

class Server {
 public:
  // `cert` and `key` stay owned by the caller and must outlive the server.
  Server(Store& store, std::string token, X509* cert, EVP_PKEY* key, HttpLimits limits, bool verbose);
  ~Server();

  // Binds HOST:PORT (port 0 picks a free one); returns the port bound.
  base::Result<int> Bind(const std::string& host, int port);
  // Sets the address /api reports; call after Bind.
  void SetAdvertisedAddress(const std::string& address);
  // Serves until Stop; returns false when serving failed.
  bool Run();
  void Stop();
  Api& api();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fakekube
