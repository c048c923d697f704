/*
 * Finds the VM's UUID by trying several sources in order: the listed files, the file named by
 * kVMUUIDPathEnv, the variable kVMUUIDEnv, and last the product serial file. Each source's text
 * goes through extractVMUUID, which accepts a plain UUID or the hypervisor serial form and
 * rewrites the serial form as 8-4-4-4-12. File paths are trimmed and cleaned lexically with
 * CleanPath before they are opened. The first success is returned; otherwise every failure message
 * is collected and joined into one error.
 */
#include "utils/vm_uuid.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include <re2/re2.h>

#include "base/errno_text.h"
#include "base/format.h"
#include "utils/strings.h"
#include "utils/utils.h"

namespace utils {
namespace {

// Each pattern is compiled once, on first use; (?i) makes both patterns case-insensitive, and
// FullMatch anchors them.
const RE2& PlainUUID() {
  static const RE2 re("(?i)^[a-f0-9]{8}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{12}$");
  return re;
}

const RE2& HypervisorSerial() {
  // After the prefix come exactly 47 characters drawn from hex digits, space and '-', which fits
  // 16 byte pairs with 15 separators between them.
  static const RE2 re("(?i)^korvane-[a-f0-9 -]{47}$");
  return re;
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Lexical clean-up of a path: repeated "/", "." and "dir/.." elements go; ".."
// above the root stays at the root; an empty result is ".".
std::string CleanPath(std::string_view path) {
  // Examples: "a/../../b" gives "../b", because a ".." with nothing to pop is kept in a relative
  // path; "/../x" gives "/x"; "" gives ".".
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    const std::size_t slash = path.find('/', i);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    const std::string_view elem = path.substr(i, end - i);
    i = end + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

using base::ErrnoText;

}  // namespace

std::optional<std::string> extractVMUUID(std::string_view data) {
  const std::string_view text = unicode::TrimSpace(data);
  const re2::StringPiece piece(text.data(), text.size());
  if (RE2::FullMatch(piece, HypervisorSerial())) {
    // The prefix matched case-insensitively, so it is dropped by length.
    std::string digits;
    for (char c : text.substr(std::string_view("korvane-").size())) {
      if (c != ' ') digits += c;
    }
    // Only the first dash is removed, so any other dash among the first 32 characters fails the
    // hex check below.
    if (const auto dash = digits.find('-'); dash != std::string::npos) digits.erase(dash, 1);
    // The serial pattern also admits stray dashes; only 32 hex digits make a UUID.
    if (digits.size() < 32) return std::nullopt;
    for (std::size_t k = 0; k < 32; ++k) {
      if (!IsHex(digits[k])) return std::nullopt;
    }
    // Example: the digits "421a2b3c4d5e6f708192a3b4c5d6e7f8" are split into groups of 8, 4, 4, 4
    // and 12.
    return base::Sprintf("%s-%s-%s-%s-%s", digits.substr(0, 8), digits.substr(8, 4), digits.substr(12, 4),
                         digits.substr(16, 4), digits.substr(20, 12));
  }
  if (RE2::FullMatch(piece, PlainUUID())) return std::string(text);
  return std::nullopt;
}

base::Result<std::string> ReadVMUUIDFromPath(std::string_view path) {
  auto [trimmed, err] = CheckArgString("path", path);
  if (err) return err;
  const std::string cleaned = CleanPath(trimmed);
  // O_CLOEXEC keeps the descriptor from passing to child processes.
  const int fd = ::open(cleaned.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const std::string cause = base::Sprintf("open %s: %s", cleaned, ErrnoText(errno));
    return base::Errorf("error reading vm uuid from file %q: %s", trimmed, cause);
  }
  char buf[128];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  // A failed read (n < 0) or an empty file leaves no data, so it is reported as not holding a
  // valid UUID rather than as a read error.
  const std::string_view data(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  auto uuid = extractVMUUID(data);
  if (!uuid) return base::Errorf("file at %q does not contain a valid VM UUID", trimmed);
  return std::move(*uuid);
}

base::Result<std::string> ReadVMUUIDFromEnv(std::string_view name) {
  auto [trimmed, err] = CheckArgString("envVar", name);
  if (err) return err;
  const char* value = std::getenv(trimmed.c_str());
  if (value == nullptr) return base::Errorf("environment variable %q is not defined or exported", trimmed);
  auto uuid = extractVMUUID(value);
  if (!uuid) return base::Errorf("environment variable %q contains a malformed VM UUID", trimmed);
  return std::move(*uuid);
}

base::Result<std::string> ReadVMUUID(const std::vector<std::string>& paths) {
  return ReadVMUUIDWithSerial(paths, kProductSerialPath);
}

base::Result<std::string> ReadVMUUIDWithSerial(const std::vector<std::string>& paths,
                                               std::string_view serial_path) {
  // Listed files come first and the environment's path is appended after them; if that path was
  // already listed and failed, visited skips it.
  std::vector<std::string> candidates = paths;
  if (const char* env = std::getenv(std::string(kVMUUIDPathEnv).c_str())) {
    const std::string_view from_env = unicode::TrimSpace(env);
    if (!from_env.empty()) candidates.emplace_back(from_env);
  }

  // The serial file is tried last, on its own, so a file list naming it does not
  // read it twice.
  std::set<std::string, std::less<>> visited{std::string(serial_path)};
  std::vector<std::string> failures;
  for (const auto& candidate : candidates) {
    const std::string_view path = unicode::TrimSpace(candidate);
    if (path.empty() || visited.contains(path)) continue;
    auto uuid = ReadVMUUIDFromPath(path);
    if (uuid) return uuid;
    // A path is recorded only after it fails, since success returns at once; later duplicates of
    // it are then skipped.
    visited.emplace(path);
    failures.push_back(uuid.error().message());
  }

  auto from_env = ReadVMUUIDFromEnv(kVMUUIDEnv);
  if (from_env) return from_env;
  failures.push_back(from_env.error().message());

  auto from_serial = ReadVMUUIDFromPath(serial_path);
  if (from_serial) return from_serial;
  failures.push_back(from_serial.error().message());

  std::string joined;
  // The "; " separator goes before every message except the first.
  for (const auto& f : failures) joined += (joined.empty() ? "" : "; ") + f;
  return base::Errorf("failed to locate a valid VM UUID: %s", joined);
}

}  // namespace utils
