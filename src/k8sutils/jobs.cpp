/*
 * Builds batch Jobs, reads their status and "retryCount" annotation, and decides when a failed job
 * is due for a new attempt. RetryJob combines GetJobStatus, GetJobRetries and CalculateNextRetry,
 * which adds RetryDelay's capped quadratic back-off to the creation time. The deletion helpers
 * take the process-wide ClientSet; DeleteJobAndWait polls GetJob until the job's UID is gone.
 * OrderJobs picks the current of two jobs by deletion state, creation time and resource version.
 */
#include "k8sutils/jobs.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>
#include <set>

#include "base/format.h"
#include "base/rfc3339.h"
#include "k8sutils/kubeclient.h"
#include "k8sutils/rest_client.h"
#include "utils/utils.h"

namespace k8sutils {

namespace {

// Interval between the existence checks of DeleteJobAndWait.
constexpr std::chrono::milliseconds kDeletePoll{125};


// None when the metadata field is missing or is not RFC 3339 text.
std::optional<base::SystemTime> TimeAt(const Unstructured& u, const char* field) {
  return ParseTime(TextAt(u.Object(), {"metadata", field}));
}

}  // namespace

std::string FormatTime(base::SystemTime t) { return base::FormatRFC3339(t); }

std::optional<base::SystemTime> ParseTime(std::string_view text) {
  auto t = base::ParseRFC3339(text);
  if (!t) return std::nullopt;
  return *t;
}

Unstructured CreateJob(const std::string& name, const std::map<std::string, std::string>& labels,
                       const base::Dynamic& containers, const base::Dynamic& volumes) {
  // Labels go on the job's metadata only; the pod template gets just the name.
  base::Dynamic job = {{"apiVersion", "batch/v1"}, {"kind", "Job"}, {"metadata", {{"name", name}}}};
  if (!labels.empty()) job["metadata"]["labels"] = labels;
  // Containers that are not an array become an empty list. The toleration has no key, so with
  // operator "Exists" it matches every taint of effect "NoSchedule".
  base::Dynamic pod = {
      {"containers", containers.is_array() ? containers : base::Dynamic::array()},
      {"restartPolicy", "Never"},
      {"tolerations", base::Dynamic::array({{{"operator", "Exists"}, {"effect", "NoSchedule"}}})},
  };
  // The volumes field is left out unless volumes is a non-empty array.
  if (volumes.is_array() && !volumes.empty()) pod["volumes"] = volumes;
  job["spec"] = {
      {"parallelism", 1},
      {"completions", 1},
      {"backoffLimit", 0},
      {"template", {{"metadata", {{"name", name}}}, {"spec", std::move(pod)}}},
  };
  return Unstructured(std::move(job));
}

std::string GetJobStatus(const Unstructured& job) {
  const base::Dynamic* conds = FindPath(job.Object(), {"status", "conditions"});
  if (conds && conds->is_array()) {
    for (const auto& c : *conds) {
      // Only conditions whose status is the string "True" count; a true condition of any other
      // type is passed over, and the next one is checked.
      if (!c.is_object() || c.value("status", base::Dynamic()) != "True") continue;
      const auto type = c.value("type", base::Dynamic());
      if (type == "Complete") return std::string(kJobSucceeded);
      if (type == "Failed") return std::string(kJobFailed);
    }
  }
  return std::string(kJobPending);
}

base::Result<std::optional<Unstructured>> GetJob(const base::Context& ctx, const std::string& name,
                                                 const std::string& ns) {
  auto cs = ClientSet();
  if (!cs) return base::Error("cannot get job: clientSet singleton is nil");
  if (name.empty()) return base::Error("cannot get job: a job name is required");
  auto job = cs->Jobs(ns).Get(ctx, name);
  if (!job) {
    // NotFound becomes an empty optional rather than an error; every other failure is passed up.
    if (IsNotFound(job.error())) return std::optional<Unstructured>();
    return job.error();
  }
  return std::optional<Unstructured>(Unstructured(std::move(*job)));
}

base::Error DeleteJob(const base::Context& ctx, const std::string& name, const std::string& ns,
                      const std::string& propagation, std::optional<std::int64_t> grace_seconds) {
  auto [trimmed, err] = utils::CheckArgString("name", name);
  if (err) return err;
  auto cs = ClientSet();
  if (!cs) return base::Error("cannot delete job: clientSet singleton is nil");
  return cs->Jobs(ns).Delete(ctx, trimmed, Propagation(propagation, grace_seconds));
}

base::Error DeleteJobAndWait(const base::Context& ctx, const std::string& name, const std::string& ns,
                             std::chrono::nanoseconds timeout, const std::string& propagation,
                             std::optional<std::int64_t> grace_seconds) {
  auto job = GetJob(ctx, name, ns);
  if (!job) return job.error();
  if (!*job) return {};
  // A job already carrying a deletion timestamp is not deleted again, only waited for; a NotFound
  // from the delete means it is already gone.
  if ((*job)->GetDeletionTimestamp().empty()) {
    if (auto err = DeleteJob(ctx, name, ns, propagation, grace_seconds)) {
      return IsNotFound(err) ? base::Error() : err;
    }
  }
  // The UID taken from the first read tells the old job apart from a new job created meanwhile
  // under the same name.
  const std::string uid = (*job)->GetUID();
  const base::SystemTime start = base::Now();
  for (;;) {
    auto now = GetJob(ctx, name, ns);
    if (!now) {
      return base::Errorf("encountered error while waiting for deletion of Job '%s'", name).WithCause(now.error());
    }
    // Absent, or present with another UID, counts as deleted.
    if (!*now || (*now)->GetUID() != uid) return {};
    auto elapsed = base::Now() - start;
    // The time-out is checked only after a fresh read, so at least one check happens even with a
    // tiny time-out.
    if (timeout > std::chrono::nanoseconds::zero() && elapsed >= timeout) {
      return base::Errorf("timed out after %s waiting for deletion of Job '%s'",
                          std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed), name);
    }
    // A cancelled or expired context ends the wait with the context's error.
    if (auto err = base::Sleep(ctx, kDeletePoll)) return err;
  }
}

