// Validation jobs of a custom resource: deciding whether to run one, submitting it,
// retrying, resubmitting stuck ones and tidying up.
#include <cstdlib>

#include "common/customresource.h"
#include "env/env.h"
#include "k8sutils/jobs.h"
#include "k8sutils/kubeclient.h"
#include "k8sutils/objects.h"
#include "k8sutils/rest_client.h"
#include "utils/maps.h"
#include "utils/names.h"

namespace common {

namespace {

// Grace period in seconds for deleting stale, forced or stuck validation jobs, and for the delete
// inside RunValidation's call to ClearJobAndAdvise.
constexpr std::int64_t kStaleGraceSeconds = 1;
// Grace period in seconds that CreateNewJob hands to ClearJobAndAdvise when it replaces a Helm
// job.
constexpr std::int64_t kReplaceGraceSeconds = 5;
constexpr std::size_t kMaxNameLength = 63;
// With a 63-character limit and an 11-character suffix, a prefix may keep at most 52 characters.
constexpr std::size_t kSuffixLength = 11;  // "-" and ten random characters

// An unset variable and one set to an empty value both come back as "", so callers can only test
// for emptiness.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Keeps only the object entries of the list's "items" array. A list with no "items", or one that
// is not an array, gives an empty vector rather than an error.
std::vector<k8sutils::Unstructured> Items(const base::Dynamic& list) {
  std::vector<k8sutils::Unstructured> out;
  if (const base::Dynamic* items = k8sutils::FindPath(list, {"items"}); items && items->is_array()) {
    for (const auto& item : *items) {
      if (item.is_object()) out.emplace_back(item);
    }
  }
  return out;
}

}  // namespace

std::string GenerateJobName(const std::string& prefix) {
  // Cutting the whole name would cut the random part, and successive jobs of a long
  // resource name would collide: the prefix gives way instead.
  std::string p = prefix;
  // A 70-character prefix is cut to 52, so the full name stays within 63. A prefix of 52
  // characters or fewer passes through unchanged.
  if (p.size() > kMaxNameLength - kSuffixLength) p = utils::truncateIfExceedSize(p, kMaxNameLength - kSuffixLength);
  return utils::GenerateName(p);
}

// Every validation job name has the form "valid-<kind name>-<random suffix>" and goes through the
// same length cap as other jobs.
std::string CustomResource::GenerateValidationJobName() const { return GenerateJobName("valid-" + GetKindName()); }

// Gives back the job name that RunValidationJob stored in the annotation, or an empty string when
// the annotation is absent.
std::string CustomResource::GetValidationJobName() const {
  auto ann = GetAnnotations();
  auto it = ann.find(std::string(kValidationJobAnnotation));
  return it == ann.end() ? std::string() : it->second;
}

StringMap CustomResource::CurrentLabels() const {
  // If the merge fails, an empty map is used, so a force label would then go unseen.
  return utils::MergeStringMap(Labels, Object.GetLabels()).value_or(StringMap{});
}

bool CustomResource::IsValidationForced() const {
  auto labels = CurrentLabels();
  auto it = labels.find(std::string(kValidateLabel));
  // Only a validate label with an empty value forces a run. The running value, or any other value,
  // does not.
  return it != labels.end() && it->second.empty();
}

base::Error CustomResource::RunValidation(const base::Context& ctx, bool force) {
  // Refreshes first so that the status, labels and annotations read below are the ones currently
  // on the server.
  if (auto err = Refresh(ctx)) return Errorf("cannot run validation: %s", err);
  bool forced = IsValidationForced();
  if (Status) {
    auto auth = Status->GetAuthenticatedCondition();
    // A failed authenticated condition stops validation unless the label forces it. The force
    // argument alone cannot override it.
    if (auth && auth->IsFailed() && !forced) return {};
    auto trusted = Status->GetCondition(std::string(kConditionTrusted));
    // A failed trusted condition stops validation unless either the force argument or the force
    // label is set.
    if (trusted && trusted->IsFailed() && !force && !forced) return {};
  }
  // A run is needed when there is no status yet or when the status reports an error. The branches
  // below may then change this.
  bool need_run = !Status || static_cast<bool>(Status->ToError());
  // When the label forces a run, the current job is moved to the stale list and deleted. *current
  // then comes back empty, and a fresh job starts at attempt 0.
  auto current = GetValidationJobWithCleanup(ctx, forced);
  if (!current) return current.error();
  if (!*current) {
    Log().Debugf("scheduling validation job for %s", LogName());
    return RunValidationJob(ctx, 0);
  }
  const k8sutils::Unstructured& job = **current;
  const std::string status = k8sutils::GetJobStatus(job);
  if (status == k8sutils::kJobFailed) {
    need_run = true;
  } else if (status == k8sutils::kJobSucceeded && !Status) {
    Log().Warnf("validation job for %s appears successful, but no status was populated; forcing revalidation",
                LogName());
    need_run = true;
    forced = true;
  } else if (status == k8sutils::kJobSucceeded && !need_run && !force && !forced) {
    auto changed = CleanupValidationMetadata(ctx);
    if (!changed) return changed.error();
    if (*changed) return Refresh(ctx);
    return {};
  } else if (status != k8sutils::kJobPending || force || forced) {
    auto labels = CurrentLabels();
    if (auto it = labels.find(std::string(kValidateLabel)); it != labels.end() && it->second == kValidateRunning) {
      need_run = false;
    }
  } else {
    auto stuck = GetStuckPodsForJob(ctx, job.GetName(), kStuckPodThreshold);
    if (!stuck) {
      Log().Warnf("failed to check if job '%s' has stuck pods: %s", job.GetName(), stuck.error());
    } else if (!stuck->empty()) {
      Log().Warnf("job '%s' has %d stuck pod(s) and will be resubmitted", job.GetName(), stuck->size());
      // The stuck job goes first, whatever its checksum, so that it does not run
      // beside its successor; the submission's outcome is the caller's to see.
      Log().Infof("Deleting job %s (forced=%t, wait=%t, gracePeriodSeconds=%d, timeout=%s)", job.GetName(), true,
                  false, kStaleGraceSeconds, std::chrono::nanoseconds(0));
      auto err = k8sutils::DeleteJob(ctx, job.GetName(), job.GetNamespace(), "Foreground", kStaleGraceSeconds);
      // A NotFound error counts as already deleted. Any other delete failure ends the call before
      // a new job is submitted.
      if (err && !k8sutils::IsNotFound(err)) return Error(err);
      if (int n = DeleteJobPodsWithForce(ctx, &job); n > 0) {
        Log().Infof("deleted %d pod(s) associated with old job '%s'", n, job.GetName());
      }
      // The stuck job is replaced by a new submission that starts again at attempt 0.
      return RunValidationJob(ctx, 0);
    }
    // A pending job with no stuck pods is left alone. So is one whose pod check failed.
    need_run = false;
  }
  if (!need_run) return {};
  // With the same checksum, RetryJob decides whether to retry and at which attempt. With a
  // different checksum, the old job is deleted and Retry is set.
  JobAdvice advice = ClearJobAndAdvise(ctx, job, CheckSum, forced, false, "Foreground", kStaleGraceSeconds,
                                       std::chrono::nanoseconds(0));
  if (advice.Err) return advice.Err;
  if (advice.Retry) {
    Log().Debugf("retrying validation job for %s (retryCount=%d)", LogName(), advice.Attempt);
    return RunValidationJob(ctx, advice.Attempt);
  }
  // A same-checksum job that RetryJob declined is only warned about once it has reached an attempt
  // above 1.
  if (advice.Attempt > 1) Log().Warnf("cannot retry job '%s' for %s yet", job.GetName(), LogName());
  return {};
}

base::Error CustomResource::RunValidationJob(const base::Context& ctx, std::int64_t attempt) {
  // The name is generated once, so the resource annotation, the JOB_NAME variable and the created
  // job all carry the same value.
  const std::string name = GenerateValidationJobName();
  StringMap job_labels = GetLabels();
  job_labels[std::string(kActionLabel)] = kActionValidate;
  // The job takes the resource's labels plus the validate action, which is what
  // GetValidationJobList selects on. It does not take the validate label.
  job_labels.erase(std::string(kValidateLabel));

  // Only the keys of the bookkeeping change, on the object as last read: the server
  // refuses the write if someone changed it since.
  k8sutils::Unstructured copy = Object;
  auto labels = copy.GetLabels();
  auto annotations = copy.GetAnnotations();
  // Marks the resource as running, records the new job name and drops the validated annotation so
  // that no earlier result remains.
  labels[std::string(kValidateLabel)] = kValidateRunning;
  annotations[std::string(kValidationJobAnnotation)] = name;
  annotations.erase(std::string(kValidatedAnnotation));
  copy.SetLabels(labels);
  copy.SetAnnotations(annotations);
  // The resource is written before the job is created. If this write fails, no job is submitted.
  if (auto err = WriteObject(ctx, copy)) return Error(err);

  base::Dynamic env = base::Dynamic::array();
  for (auto [k, v] : std::initializer_list<std::pair<const char*, std::string>>{
           {"CR_KIND", GetKind()},
           {"CR_NAME", GetName()},
           {"NAMESPACE", GetNamespace()},
           {"ORVIK_CONFIG_MAP_NAME", env::GetKestrumConfigMapName()},
           {"JOB_NAME", name},
           {"RESOURCE_VERSION", GetResourceVersion()}}) {
    env.push_back({{"name", k}, {"value", v}});
  }
  const std::string image = Env("OS_VALIDATE_IMAGE");
  // An unset image or an unparsable command stops the call after the resource has already been
  // marked running.
  if (image.empty()) {
    return Errorf("cannot run validation: %s", base::Errorf("could not find image: %s", "OS_VALIDATE_IMAGE"));
  }
  auto command = env::GetCommandFromEnv("OS_VALID_COMMAND");
  if (!command) return Errorf("cannot run validation: %s", command.error());

  base::Dynamic container = {{"name", "validator"}, {"image", image}, {"command", *command}, {"env", env}};
  k8sutils::Unstructured job =
      k8sutils::CreateJob(name, job_labels, base::Dynamic::array({container}), base::Dynamic::array());
  auto& meta = job.Object()["metadata"];
  meta["namespace"] = GetNamespace();
  // ClearJobAndAdvise later reads the checksum and retry count back from these annotations to
  // decide about a retry.
  meta["annotations"] = {{std::string(kCheckSumAnnotation), CheckSum},
                         {std::string(k8sutils::kRetryCountAnnotation), std::to_string(attempt)}};
  meta["ownerReferences"] = base::Dynamic::array({GenerateOwnership()});
  // Restricts the validator pod to nodes that carry the master node-role label.
  job.Object()["spec"]["template"]["spec"]["nodeSelector"] = {{"node-role.kubernetes.io/master", ""}};
  if (!ClientSet) return base::Error("cannot run validation: clientSet singleton is nil");
  auto created = ClientSet->Jobs(GetNamespace()).Create(ctx, job.Object());
  if (!created) return created.error();
  // Refreshes so that the label and annotation written above are reflected in this object.
  return Refresh(ctx);
}

base::Result<base::Dynamic> CustomResource::GetValidationJobList(const base::Context& ctx) const {
  if (!ClientSet) return base::Error("cannot list validation jobs: clientSet singleton is nil");
  // Selects jobs in the resource's namespace by the validate action, the kind and the name,
  // matching the labels set in RunValidationJob.
  const std::string selector = CreateLabelSelector(
      {{std::string(kActionLabel), std::string(kActionValidate)}, {"kind", GetKind()}, {"name", GetName()}});
  return ClientSet->Jobs(GetNamespace()).List(ctx, k8sutils::Selector(selector));
}

base::Result<ValidationJobs> CustomResource::GetValidationJobs(const base::Context& ctx) const {
  auto list = GetValidationJobList(ctx);
  if (!list) return Errorf("failed to retrieve validation jobs for %s: %s", LogName(), list.error());
  std::vector<k8sutils::Unstructured> jobs = Items(*list);
  ValidationJobs out;
  if (jobs.empty()) return out;
  if (jobs.size() == 1) {
    // A single job counts as current only if it is not being deleted. If it is, the result has
    // neither a current nor a stale job.
    if (jobs[0].GetDeletionTimestamp().empty()) out.Current = jobs[0];
    return out;
  }
  Log().Infof("resolving most recent validation job from %d candidates for %s", jobs.size(), LogName());
  const k8sutils::Unstructured* current = nullptr;
  for (const auto& j : jobs) {
    // OrderJobs starts from a null current and folds the jobs in pairs. Each pair yields the job
    // kept and the job dropped, and every dropped one is collected for deletion.
    auto [cur, stale] = k8sutils::OrderJobs(current, &j);
    if (stale) {
      Log().Infof("marking validation job '%s' as old in favor of '%s' on %s", stale->GetName(),
                  cur ? cur->GetName() : std::string(), LogName());
      out.Stale.push_back(*stale);
    }
    current = cur;
  }
  if (current) out.Current = *current;
  return out;
}

base::Result<std::optional<k8sutils::Unstructured>> CustomResource::GetValidationJobWithCleanup(
    const base::Context& ctx, bool force) {
  auto jobs = GetValidationJobs(ctx);
  if (!jobs) return jobs.error();
  // Force demotes the current job, whatever its state, to the stale list, so the caller then sees
  // no current job.
  if (force && jobs->Current) {
    if (k8sutils::GetJobStatus(*jobs->Current) == k8sutils::kJobPending) {
      Log().Warnf("forcibly deleting pending validation job '%s' for %s", jobs->Current->GetName(), LogName());
    }
    jobs->Stale.push_back(*jobs->Current);
    jobs->Current.reset();
  }
  if (!jobs->Stale.empty()) {
    Log().Infof("deleting %d old validation job(s) for %s", jobs->Stale.size(), LogName());
    // A failed bulk delete returns before any pods are removed and before the pause.
    if (auto err = k8sutils::DeleteJobs(ctx, jobs->Stale, "Foreground", kStaleGraceSeconds)) {
      return Errorf("failed to cleanup old validation jobs: %s", err);
    }
    for (const auto& j : jobs->Stale) {
      if (int n = DeleteJobPodsWithForce(ctx, &j); n > 0) {
        Log().Infof("deleted %d pod(s) associated with old job '%s'", n, j.GetName());
      }
    }
    // The pause runs only after deletions. It can end early with the context's error.
    if (auto err = base::Sleep(ctx, kStaleJobPause)) return err;
  }
  return jobs->Current;
}

// Returns how many pods were deleted. A null job, or a pod list that could not be retrieved, gives
// 0. Pods already gone are not counted and are not warned about.
int CustomResource::DeleteJobPodsWithForce(const base::Context& ctx, const k8sutils::Unstructured* job) {
  if (!job) return 0;
  auto pods = GetJobPods(ctx, job->GetName(), job->GetNamespace());
  if (!pods) {
    Log().Warnf("failed to retrieve list of pods associated with job '%s': %s", job->GetName(), pods.error());
    return 0;
  }
  int count = 0;
  for (const auto& pod : *pods) {
    const std::string what = base::Sprintf("pod '%s' associated with job '%s'", pod.GetName(), job->GetName());
    auto err = k8sutils::DeletePodWithForce(ctx, pod.GetName(), pod.GetNamespace().empty() ? job->GetNamespace()
                                                                                          : pod.GetNamespace(),
                                            "Background");
    if (!err) {
      Log().Debugf("successfully deleted %s", what);
      ++count;
    } else if (!k8sutils::IsNotFound(err)) {
      Log().Warnf("failed to delete %s: %s", what, err);
    }
  }
  return count;
}

JobAdvice CustomResource::ClearJobAndAdvise(const base::Context& ctx, const k8sutils::Unstructured& job,
                                            const std::string& checksum, bool force, bool wait,
                                            const std::string& propagation, std::int64_t grace_seconds,
                                            std::chrono::nanoseconds timeout) {
  JobAdvice advice;
  // Only a job whose recorded checksum matches can be retried in place. In that case the attempt
  // from RetryJob is always reported, even when no retry follows.
  if (GetCheckSumFromJob(job) == checksum) {
    auto [retry, attempt] = k8sutils::RetryJob(&job, force);
    advice.Attempt = attempt;
    if (!retry) return advice;
  }
  Log().Infof("Deleting job %s (forced=%t, wait=%t, gracePeriodSeconds=%d, timeout=%s)", job.GetName(), force, wait,
              grace_seconds, timeout);
  // When wait is set, the delete blocks for up to the timeout. Otherwise it returns once the
  // request is accepted.
  base::Error err = wait ? k8sutils::DeleteJobAndWait(ctx, job.GetName(), job.GetNamespace(), timeout, propagation,
                                                      grace_seconds)
                         : k8sutils::DeleteJob(ctx, job.GetName(), job.GetNamespace(), propagation, grace_seconds);
  // A delete failure, NotFound included, is returned with Retry left unset.
  if (err) {
    advice.Err = err;
    return advice;
  }
  if (int n = DeleteJobPodsWithForce(ctx, &job); n > 0) {
    Log().Infof("deleted %d pod(s) associated with old job '%s'", n, job.GetName());
  }
  // Retry means the old job is gone and the caller should submit a replacement.
  advice.Retry = true;
  return advice;
}

JobAdvice CustomResource::CreateNewJob(const base::Context& ctx, const k8sutils::Unstructured& job,
                                       const std::string& checksum, bool force) {
  // Replaces Helm jobs with a 5-second grace period, without waiting, using foreground
  // propagation.
  return ClearJobAndAdvise(ctx, job, checksum, force, false, "Foreground", kReplaceGraceSeconds,
                           std::chrono::nanoseconds(0));
}

base::Result<std::vector<k8sutils::Unstructured>> CustomResource::GetJobPods(const base::Context& ctx,
                                                                             const std::string& job_name,
                                                                             const std::string& ns) const {
  if (!ClientSet) return base::Error("cannot list pods: clientSet singleton is nil");
  // Pods are found through the job-name label that equals the job's name.
  auto list = ClientSet->Pods(ns).List(ctx, k8sutils::Selector("job-name=" + job_name));
  if (!list) return list.error();
  return Items(*list);
}

base::Result<std::vector<k8sutils::Unstructured>> CustomResource::GetStuckPodsForJob(
    const base::Context& ctx, const std::string& job_name, std::chrono::nanoseconds threshold) const {
  auto pods = GetJobPods(ctx, job_name, GetNamespace());
  if (!pods) return pods.error();
  std::vector<k8sutils::Unstructured> stuck;
  const base::SystemTime now = base::Now();
  for (const auto& pod : *pods) {
    // The pod's start is taken from status.startTime, else from its creation time, else from now.
    // Starting from now gives an elapsed time of zero.
    base::SystemTime start = k8sutils::ParseTime(k8sutils::TextAt(pod.Object(), {"status", "startTime"}))
                                 .value_or(k8sutils::ParseTime(pod.GetCreationTimestamp()).value_or(now));
    bool any = false;
    const base::Dynamic* statuses = k8sutils::FindPath(pod.Object(), {"status", "containerStatuses"});
    // Pods with no container statuses cannot be judged and are never reported.
    if (!statuses || !statuses->is_array()) continue;
    for (const auto& cs : *statuses) {
      if (k8sutils::TextAt(cs, {"state", "waiting", "reason"}) != "ContainerCreating") continue;
      // A container that restarted is measured from its last termination. For example, one that
      // finished 10 minutes ago against a 5-minute threshold counts as stuck.
      base::SystemTime ref = start;
      if (auto t = k8sutils::ParseTime(k8sutils::TextAt(cs, {"lastState", "terminated", "finishedAt"}))) {
        ref = *t;
      } else if (auto s = k8sutils::ParseTime(k8sutils::TextAt(cs, {"lastState", "terminated", "startedAt"}))) {
        ref = *s;
      }
      const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - ref);
      // A reference time in the future gives a negative elapsed time, which always stays below a
      // positive threshold.
      if (elapsed < threshold) continue;
      Log().WithField("job", job_name).Warnf("container '%s' in pod '%s' has been stuck for %s",
                                              k8sutils::TextAt(cs, {"name"}), pod.GetName(),
                                              std::chrono::duration_cast<std::chrono::seconds>(elapsed));
      any = true;
    }
    // A pod is reported once, even when several of its containers are stuck.
    if (any) stuck.push_back(pod);
  }
  return stuck;
}

