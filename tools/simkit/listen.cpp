#include "simkit/listen.h"

#include <arpa/inet.h>
#include <openssl/rand.h>

#include "base/format.h"

namespace tools {

base::Result<ListenAddress> ParseListen(const std::string& text, int auto_port) {
  if (text == "auto") return ListenAddress{"", auto_port};
  // The last colon, so "[::1]:8443" splits into "[::1]" and "8443".
  auto colon = text.rfind(':');
  if (colon == std::string::npos) return base::Errorf("--listen wants ADDR:PORT, got %q", text);
  std::string host = text.substr(0, colon);
  const std::string port_text = text.substr(colon + 1);
  int port = -1;
  // Five digits at most keeps stoi from throwing; "99999" passes here and is refused by the range
  // check below.
  if (!port_text.empty() && port_text.size() <= 5 && port_text.find_first_not_of("0123456789") == std::string::npos) {
    port = std::stoi(port_text);
  }
  if (port < 0 || port > 65535) return base::Errorf("--listen: bad port %q", port_text);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return base::Errorf("--listen: write an IPv6 address in brackets, got %q", text);
  }
  if (host == "localhost") host = "127.0.0.1";
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    if ((ntohl(v4.s_addr) >> 24) != 127) return base::Errorf("--listen: %s is not a loopback address", host);
  } else if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (!IN6_IS_ADDR_LOOPBACK(&v6)) return base::Errorf("--listen: %s is not a loopback address", host);
  } else {
    return base::Errorf("--listen: %q is not an IP address or localhost", host);
  }
  return ListenAddress{host, port};
}

std::string RandomLoopbackAddress() {
  unsigned char b[3];
  RAND_bytes(b, sizeof b);
  // b[2] % 254 is 0..253, so the last octet is 1..254; b[2] = 255 gives 2.
  int last = 1 + b[2] % 254;  // 1..254
  return base::Sprintf("127.%d.%d.%d", static_cast<int>(b[0]), static_cast<int>(b[1]), last);
}

std::string JoinHostPort(const std::string& host, int port) {
  // A colon can only come from an IPv6 literal, which then needs brackets.
  if (host.find(':') != std::string::npos) return base::Sprintf("[%s]:%d", host, port);
  return base::Sprintf("%s:%d", host, port);
}

}  // namespace tools
