/*
 * Turns JSON rule objects into FaultRule values and keeps them in a mutex-guarded list that the
 * request path queries. ParseFaultRule fills defaults for absent keys, rejects wrong types and
 * out-of-range values, and compiles path_regex once so matching never recompiles it. Add parses a
 * whole batch before taking the lock, so one bad element leaves the list unchanged. Take counts
 * each request on every rule it matches and returns a copy of the first rule whose turn has come,
 * dropping that rule once its times limit is reached.
 */
#include "simkit/faults.h"

#include <algorithm>

#include "base/format.h"

namespace tools::sim {

base::Result<FaultRule> ParseFaultRule(const nlohmann::json& j) {
  if (!j.is_object()) return base::Errorf("a fault rule must be a JSON object");
  FaultRule rule;
  // j.value throws when a key is present with the wrong type (for example "status":"500"); the
  // catch turns that into an error result.
  try {
    rule.method = j.value("method", "");
    rule.path_regex = j.value("path_regex", "");
    rule.status = j.value("status", 0);
    rule.body = j.value("body", "");
    rule.content_type = j.value("content_type", "");
    if (j.contains("close_after_bytes")) {
      // A negative number such as -1 is not unsigned and is refused here rather than wrapped to a
      // huge count.
      if (!j.at("close_after_bytes").is_number_unsigned()) return base::Errorf("bad fault rule: close_after_bytes");
      rule.close_after_bytes = j.at("close_after_bytes").get<std::uint64_t>();
    }
    rule.delay_ms = j.value("delay_ms", 0);
    rule.nth = j.value("nth", 1);
    rule.times = j.value("times", 0);
  } catch (const std::exception& e) {
    return base::Errorf("bad fault rule: %s", e.what());
  }
  // Zero means no injected status; any other value must lie in 100..599, so 99 and 600 fail.
  if (rule.status != 0 && (rule.status < 100 || rule.status > 599)) {
    return base::Errorf("bad fault rule: status %d", rule.status);
  }
  if (rule.delay_ms < 0 || rule.times < 0) return base::Errorf("bad fault rule: negative delay_ms or times");
  if (rule.nth < 1) return base::Errorf("bad fault rule: nth %d (the first is 1)", rule.nth);
  try {
    rule.re = std::regex(rule.path_regex);
  } catch (const std::regex_error& e) {
    return base::Errorf("bad fault rule: path_regex %q: %s", rule.path_regex, e.what());
  }
  return rule;
}

base::Error FaultRules::Add(const nlohmann::json& j) {
  std::vector<FaultRule> parsed;
  // A single object is wrapped in a one-element array so both forms share this loop.
  for (const auto& one : j.is_array() ? j : nlohmann::json::array({j})) {
    auto rule = ParseFaultRule(one);
    if (!rule) return rule.error();
    parsed.push_back(std::move(*rule));
  }
  std::lock_guard lock(mu_);
  for (auto& r : parsed) rules_.push_back(std::move(r));
  return {};
}

std::optional<FaultRule> FaultRules::Take(const std::string& method, const std::string& target) {
  std::lock_guard lock(mu_);
  // Every matching rule counts the request; the first one whose turn has come applies.
  auto found = rules_.end();
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    if ((!it->method.empty() && it->method != method) || !std::regex_search(target, it->re)) continue;
    // Counting continues after a rule is found, so every matching rule sees every request.
    // Example: rule A (nth 3) and rule B (nth 1) both match; on the first request both seen become
    // 1, A is not due, B applies.
    if (++it->seen >= it->nth && found == rules_.end()) found = it;
  }
  if (found == rules_.end()) return std::nullopt;
  auto it = found;
  it->used++;
  // Copied before the erase below, which would invalidate the iterator.
  FaultRule rule = *it;
  // times 0 never erases; times 2 removes the rule on its second application.
  if (it->times > 0 && it->used >= it->times) rules_.erase(it);
  return rule;
}

void FaultRules::Clear() {
  std::lock_guard lock(mu_);
  rules_.clear();
}

std::size_t FaultRules::size() const {
  std::lock_guard lock(mu_);
  return rules_.size();
}

nlohmann::json FaultRules::Describe() const {
  std::lock_guard lock(mu_);
  nlohmann::json out = nlohmann::json::array();
  for (const auto& r : rules_) out.push_back({{"method", r.method}, {"path_regex", r.path_regex}, {"nth", r.nth}, {"seen", r.seen}, {"used", r.used}});
  return out;
}

}  // namespace tools::sim