base::Error DeleteJobs(const base::Context& ctx, const std::vector<Unstructured>& jobs,
                       const std::string& propagation, std::optional<std::int64_t> grace_seconds) {
  if (jobs.empty()) return {};
  auto cs = ClientSet();
  if (!cs) return base::Error("cannot delete jobs: clientSet singleton is nil");
  const DeleteOptions opts = Propagation(propagation, grace_seconds);
  std::set<std::string> deleted;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    auto [name, err] = utils::CheckArgString("name", jobs[i].GetName());
    if (err) return base::Errorf("cannot delete job at index %d: %s", i, err);
    const std::string ns = jobs[i].GetNamespace();
    // Jobs of the default namespace are keyed by name alone, others as "ns:name", so a repeat of
    // the same job is skipped.
    const std::string key = ns.empty() ? name : ns + ":" + name;
    if (deleted.count(key)) continue;
    // The first failure stops the loop; jobs deleted before it stay deleted.
    if (auto derr = cs->Jobs(ns).Delete(ctx, name, opts)) {
      return base::Errorf("failed to delete job '%s' (namespace='%s') at index %d: %s", name, ns, i, derr);
    }
    deleted.insert(key);
  }
  return {};
}

base::Result<std::int64_t> GetJobRetries(const Unstructured* job) {
  if (!job) return base::Errorf("cannot read retry count from a nil %s", kJobTypeName);
  const std::string text = TextAt(job->Object(), {"metadata", "annotations", std::string(kRetryCountAnnotation).c_str()});
  if (text.empty()) return std::int64_t{0};
  const bool negative = text[0] == '-';
  // One leading sign is allowed and every remaining character must be a digit. For example "+7"
  // reads 7, "-3" and "12a" read 0, and a lone "+" reads 0.
  const char* first = text.data() + ((text[0] == '+' || negative) ? 1 : 0);
  const char* last = text.data() + text.size();
  if (first == last) return std::int64_t{0};
  for (const char* p = first; p != last; ++p) {
    if (*p < '0' || *p > '9') return std::int64_t{0};
  }
  // Negative values are rejected only after the digit check, so "-x" and "-5" both give 0.
  if (negative) return std::int64_t{0};
  std::int64_t n = 0;
  auto [p, ec] = std::from_chars(first, last, n);
  // 20 nines, for example, overflow int64 and read as its maximum.
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<std::int64_t>::max();
  return ec == std::errc() && p == last ? n : 0;
}

std::chrono::milliseconds RetryDelay(std::int64_t attempt) {
  // Minus one second puts the next retry before the creation time, so it is due at once.
  if (attempt <= 0) return std::chrono::milliseconds(-1000);
  const double n = static_cast<double>(attempt);
  // For example n = 1 gives 1000 ms, n = 2 gives 3414 ms (4 − 2 + 1.414 s, truncated), n = 4 gives
  // 14000 ms. The 24 h cap of 86,400,000 ms is first reached at n = 295.
  const double ms = (n * n - n + std::sqrt(n)) * 1000.0;
  const double cap = static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(kMaxRetryDelay).count());
  // Compared in floating point before any conversion: a double beyond the range of
  // a 64-bit integer must never be converted to one.
  if (!(ms < cap)) return std::chrono::duration_cast<std::chrono::milliseconds>(kMaxRetryDelay);
  return std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

