// The status section of the lifecycle manager's custom resources: conditions in the
// manner of Kubernetes conditions, three running totals, an optional certificate
// discovery, a free-form return value and the processed spec.
//
//   common::Status st;
//   st.UpdateCondition("Authenticated", "True", "LoginOK", "");
//   st.AddFailedTestCondition("check.sh", "Timeout", "after 30s");
//   if (auto err = st.ToError()) ...   // "condition Ready has failed (TestExecutionFailure) - ..."
//   st.UpdateValidation(ctx, "main", "Neutron", "orvik", rv);   // what a validation container ends with
//
// Totals are refreshed by RefreshTotals and by the readers that say so; a Status is
// a plain value with no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/dynamic.h"
#include "base/error.h"
#include "base/record.h"
#include "pki/discovery.h"

namespace common {

using ConditionType = std::string;

inline constexpr std::string_view kConditionReady = "Ready";
inline constexpr std::string_view kConditionAuthenticated = "Authenticated";
inline constexpr std::string_view kConditionTrusted = "Trusted";
inline constexpr std::string_view kConditionTestExecution = "TestExecution";

inline constexpr std::string_view kConditionTrue = "True";
inline constexpr std::string_view kConditionFalse = "False";
inline constexpr std::string_view kConditionUnknown = "Unknown";

// States written into the "Validated" annotation.
inline constexpr std::string_view kStateFailed = "Failed";
inline constexpr std::string_view kStateSucceeded = "Succeeded";

// The one "condition unavailable" error of GetCondition.
const base::Error& ErrConditionUnavailable();

struct Condition {
  static constexpr std::string_view kTypeName = "common.Condition";
  ConditionType Type;
  std::string Status;  // "True", "False" or "Unknown"
  // None is the zero time, written as null.
  std::optional<base::SystemTime> LastTransitionTime;
  std::string Reason;
  std::string Message;

  static constexpr auto Fields() {
    return std::tuple{base::Field("Type", &Condition::Type, {.json = "type"}),
                      base::Field("Status", &Condition::Status, {.json = "status"}),
                      base::Field("LastTransitionTime", &Condition::LastTransitionTime, {.json = "lastTransitionTime"}),
                      base::Field("Reason", &Condition::Reason, {.json = "reason,omitempty"}),
                      base::Field("Message", &Condition::Message, {.json = "message,omitempty"})};
  }

  bool IsSuccess() const { return Status == kConditionTrue; }
  bool IsFailed() const { return Status == kConditionFalse; }
  bool IsUnknown() const { return !IsSuccess() && !IsFailed(); }

  // With the current reason: the message is appended after a line feed and the
  // status kept; otherwise status "True" / "False", reason and message replaced.
  // The transition time becomes now either way.
  void SuccessfulResult(const std::string& reason, const std::string& message);
  void FailedResult(const std::string& reason, const std::string& message);
};

// (newer, older): a is newer only when both have distinct non-zero times and b's
// is not later; in every other case (b, a).
std::pair<const Condition*, const Condition*> OrderConditions(const Condition* a, const Condition* b);

struct Status {
  static constexpr std::string_view kTypeName = "common.Status";
  std::int32_t NumberSuccess = 0;
  std::int32_t NumberError = 0;
  std::int32_t NumberUnknown = 0;
  // Written as null when empty.
  std::vector<Condition> Conditions;
  std::optional<pki::Discovery> Certificate;
  // Maps (or null); left out of the JSON when empty.
  base::Dynamic ReturnValue;
  base::Dynamic ProcessedSpec;

  static constexpr auto Fields() {
    return std::tuple{base::Field("NumberSuccess", &Status::NumberSuccess, {.json = "numSuccess"}),
                      base::Field("NumberError", &Status::NumberError, {.json = "numError"}),
                      base::Field("NumberUnknown", &Status::NumberUnknown, {.json = "numUnknown"}),
                      base::Field("Conditions", &Status::Conditions, {.json = "conditions"}),
                      base::Field("Certificate", &Status::Certificate, {.json = "certificate,omitempty"}),
                      base::Field("ReturnValue", &Status::ReturnValue, {.json = "returnValue,omitempty"}),
                      base::Field("ProcessedSpec", &Status::ProcessedSpec, {.json = "processedSpec,omitempty"})};
  }