base::Result<bool> CustomResource::CleanupValidationMetadata(const base::Context& ctx) {
  // The object as last read, not the labels of construction: a label changed since
  // must survive the write.
  k8sutils::Unstructured copy = Object;
  auto labels = copy.GetLabels();
  auto annotations = copy.GetAnnotations();
  std::vector<std::string> notes;
  // The label is removed only while it still says running, so a force label survives. The job
  // annotation is removed whatever its value.
  if (auto it = labels.find(std::string(kValidateLabel)); it != labels.end() && it->second == kValidateRunning) {
    labels.erase(it);
    notes.push_back(base::Sprintf("'%s' label", kValidateLabel));
  }
  if (annotations.erase(std::string(kValidationJobAnnotation)) > 0) {
    notes.push_back(base::Sprintf("'%s' annotation", kValidationJobAnnotation));
  }
  // Nothing to remove means no write, and false is returned.
  if (notes.empty()) return false;
  std::string what = notes[0];
  // Builds a phrase such as "'<label>' label and '<annotation>' annotation" for the log messages.
  if (notes.size() > 1) what += " and " + notes[1];
  copy.SetLabels(labels);
  copy.SetAnnotations(annotations);
  if (auto err = WriteObject(ctx, copy)) {
    Log().Warnf("failed to remove stale %s from %s: %s", what, LogName(), err);
    return err;
  }
  Log().Debugf("removed stale %s from %s", what, LogName());
  return true;
}

