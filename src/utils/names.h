// Kubernetes-safe object names, the "kind:name" reference form and the content
// checksum of resources.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace utils {

// The MD5 digest of data as 32 lower-case hexadecimal digits. Fails only when the
// digest cannot be computed.
base::Result<std::string> GenerateCheckSum(std::string_view data);

// Every ASCII letter or digit of text, in order, each as (match, group), which
// are the same one-character text. Empty when there is none.
std::vector<std::pair<std::string, std::string>> ReturnFirstLetterOrDigit(std::string_view text);

// Cuts text to at most size bytes (size >= 1; a smaller size gives ""), keeping an
// ASCII letter or digit at the end whenever the text allows it: when the byte at
// size-1 is not one, the first letter or digit after the cut takes the last place;
// when there is none after the cut, trailing non-alphanumerics are dropped.
std::string truncateIfExceedSize(std::string_view text, std::size_t size);

// A Kubernetes object name from text: truncateIfExceedSize(text, 63), lower-cased.
std::string FormatName(std::string_view text);

// FormatName(prefix + "-" + ten random characters of the Kubernetes name-suffix
// alphabet "bcdfghjklmnpqrstvwxz2456789"); a fresh name on every call.
std::string GenerateName(std::string_view prefix);

struct KindAndName {
  std::string Kind;
  std::string Name;
  bool operator==(const KindAndName&) const = default;
};
// Splits a reference "Kind:name" (white space allowed around it; kind and name each
// start with an ASCII letter and go on with letters, digits and "-"). Otherwise
// fails with "invalid KindAndName format: %v".
base::Result<KindAndName> GetKindAndName(std::string_view text);

}  // namespace utils
