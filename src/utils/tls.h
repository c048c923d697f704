// What every outgoing HTTPS connection of the library is built from: the TLS
// settings, the HTTP client with its fixed connection settings, a reachability probe
// and the classifier of certificate verification errors.
//
//   auto client = utils::NewHTTPClient(/*insecure=*/false, {pinned});
//   base::Error err = utils::TryConnect(client.get(), "https://mgr:443/");
//   if (utils::IsX509Error(err)) ...   // the peer's certificate was refused
#pragma once

#include <openssl/x509.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "utils/http/client.h"

namespace utils {

// A parsed X.509 certificate, shared and never modified once parsed. A null
// pointer stands for an absent certificate.
using Certificate = std::shared_ptr<X509>;

// Takes ownership of x (nullptr gives an absent certificate).
Certificate AdoptCertificate(X509* x);

// TLS settings: verification skipped when insecure, otherwise the system roots
// (OpenSSL's default verify paths) plus every present certificate of extra_roots;
// absent entries are skipped. No client certificate.
http::TLSOptions NewTLSConfig(bool insecure, std::span<const Certificate> extra_roots = {});

// An HTTP client with NewTLSConfig of the same arguments, proxies from HTTPS_PROXY,
// HTTP_PROXY and NO_PROXY, connect time-out 30 s, TCP keep-alive 30 s, at most 100
// idle connections kept for 30 s, and no overall request time-out.
std::shared_ptr<http::Client> NewHTTPClient(bool insecure, std::span<const Certificate> extra_roots = {});

// GETs location and succeeds on any answer, whatever its status. Fails with
// "cannot attempt connection with a nil *http.Client" without a client, with
// "cannot attempt connection: expected location as a non-nil string" for an empty
// location, and otherwise with the transport's cause: a certificate refusal comes
// back as the x509 error itself, not wrapped in the URL error.
// It returns as soon as the status line and headers are in; the body is not read.
base::Error TryConnect(const base::Context& ctx, http::Client* client, std::string_view location);
// The same without a deadline.
base::Error TryConnect(http::Client* client, std::string_view location);

// True when err itself is a certificate verification error (unknown authority,
// invalid or expired certificate, host name mismatch, name constraint violation,
// insecure algorithm, unhandled critical extension, system roots unavailable).
// An error that only wraps one is not recognised: unwrap first, as TryConnect does.
bool IsX509Error(const base::Error& err);

}  // namespace utils
