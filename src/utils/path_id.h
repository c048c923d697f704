// The one rule for an identifier that a manager hands out and a client places into
// a request path (a library, item, session or proxy id): it must be a single path
// segment that needs no escaping and stays small.
//
//   if (auto err = utils::CheckPathID("library", id)) return err;
#pragma once

#include <cstddef>
#include <string_view>

#include "base/error.h"

namespace utils {

// The longest identifier accepted, in bytes.
inline constexpr std::size_t kMaxPathIDLength = 1024;

// Returns an error naming `what` when `id` is empty, longer than kMaxPathIDLength,
// or holds a byte below 0x21, 0x7F or "/"; success otherwise. The message quotes at
// most the first 64 bytes of the id.
base::Error CheckPathID(std::string_view what, std::string_view id);

}  // namespace utils
