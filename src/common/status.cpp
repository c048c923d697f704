/*
 * Records and reports the outcome of a validation as Kubernetes-style conditions with three
 * running totals. Callers add or update conditions; the totals follow only when RefreshTotals
 * runs, either directly or through IsFailed, ToError, ToMap, WriteFile, StatusFromContent or
 * UpdateValidation. MarshalJSON builds the text form that WriteFile, ToMap and UpdateValidation
 * send on. StatusFromJSON and StatusFromContent read that form back field by field.
 * UpdateValidation ends a validation by writing the status, then the labels and annotations, to
 * the cluster resource.
 */
#include "common/status.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>

#include "base/format.h"
#include "base/json.h"
#include "base/log.h"
#include "k8sutils/jobs.h"
#include "k8sutils/kubeclient.h"
#include "k8sutils/objects.h"
#include "utils/maps.h"

namespace common {

// Every call returns the same static object.
const base::Error& ErrConditionUnavailable() {
  static const base::Error err("condition unavailable");
  return err;
}

namespace {

// Shared by SuccessfulResult and FailedResult. When the reason repeats, the messages accumulate:
// reason "Timeout" with "a" and then "b" gives "a\nb". The status keeps its first value, even if
// the second call reports the other outcome.
void Result(Condition& c, const std::string& reason, const std::string& message, std::string_view status) {
  if (reason == c.Reason) {
    c.Message += "\n" + message;
  } else {
    c.Status = status;
    c.Reason = reason;
    c.Message = message;
  }
  // The time is set in both branches, so an appended message also moves the transition time.
  c.LastTransitionTime = base::Now();
}

// Only a missing time counts as zero; any present value, even the epoch, counts as non-zero.
bool NonZero(const std::optional<base::SystemTime>& t) { return t.has_value(); }

// The certificate record keeps its own description of its JSON keys (pki's writer);
// its values go through the library's codec so that texts are escaped as everywhere
// else and the keys keep that order.
void AppendInOrder(std::string& out, const nlohmann::ordered_json& v) {
  // Only objects are walked key by key; anything else is converted to Dynamic and dumped in one
  // piece.
  if (!v.is_object()) {
    out += base::json::Dump(base::Dynamic(v));
    return;
  }
  out += '{';
  bool first = true;
  for (const auto& [k, e] : v.items()) {
    if (!first) out += ',';
    first = false;
    out += base::json::Marshal(k);
    out += ':';
    AppendInOrder(out, e);
  }
  out += '}';
}

// Both null and {} count as empty, so MarshalJSON leaves them out; a non-empty value of any other
// kind is still written.
bool EmptyMap(const base::Dynamic& m) { return m.is_null() || (m.is_object() && m.empty()); }

// A text field of a condition: absent or null is empty, anything else must be text.
base::Error TextField(const base::Dynamic& c, const char* key, std::string& out) {
  auto it = c.find(key);
  if (it == c.end() || it->is_null()) return {};
  if (!it->is_string()) {
    // A value of another kind, such as a number, fails the whole parse instead of being converted.
    return base::Errorf("json: cannot unmarshal %T into Go struct field Condition.%s of type string", *it, key);
  }
  out = it->get<std::string>();
  return {};
}

// Reads an optional int32 total. A missing or null key leaves out unchanged, which is zero in a
// fresh Status. Integers outside int32 are refused: 2147483648 fails and -2147483648 passes.
base::Error Int32Field(const base::Dynamic& j, const char* key, std::int32_t& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  // Unsigned values are bounded by 0x7fffffff and signed ones by both int32 limits; fractional
  // numbers such as 3.0 are not integers and fail here.
  if (!it->is_number_integer() ||
      (it->is_number_unsigned() ? it->get<std::uint64_t>() > 0x7fffffffULL
                                : (it->get<std::int64_t>() > INT32_MAX || it->get<std::int64_t>() < INT32_MIN))) {
    // Numbers that are out of range or fractional get a fixed "number" message; values of other
    // kinds name their type.
    if (it->is_number()) {
      return base::Errorf("json: cannot unmarshal number into Go struct field Status.%s of type int32", key);
    }
    return base::Errorf("json: cannot unmarshal %T into Go struct field Status.%s of type int32", *it, key);
  }
  // The check above guarantees the value fits, so the narrowing keeps it exactly.
  out = static_cast<std::int32_t>(it->get<std::int64_t>());
  return {};
}

}  // namespace

void Condition::SuccessfulResult(const std::string& reason, const std::string& message) {
  Result(*this, reason, message, kConditionTrue);
}

void Condition::FailedResult(const std::string& reason, const std::string& message) {
  Result(*this, reason, message, kConditionFalse);
}

// Gives (a, b) only when both conditions exist, both have times and a's time is strictly later.
// Ties, a missing time or a null pointer give (b, a). For example, a at 10:00:05 and b at 10:00:03
// give (a, b); equal times give (b, a).
std::pair<const Condition*, const Condition*> OrderConditions(const Condition* a, const Condition* b) {
  if (a && b && NonZero(a->LastTransitionTime) && NonZero(b->LastTransitionTime) &&
      *a->LastTransitionTime != *b->LastTransitionTime && !(*b->LastTransitionTime > *a->LastTransitionTime)) {
    return {a, b};
  }
  return {b, a};
}

// Any time c already carried is overwritten. The flag picks the counter, so a "False" condition
// passed with success=true counts as a success until RefreshTotals recounts.
void Status::AddCondition(Condition c, bool success) {
  c.LastTransitionTime = base::Now();
  Conditions.push_back(std::move(c));
  if (success) {
    ++NumberSuccess;
  } else {
    ++NumberError;
  }
}

bool Status::UpdateCondition(const ConditionType& type, const std::string& status, const std::string& reason,
                             const std::string& message) {
  // Only the first condition of the type is touched; later duplicates are left as they are.
  auto [i, found] = IndexCondition(type);
  if (!found) {
    // A new condition always reports a change and is added with whatever status was given, even an
    // empty one.
    Conditions.push_back({type, status, base::Now(), reason.empty() ? std::string(kConditionUnknown) : reason, message});
    return true;
  }
  Condition& c = Conditions[static_cast<std::size_t>(i)];
  bool changed = false;
  if (c.Status != status) {
    c.Status = status;
    changed = true;
  }
  // An empty reason never clears the stored one. The message, by contrast, is always compared and
  // can be cleared.
  if (!reason.empty() && c.Reason != reason) {
    c.Reason = reason;
    changed = true;
  }
  if (c.Message != message) {
    c.Message = message;
    changed = true;
  }
  // The time moves only on a real change, so repeating an identical update keeps the original
  // transition time.
  if (changed) c.LastTransitionTime = base::Now();
  return changed;
}

// The bool only mirrors whether the index is -1.
std::pair<int, bool> Status::IndexCondition(const ConditionType& type) const {
  for (std::size_t i = 0; i < Conditions.size(); ++i) {
    if (Conditions[i].Type == type) return {static_cast<int>(i), true};
  }
  return {-1, false};
}

// Scans every condition of the type and keeps the newest, as OrderConditions decides. On equal or
// missing times each later entry replaces the current pick, so the last one in the list wins: two
// conditions without times return the second.
base::Result<Condition> Status::GetCondition(const ConditionType& type) const {
  const Condition* newest = nullptr;
  bool any = false;
  for (const Condition& c : Conditions) {
    if (c.Type != type) continue;
    newest = any ? OrderConditions(newest, &c).first : &c;
    any = true;
  }
  if (!newest) return ErrConditionUnavailable();
  return *newest;
}

// Returns copies, so editing the result leaves Conditions unchanged.
std::vector<Condition> Status::FilterConditions(const std::function<bool(const Condition&)>& keep) const {
  std::vector<Condition> out;
  for (const Condition& c : Conditions) {
    if (keep(c)) out.push_back(c);
  }
  return out;
}

std::vector<Condition> Status::SuccessfulConditions() const {
  return FilterConditions([](const Condition& c) { return c.IsSuccess(); });
}
std::vector<Condition> Status::FailedConditions() const {
  return FilterConditions([](const Condition& c) { return c.IsFailed(); });
}
std::vector<Condition> Status::UnknownConditions() const {
  return FilterConditions([](const Condition& c) { return c.Status == kConditionUnknown; });
}
std::vector<Condition> Status::UnsuccessfulConditions() const {
  // Unlike UnknownConditions, this also counts statuses that are empty or that hold any text other
  // than "True".
  return FilterConditions([](const Condition& c) { return !c.IsSuccess(); });
}

// Any status that is neither "True" nor "False" counts as unknown, so "True", "False" and "" give
// 1, 1 and 1. The recount overwrites counters raised by AddCondition, Merge or
// AddFailedTestCondition.
void Status::RefreshTotals() {
  NumberSuccess = NumberError = NumberUnknown = 0;
  for (const Condition& c : Conditions) {
    if (c.IsSuccess()) {
      ++NumberSuccess;
    } else if (c.IsFailed()) {
      ++NumberError;
    } else {
      ++NumberUnknown;
    }
  }
}

// Not const because it recounts. Counters raised by hand are therefore discarded: a status whose
// conditions are all "True" reports not failed.
bool Status::IsFailed() {
  RefreshTotals();
  return NumberError > 0;
}

// Only the newest Ready condition decides; an older "True" one does not help if a newer one is
// "False".
bool Status::IsReady() const {
  auto ready = GetReadyCondition();
  return ready && ready->IsSuccess();
}

// Reads the counters as they stand, so call RefreshTotals first if Conditions was edited directly.
std::string Status::State() const { return std::string(NumberError != 0 ? kStateFailed : kStateSucceeded); }

// Two failures give "condition A has failed (r1) - m1; condition B has failed (r2) - m2". An empty
// message is replaced by a general text.
base::Error Status::ToError() {
  RefreshTotals();
  std::string text;
  for (const Condition& c : FailedConditions()) {
    if (!text.empty()) text += "; ";
    text += base::Sprintf("condition %s has failed (%s) - %s", c.Type, c.Reason,
                          c.Message.empty() ? std::string("A general failure has occurred") : c.Message);
  }
  // No condition with status "False" means the empty error.
  if (text.empty()) return {};
  return base::Error(text);
}

// The object is built by hand so that the totals come first in a fixed order. The conditions are
// rounded on a copy, so this method stays const.
std::string Status::MarshalJSON() const {
  std::string out = base::Sprintf(R"({"numSuccess":%d,"numError":%d,"numUnknown":%d,"conditions":)", NumberSuccess,
                                  NumberError, NumberUnknown);
  if (Conditions.empty()) {
    out += "null";
  } else {
    // Kubernetes times travel with whole seconds.
    std::vector<Condition> conditions = Conditions;
    for (Condition& c : conditions) {
      // The time is floored, not rounded: 12:00:00.9 becomes 12:00:00.
      if (c.LastTransitionTime) c.LastTransitionTime = std::chrono::floor<std::chrono::seconds>(*c.LastTransitionTime);
    }
    out += base::json::Marshal(conditions);
  }
  if (Certificate) {
    out += R"(,"certificate":)";
    AppendInOrder(out, nlohmann::ordered_json(*Certificate));
  }
  if (!EmptyMap(ReturnValue)) out += R"(,"returnValue":)" + base::json::Dump(ReturnValue);
  if (!EmptyMap(ProcessedSpec)) out += R"(,"processedSpec":)" + base::json::Dump(ProcessedSpec);
  out += '}';
  return out;
}

// Recounts, then turns the text back into a map; a parse failure gives an empty object instead of
// an error.
base::Dynamic Status::ToMap() {
  RefreshTotals();
  auto m = base::json::Parse(MarshalJSON());
  return m ? std::move(*m) : base::Dynamic::object();
}

// Mode "w" creates the file or truncates an existing one, and fchmod then sets 0644 whatever mode
// the file had before.
std::pair<int, base::Error> Status::WriteFile(const std::string& path) {
  if (path.empty()) return {1, base::Error("cannot write status: no filepath was provided")};
  RefreshTotals();
  const std::string text = MarshalJSON();
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return {1, base::Errorf("open %s: %s", path, std::string(std::strerror(errno)))};
  ::fchmod(fileno(f), 0644);
  // Both the write and the close must succeed; fclose runs even after a short write, so the handle
  // is always released.
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) return {1, base::Errorf("write %s: %s", path, std::string(std::strerror(errno)))};
  return {0, base::Error()};
}

