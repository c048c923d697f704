// Kubernetes batch Jobs and their Pods: building a job, reading its status and
// attempt number, the back-off before the next attempt, choosing the current one of
// several jobs, and deleting jobs and pods.
//
// A job's attempt number lives in its "retryCount" annotation (0 for the first run);
// the next attempt is due at the job's creation time plus a quadratic back-off:
//
//   auto [retry, attempt] = k8sutils::RetryJob(&job, /*force=*/false);
//   if (retry) submit a new job carrying "retryCount" = attempt
//
// Jobs and pods travel as Unstructured, exactly as the API server sends them. Every
// call that talks to the server takes the caller's context first. Absent jobs are
// null pointers.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/dynamic.h"
#include "base/error.h"
#include "k8sutils/clients.h"
#include "k8sutils/unstructured.h"

namespace k8sutils {

inline constexpr std::string_view kJobSucceeded = "Succeeded";
inline constexpr std::string_view kJobFailed = "Failed";
inline constexpr std::string_view kJobPending = "Pending";
inline constexpr std::string_view kRetryCountAnnotation = "retryCount";

// The %T name of a job, as messages print it.
inline constexpr std::string_view kJobTypeName = "*v1.Job";

// The longest back-off between two attempts: the quadratic growth is cut here, so
// an absurd attempt number neither overflows nor postpones a retry for ever.
inline constexpr std::chrono::hours kMaxRetryDelay{24};

// Kubernetes time text ("2026-12-15T06:55:31Z", UTC, whole seconds) and its reverse
// (any zone offset and fraction accepted); none for empty or malformed text.
std::string FormatTime(base::SystemTime t);
std::optional<base::SystemTime> ParseTime(std::string_view text);

// A Job (batch/v1) built in memory: the name, the labels on the job only,
// parallelism and completions 1, back-off limit 0, the pod template named like the
// job with the containers and volumes given (Kubernetes JSON form; volumes may be
// empty), restart policy "Never" and one toleration of every "NoSchedule" taint.
Unstructured CreateJob(const std::string& name, const std::map<std::string, std::string>& labels,
                       const base::Dynamic& containers, const base::Dynamic& volumes);

// "Succeeded" (a "Complete" condition with status "True"), "Failed" (a "Failed" one)
// or "Pending"; the first qualifying condition in list order decides.
std::string GetJobStatus(const Unstructured& job);

// The job, or none when the server has no such job. Errors: "cannot get job:
// clientSet singleton is nil", "cannot get job: a job name is required", the
// server's other errors.
base::Result<std::optional<Unstructured>> GetJob(const base::Context& ctx, const std::string& name,
                                                 const std::string& ns);

// Deletes the job with the propagation policy ("Foreground", "Background",
// "Orphan", sent unchanged) and, when given, the grace period. The name is checked
// and trimmed first; the server's errors, not-found included, are returned.
base::Error DeleteJob(const base::Context& ctx, const std::string& name, const std::string& ns,
                      const std::string& propagation, std::optional<std::int64_t> grace_seconds = std::nullopt);

// Deletes the job (unless it is being deleted already) and waits, polling every
// 125 ms on the process clock, until it is gone or replaced by a job of the same
// name with another UID. A time-out of zero or less waits for ever. Errors: "timed
// out after %s waiting for deletion of Job '%s'", "encountered error while waiting
// for deletion of Job '%s'", a failed deletion, a done context.
base::Error DeleteJobAndWait(const base::Context& ctx, const std::string& name, const std::string& ns,
                             std::chrono::nanoseconds timeout, const std::string& propagation,
                             std::optional<std::int64_t> grace_seconds = std::nullopt);

// Deletes each job in its own namespace, in order, each at most once; the first
// failure (not-found included) stops the walk: "failed to delete job '%s'
// (namespace='%s') at index %d: %s". A blank name: "cannot delete job at index %d: %s".
base::Error DeleteJobs(const base::Context& ctx, const std::vector<Unstructured>& jobs,
                       const std::string& propagation, std::optional<std::int64_t> grace_seconds = std::nullopt);

// The job's attempt number from "retryCount": missing, not a decimal number or
// negative read as 0; a number too large for 64 bits reads as the largest one.
// A null job: "cannot read retry count from a nil *v1.Job".
base::Result<std::int64_t> GetJobRetries(const Unstructured* job);

// The back-off after attempt n: none (minus one second) for 0, else
// (n² − n + √n) seconds in whole milliseconds, at most kMaxRetryDelay.
std::chrono::milliseconds RetryDelay(std::int64_t attempt);

// The moment from which the attempt after attempt n of job may start: its creation
// time plus RetryDelay(n). Errors: "cannot calculate next retry interval from a nil
// *v1.Job", "invalid job attempt number: %d" for n < 0.
base::Result<base::SystemTime> CalculateNextRetry(const Unstructured* job, std::int64_t attempt);

// Whether job is to be replaced, and the attempt number the replacement carries:
// a pending job never; forced: yes, same attempt; a failed job whose back-off has
// passed: yes, attempt + 1 (never past the largest number); otherwise no.
std::pair<bool, std::int64_t> RetryJob(const Unstructured* job, bool force);

// Of two jobs made for one purpose, (current, stale): the live one over one being
// deleted, the later created over the earlier, on equal times the higher numeric
// resource version, else a. Both being deleted, or both without a creation time,
// gives (none, none). Pointers are into the arguments.
std::pair<const Unstructured*, const Unstructured*> OrderJobs(const Unstructured* a, const Unstructured* b);

// Deletion options with a propagation policy and, when given, a grace period.
DeleteOptions Propagation(const std::string& policy, std::optional<std::int64_t> grace_seconds = std::nullopt);
// List options with a label selector.
ListOptions Selector(const std::string& label_selector);

// Deletes a pod at once (grace period 0) with the propagation policy ("Foreground"
// when none is given); the server's error is returned.
base::Error DeletePodWithForce(const base::Context& ctx, const std::string& name, const std::string& ns,
                               std::optional<std::string> propagation = std::nullopt);
// Deletes a pod with the options as they are.
base::Error DeletePodWithOptions(const base::Context& ctx, const std::string& name, const std::string& ns,
                                 const DeleteOptions& opts);

}  // namespace k8sutils
