// Proxy selection from the environment with the rules users know from Go programs:
// HTTPS_PROXY / https_proxy for https addresses, HTTP_PROXY / http_proxy for http
// ones (ignored under CGI, when REQUEST_METHOD is set), NO_PROXY / no_proxy listing
// exceptions, and never a proxy for localhost or loopback addresses.
//
// NO_PROXY entries, comma separated: "*" (everything), an IP address or CIDR block,
// "host" (the host and its subdomains), ".host" or "*.host" (subdomains only), each
// optionally with ":port".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace utils::http {

// Reads one environment variable; nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The proxy URL for a request to url ("http://proxy:3128"), empty for a direct
// connection. A proxy value without a scheme is taken as http://. Fails with
// "invalid proxy address %q: ..." when the chosen variable cannot be parsed.
// The process environment is read when getenv is empty.
base::Result<std::string> ProxyForURL(std::string_view url, const EnvLookup& getenv = {});

}  // namespace utils::http