// Logs each pod's output with trailing line breaks stripped. The first pod whose logs cannot be
// read ends the loop with that error.
base::Error CustomResource::GetLogs(const base::Context& ctx, const k8sutils::Unstructured& job) const {
  auto pods = GetJobPods(ctx, job.GetName(), job.GetNamespace());
  if (!pods) return pods.error();
  for (const auto& pod : *pods) {
    auto text = ClientSet->Pods(job.GetNamespace()).GetLogs(ctx, pod.GetName());
    if (!text) return text.error();
    std::string s = std::move(*text);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    Log().Info(s);
  }
  return {};
}

base::Error CustomResource::SetValidateStatus(const base::Context& ctx, const std::string& value) {
  // Unlike the other writers here, this one changes the held Object itself before sending it.
  k8sutils::UpdateAnnotations(Object, {{std::string(kValidatedAnnotation), value}});
  return WriteObject(ctx, Object);
}

base::Result<std::int64_t> CustomResource::GetNumError() const {
  auto status = GetStatus();
  if (!status) return status.error();
  auto it = status->find("numError");
  if (it == status->end()) return base::Errorf("no numError in status, %+v", *status);
  // An integer is returned as it is. A float is truncated toward zero, so 2.7 becomes 2. Any other
  // type, or a missing key, is an error.
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_float()) return static_cast<std::int64_t>(it->get<double>());
  return base::Errorf("numError in status is a %T, not a number", *it);
}

base::Result<bool> CustomResource::IsValidated() const {
  auto n = GetNumError();
  if (!n) {
    // A NotFound while reading the status means not validated rather than an error. Exactly zero
    // errors means validated.
    if (k8sutils::IsNotFound(n.error())) return false;
    return n.error();
  }
  return *n == 0;
}

}  // namespace common