// The process exits with WriteFile's code (0 or 1); a failure is only logged because nothing
// returns to a caller.
void Status::WriteFileAndExit(const std::string& path) {
  auto [code, err] = WriteFile(path);
  if (err) base::log::Warnf("error writing file: %v", err);
  std::exit(code);
}

// Both conditions share one timestamp. The failure is carried by Ready=False, while TestExecution
// is "True". The counter grows by 2, so a later RefreshTotals gives 1 success and 1 error.
void Status::AddFailedTestCondition(const std::string& command, const std::string& reason,
                                    const std::string& detail) {
  const auto now = base::Now();
  Conditions.push_back({std::string(kConditionTestExecution), std::string(kConditionTrue), now, reason,
                        base::Sprintf("Container running %s failed %s", command, detail)});
  Conditions.push_back({std::string(kConditionReady), std::string(kConditionFalse), now, "TestExecutionFailure",
                        "Validation execution failed"});
  NumberError += 2;
}

// Totals are added without a recount, so they are right only if both sides were current.
void Status::Merge(const Status& other) {
  NumberSuccess += other.NumberSuccess;
  NumberError += other.NumberError;
  NumberUnknown += other.NumberUnknown;
  Conditions.insert(Conditions.end(), other.Conditions.begin(), other.Conditions.end());
  // The result of utils::MergeMap over our map and a copy of other's replaces ours. ProcessedSpec
  // is not merged: ours stays.
  base::Dynamic merged = other.ReturnValue;
  utils::MergeMap(ReturnValue, merged);
  ReturnValue = std::move(merged);
  if (!Certificate) Certificate = other.Certificate;
}

