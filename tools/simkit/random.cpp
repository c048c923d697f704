#include "simkit/random.h"

#include <openssl/rand.h>

#include <cstdlib>
#include <vector>

namespace tools {

namespace {

std::vector<unsigned char> RandomBytes(std::size_t n) {
  std::vector<unsigned char> b(n);
  // Without randomness no identifier or secret can be trusted: stop rather than
  // hand out predictable ones.
  if (n > 0 && RAND_bytes(b.data(), static_cast<int>(n)) != 1) std::abort();
  return b;
}

std::string Hex(const std::vector<unsigned char>& b) {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  out.reserve(b.size() * 2);
  for (unsigned char c : b) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

}  // namespace

std::string RandomHex(std::size_t bytes) { return Hex(RandomBytes(bytes)); }

std::string RandomUUID() {
  auto b = RandomBytes(16);
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  std::string h = Hex(b);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

}  // namespace tools