  // Appends the condition stamped with now; the flag (not the condition's status)
  // picks the total that grows: NumberSuccess or NumberError.
  void AddCondition(Condition c, bool success);
  // Updates the first condition of the type (an empty reason keeps the old one; the
  // message is always taken) or appends one (reason "Unknown" when empty). Returns
  // whether anything changed; totals are not refreshed.
  bool UpdateCondition(const ConditionType& type, const std::string& status, const std::string& reason,
                       const std::string& message);
  // Index of the first condition of the type, or -1.
  std::pair<int, bool> IndexCondition(const ConditionType& type) const;
  // The newest condition of the type (see OrderConditions), or ErrConditionUnavailable().
  base::Result<Condition> GetCondition(const ConditionType& type) const;
  base::Result<Condition> GetReadyCondition() const { return GetCondition(std::string(kConditionReady)); }
  base::Result<Condition> GetAuthenticatedCondition() const {
    return GetCondition(std::string(kConditionAuthenticated));
  }

  std::vector<Condition> FilterConditions(const std::function<bool(const Condition&)>& keep) const;
  std::vector<Condition> SuccessfulConditions() const;
  std::vector<Condition> FailedConditions() const;
  // Exactly "Unknown".
  std::vector<Condition> UnknownConditions() const;
  // Anything but "True".
  std::vector<Condition> UnsuccessfulConditions() const;

  // Recounts the totals from the statuses.
  void RefreshTotals();
  // Refreshes, then NumberError > 0.
  bool IsFailed();
  bool IsSuccess() { return !IsFailed(); }
  // A "Ready" condition (as GetCondition picks it) with status "True".
  bool IsReady() const;
  // "Failed" when NumberError is non-zero, else "Succeeded"; no refresh.
  std::string State() const;

  // Refreshes; one error listing every failed condition ("condition %s has failed
  // (%s) - %s", joined with "; "), or none.
  base::Error ToError();
  // Refreshes; the JSON form read back as a map (empty on failure).
  base::Dynamic ToMap();
  // The compact JSON form, keys in field order, with the library's codec:
  // {"numSuccess":0,"numError":0,"numUnknown":0,"conditions":null}. Conditions are
  // null when there are none; transition times have whole seconds.
  std::string MarshalJSON() const;

  // Refreshes and writes the compact JSON form to path (mode 0644, replacing it):
  // (0, none) or (1, error). An empty path: "cannot write status: no filepath was
  // provided".
  std::pair<int, base::Error> WriteFile(const std::string& path);
  // WriteFile, a warning "error writing file: %v" on failure, then exits with its code.
  [[noreturn]] void WriteFileAndExit(const std::string& path);

  // Appends "TestExecution"="True" ("Container running %s failed %s") and
  // "Ready"="False" ("TestExecutionFailure", "Validation execution failed"), and
  // adds 2 to NumberError.
  void AddFailedTestCondition(const std::string& command, const std::string& reason, const std::string& detail);

  // Adds other's totals, appends its conditions, merges its return value into
  // ours (ours wins) and takes its certificate when we have none.
  void Merge(const Status& other);
  // (copy without certificate, return value and processed spec; our return value).
  std::pair<Status, base::Dynamic> Split() const;

  // Writes this finished validation's status into the resource (default group,
  // "v1alpha1") and ends its bookkeeping: removes the label "validate" and the
  // annotation "validation-job", sets "Validated" to "Failed" when any condition
  // failed, else "Succeeded". Totals are recounted first. A non-empty expected
  // resource version that differs from the resource's refuses the write: "resource
  // %s '%s' was updated from resourceVersion '%s' to '%s' before validation could
  // finish". Server errors are returned.
  base::Error UpdateValidation(const base::Context& ctx, const std::string& name, const std::string& kind,
                               const std::string& ns, const std::string& expected_resource_version = {});
};

// Reads a Status out of object content (its "status"); type_name is the %T of the
// holder, used in the errors "%T does not have an associated status", "%T does not
// have a compatible status format with %T: %s". Totals are recounted.
base::Result<Status> StatusFromContent(const base::Dynamic& content, std::string_view type_name);
// The status JSON read into a Status; errors are the parser's.
base::Result<Status> StatusFromJSON(const base::Dynamic& json);

}  // namespace common