// The copy leaves out Certificate, ReturnValue and ProcessedSpec; the return value goes back as
// the second element.
std::pair<Status, base::Dynamic> Status::Split() const {
  Status s;
  s.NumberSuccess = NumberSuccess;
  s.NumberError = NumberError;
  s.NumberUnknown = NumberUnknown;
  s.Conditions = Conditions;
  return {std::move(s), ReturnValue};
}

// Reads only the known keys and ignores all others; the first field that fails ends the parse with
// its error.
base::Result<Status> StatusFromJSON(const base::Dynamic& j) {
  if (!j.is_object()) {
    return base::Errorf("json: cannot unmarshal %s into Go value of type common.Status",
                        j.is_array() ? "array" : j.is_string() ? "string" : j.is_number() ? "number" : "bool");
  }
  Status s;
  // A missing total stays 0; StatusFromContent recounts the totals afterwards in any case.
  if (auto err = Int32Field(j, "numSuccess", s.NumberSuccess)) return err;
  if (auto err = Int32Field(j, "numError", s.NumberError)) return err;
  if (auto err = Int32Field(j, "numUnknown", s.NumberUnknown)) return err;
  if (auto it = j.find("conditions"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return base::Error("json: cannot unmarshal object into Go struct field Status.conditions");
    for (const auto& cj : *it) {
      if (!cj.is_object()) return base::Error("json: cannot unmarshal a non-object into Go struct field Status.conditions");
      Condition c;
      if (auto err = TextField(cj, "type", c.Type)) return err;
      if (auto err = TextField(cj, "status", c.Status)) return err;
      if (auto err = TextField(cj, "reason", c.Reason)) return err;
      if (auto err = TextField(cj, "message", c.Message)) return err;
      std::string t;
      if (auto err = TextField(cj, "lastTransitionTime", t)) return err;
      // A missing or empty time leaves the condition without one instead of failing the parse.
      if (!t.empty()) {
        auto parsed = k8sutils::ParseTime(t);
        if (!parsed) return base::Errorf("parsing time %q: not an RFC 3339 time", t);
        c.LastTransitionTime = *parsed;
      }
      s.Conditions.push_back(std::move(c));
    }
  }
  if (auto it = j.find("certificate"); it != j.end() && !it->is_null()) {
    try {
      // Errors thrown while decoding the certificate come back as a returned error with the prefix
      // "certificate:".
      s.Certificate = it->get<pki::Discovery>();
    } catch (const std::exception& e) {
      return base::Errorf("certificate: %s", std::string(e.what()));
    }
  }
  // Both free-form maps follow one rule: missing or null leaves them null, an object is copied
  // whole, and anything else fails.
  for (auto [key, field] : {std::pair{"returnValue", &s.ReturnValue}, std::pair{"processedSpec", &s.ProcessedSpec}}) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) continue;
    if (!it->is_object()) {
      return base::Errorf("json: cannot unmarshal %T into Go struct field Status.%s of type map[string]interface {}",
                          *it, key);
    }
    *field = *it;
  }
  return s;
}

