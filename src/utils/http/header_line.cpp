#include "utils/http/header_line.h"

#include <charconv>
#include <string>

namespace utils::http {
namespace {

std::string_view TrimEnd(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

HeadLine ReadHeadLine(std::string_view line, Response& resp) {
  std::string_view text = TrimEnd(line);
  if (text.starts_with("HTTP/")) {
    // A new status line: an interim 1xx reply before it is forgotten.
    resp = Response();
    auto sp = text.find(' ');
    std::string_view rest = sp == std::string_view::npos ? std::string_view() : text.substr(sp + 1);
    auto sp2 = rest.find(' ');
    std::string_view code = rest.substr(0, sp2);
    int status = 0;
    if (!code.empty() && code.size() <= 3 && code.find_first_not_of("0123456789") == std::string_view::npos) {
      std::from_chars(code.data(), code.data() + code.size(), status);
    }
    resp.status = status;
    std::string_view reason = sp2 == std::string_view::npos ? std::string_view() : rest.substr(sp2 + 1);
    while (!reason.empty() && reason.front() == ' ') reason.remove_prefix(1);
    if (reason.empty()) reason = StatusText(status);
    resp.status_line = std::string(code);
    if (!reason.empty()) resp.status_line += " " + std::string(reason);
    return HeadLine::kStatus;
  }
  if (text.empty()) return HeadLine::kEnd;
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return HeadLine::kIgnored;
  std::string_view value = text.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  resp.headers.Add(std::string(text.substr(0, colon)), std::string(value));
  return HeadLine::kField;
}

}  // namespace utils::http
