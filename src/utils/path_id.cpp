/*
 * Checks an identifier before it becomes one request-path segment, and the error it returns quotes
 * a shortened copy of the id.
 */
#include "utils/path_id.h"

#include <string>

#include "base/format.h"

namespace utils {
namespace {

constexpr std::size_t kQuoted = 64;

std::string Shown(std::string_view id) {
  // A 100-byte id is quoted as its first 64 bytes followed by "...".
  if (id.size() <= kQuoted) return std::string(id);
  return std::string(id.substr(0, kQuoted)) + "...";
}

}  // namespace

base::Error CheckPathID(std::string_view what, std::string_view id) {
  if (id.empty()) return base::Errorf("invalid %s id: empty", what);
  if (id.size() > kMaxPathIDLength) {
    return base::Errorf("invalid %s id %q: %d bytes long (at most %d)", what, Shown(id), id.size(),
                        kMaxPathIDLength);
  }
  for (unsigned char c : id) {
    // 0x21 is the first printable byte after space; bytes from 0x80 up pass, so UTF-8 ids are
    // accepted.
    if (c < 0x21 || c == 0x7F || c == '/') {
      return base::Errorf("invalid %s id %q: it may not hold spaces, control characters or \"/\"", what,
                          Shown(id));
    }
  }
  return {};
}

}  // namespace utils