// Content that is not an object, or that has no status key, gets the same "no associated status"
// error. A status that is present but fails to parse is wrapped with the parser's message.
base::Result<Status> StatusFromContent(const base::Dynamic& content, std::string_view type_name) {
  auto it = content.is_object() ? content.find("status") : content.end();
  if (!content.is_object() || it == content.end()) {
    return base::Errorf("%s does not have an associated status", type_name);
  }
  auto s = StatusFromJSON(*it);
  if (!s) {
    return base::Errorf("%s does not have a compatible status format with %s: %s", type_name, "*common.Status",
                        s.error());
  }
  // The recount means the stored totals never override what the conditions say.
  s->RefreshTotals();
  return s;
}

// Makes three calls to the cluster in order: it reads the object, writes the status, then writes
// the labels and annotations. The last write starts from the object returned by the status write,
// so it builds on what the server sent back.
base::Error Status::UpdateValidation(const base::Context& ctx, const std::string& name, const std::string& kind,
                                     const std::string& ns, const std::string& expected) {
  const std::string group(k8sutils::kDefaultAPIGroup), version(k8sutils::kDefaultAPIVersion);
  base::log::Infof("retrieving old status of %s:%s", kind, name);
  auto obj = k8sutils::GetObject(ctx, name, ns, group, version, kind);
  if (!obj) return obj.error();
  const std::string current = obj->GetResourceVersion();
  // An empty expected version skips this check; otherwise a mismatch stops the method before
  // anything is written.
  if (!expected.empty() && expected != current) {
    auto err = base::Errorf(
        "resource  %s '%s' was updated from resourceVersion '%s' to '%s' before validation could finish", kind,
        name, expected, current);
    base::log::Errorf("%v", err);
    return err;
  }
  // A missing or malformed old processedSpec only logs a warning, and ProcessedSpec keeps whatever
  // this Status already held.
  auto old = k8sutils::GetStatus(obj->Object());
  if (!old) {
    base::log::Warnf("%v", old.error());
  } else if (auto ps = old->find("processedSpec"); ps == old->end()) {
    base::log::Warnf("no processedSpec in old status");
  } else if (!ps->is_object()) {
    base::log::Warnf("old processed spec is of type %T and not a map", *ps);
  } else {
    // The processedSpec stored on the resource replaces ours, so the written status carries it
    // forward.
    ProcessedSpec = *ps;
  }
  // A failure flagged by hand (UpdateCondition, AddFailedTestCondition) leaves the
  // totals stale: recount so that the stored totals and the verdict agree.
  RefreshTotals();
  auto status = base::json::Parse(MarshalJSON());
  if (!status) return status.error();
  // The whole status section of the fetched object is replaced, not merged.
  obj->Object()["status"] = std::move(*status);
  base::log::Infof("updating status of %s:%s", kind, name);
  auto written = k8sutils::UpdateObjectStatus(ctx, *obj, ns, group, version, kind);
  if (!written) return written.error();

  k8sutils::Unstructured copy = *written;
  auto labels = copy.GetLabels();
  auto annotations = copy.GetAnnotations();
  // After the recount, NumberError already matches the failed conditions; checking the conditions
  // as well gives the same verdict.
  const bool failed = NumberError != 0 || !FailedConditions().empty();
  const std::string state(failed ? kStateFailed : kStateSucceeded);
  base::log::Infof("status: %s", state);
  labels.erase("validate");
  annotations.erase("validation-job");
  annotations["Validated"] = state;
  copy.SetLabels(labels);
  copy.SetAnnotations(annotations);
  // If this write fails, the status is already stored but the labels and annotations are
  // unchanged.
  auto updated = k8sutils::UpdateObject(ctx, copy, ns, group, version, kind);
  if (!updated) return updated.error();
  base::log::Infof("successfully updated status");
  return {};
}

}  // namespace common
