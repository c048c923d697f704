#include "utils/versions.h"

#include <charconv>
#include <string>

#include "utils/strings.h"

namespace utils {
namespace {

// from_chars takes neither a leading "+" nor trailing text; the shape was already
// checked by IsNumeric, so only the sign needs care here.
std::string_view DropPlus(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  return s;
}

}  // namespace

std::optional<std::int64_t> ParseVersionMajor(std::string_view version) {
  const std::string head = PartitionString(version, ".").Head;
  if (!IsNumeric(head).integer) return std::nullopt;
  const std::string_view digits = DropPlus(head);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
  if (ec != std::errc() || end != digits.data() + digits.size() || value < 0) return std::nullopt;
  return value;
}

std::optional<double> ParseVersionMajorMinor(std::string_view version) {
  const Partition split = RightPartitionString(version, ".");
  std::string candidate = split.Head.empty() ? split.Tail : split.Head;
  const std::string rest = split.Head.empty() ? std::string() : split.Tail;
  // "" and "." hold no number at all; without this they would read as ".0".
  if (candidate.empty()) return std::nullopt;
  if (candidate.find('.') == std::string::npos) {
    const std::string minor = PartitionString(rest, ".").Head;
    candidate += "." + (minor.empty() ? std::string("0") : minor);
  }
  if (!IsNumeric(candidate).floating) return std::nullopt;
  const std::string_view number = DropPlus(candidate);
  double value = 0;
  const auto [end, ec] =
      std::from_chars(number.data(), number.data() + number.size(), value, std::chars_format::general);
  if (ec != std::errc() || end != number.data() + number.size() || value < 0) return std::nullopt;
  return value + 0.0;  // "-0.0" reads as 0, not as negative zero
}

}  // namespace utils
