// Fault rules: test instructions that change the answer to matching requests (an
// injected status, a delay, a connection cut part way through the body).
//
//   {"method":"POST","path_regex":"/cls/data/","status":500,"body":"...",
//    "content_type":"...","close_after_bytes":N,"delay_ms":N,"nth":N,"times":N}
//
// `nth` (default 1): the first nth-1 matching requests are served as usual and the
// rule applies from the nth on; `times` then limits how often it applies.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace tools::sim {

struct FaultRule {
  std::string method;      // empty: any
  std::string path_regex;  // searched in the request target (path and query)
  std::regex re;
  int status = 0;  // 0: answered as usual (only delayed or cut)
  std::string body, content_type;
  std::optional<std::uint64_t> close_after_bytes;
  int delay_ms = 0;
  int nth = 1;
  int times = 0;  // 0: no limit
  int seen = 0;   // matching requests so far
  int used = 0;   // of them, those the rule applied to
};

// Parses one rule object; the error names what is wrong.
base::Result<FaultRule> ParseFaultRule(const nlohmann::json& j);

// The rules in force, in the order added; safe to use from several threads.
class FaultRules {
 public:
  // Adds one rule or an array of rules; nothing is added when one is bad.
  base::Error Add(const nlohmann::json& rules);
  // The first rule for this request, counted as used (and dropped once used up).
  std::optional<FaultRule> Take(const std::string& method, const std::string& target);
  void Clear();
  std::size_t size() const;
  // [{"method":..,"path_regex":..,"nth":N,"seen":N,"used":N}, ...]
  nlohmann::json Describe() const;

 private:
  mutable std::mutex mu_;
  std::vector<FaultRule> rules_;
};

}  // namespace tools::sim
