// Where a simulator listens: the --listen option and loopback addresses. The
// simulators never listen beyond the machine, so only loopback addresses pass.
#pragma once

#include <string>

#include "base/error.h"

namespace tools {

struct ListenAddress {
  std::string address;  // numeric; empty for "auto" (the caller picks, see RandomLoopbackAddress)
  int port = 0;         // 0: any free port
};

// Parses "auto", ADDR:PORT, [V6]:PORT or localhost:PORT ("localhost" becomes
// 127.0.0.1). `auto_port` is the port "auto" stands for. Fails, naming the option,
// for a malformed text, a bad port or an address outside 127.0.0.0/8 and ::1.
base::Result<ListenAddress> ParseListen(const std::string& text, int auto_port = 0);

// A random address in 127.0.0.0/8 (never the network or broadcast address).
std::string RandomLoopbackAddress();

// "host:port" with brackets around an IPv6 literal.
std::string JoinHostPort(const std::string& host, int port);

}  // namespace tools