base::Result<base::SystemTime> CalculateNextRetry(const Unstructured* job, std::int64_t attempt) {
  if (!job) return base::Errorf("cannot calculate next retry interval from a nil %s", kJobTypeName);
  if (attempt < 0) return base::Errorf("invalid job attempt number: %d", attempt);
  // A missing or malformed creation time falls back to a default-constructed time.
  base::SystemTime created = TimeAt(*job, "creationTimestamp").value_or(base::SystemTime{});
  return created + RetryDelay(attempt);
}

std::pair<bool, std::int64_t> RetryJob(const Unstructured* job, bool force) {
  auto attempt = GetJobRetries(job);
  // Fails only for a null job, which is returned before the job is dereferenced.
  if (!attempt) return {false, 0};
  const std::string status = GetJobStatus(*job);
  // A pending job is never retried, even when forced.
  if (status == kJobPending) return {false, *attempt};
  if (force) return {true, *attempt};
  auto next = CalculateNextRetry(job, *attempt);
  // Only failed jobs retry unforced; a succeeded job keeps its attempt. Now must be strictly past
  // the due time.
  if (next && status == kJobFailed && base::Now() > *next) {
    const std::int64_t following =
        *attempt == std::numeric_limits<std::int64_t>::max() ? *attempt : *attempt + 1;
    return {true, following};
  }
  return {false, *attempt};
}

std::pair<const Unstructured*, const Unstructured*> OrderJobs(const Unstructured* a, const Unstructured* b) {
  if (!a) return {b, nullptr};
  if (!b) return {a, nullptr};
  // Two pointers to one job by UID give that job as current with no stale one.
  if (a->GetUID() == b->GetUID()) return {a, nullptr};
  const bool a_del = !a->GetDeletionTimestamp().empty();
  const bool b_del = !b->GetDeletionTimestamp().empty();
  // A job being deleted ranks below any live one; two being deleted give neither.
  if (a_del && b_del) return {nullptr, nullptr};
  if (a_del) return {b, a};
  if (b_del) return {a, b};
  auto ta = TimeAt(*a, "creationTimestamp");
  auto tb = TimeAt(*b, "creationTimestamp");
  // A job with a readable creation time ranks above one without, and the later time wins.
  if (!ta && !tb) return {nullptr, nullptr};
  if (!ta) return {b, a};
  if (!tb) return {a, b};
  if (*ta > *tb) return {a, b};
  if (*tb > *ta) return {b, a};
  std::uint64_t ra = 0, rb = 0;
  const std::string sa = a->GetResourceVersion(), sb = b->GetResourceVersion();
  auto pa = std::from_chars(sa.data(), sa.data() + sa.size(), ra);
  auto pb = std::from_chars(sb.data(), sb.data() + sb.size(), rb);
  // Resource versions compare as numbers only when both are non-empty, entirely digits and fit 64
  // bits. For example b "120" over a "95" makes b current; "abc" leaves a current.
  const bool numeric = !sa.empty() && !sb.empty() && pa.ec == std::errc() && pb.ec == std::errc() &&
                       pa.ptr == sa.data() + sa.size() && pb.ptr == sb.data() + sb.size();
  if (numeric && rb > ra) return {b, a};
  return {a, b};
}

DeleteOptions Propagation(const std::string& policy, std::optional<std::int64_t> grace_seconds) {
  DeleteOptions o;
  // The policy is sent as given, an empty string included.
  o.PropagationPolicy = policy;
  o.GracePeriodSeconds = grace_seconds;
  return o;
}

ListOptions Selector(const std::string& label_selector) {
  ListOptions o;
  o.LabelSelector = label_selector;
  return o;
}

base::Error DeletePodWithForce(const base::Context& ctx, const std::string& name, const std::string& ns,
                               std::optional<std::string> propagation) {
  // The grace period is always 0; only the propagation policy can be chosen.
  return DeletePodWithOptions(ctx, name, ns, Propagation(propagation.value_or("Foreground"), 0));
}

base::Error DeletePodWithOptions(const base::Context& ctx, const std::string& name, const std::string& ns,
                                 const DeleteOptions& opts) {
  auto cs = ClientSet();
  if (!cs) return base::Error("cannot delete pod: clientSet singleton is nil");
  return cs->Pods(ns).Delete(ctx, name, opts);
}

}  // namespace k8sutils
