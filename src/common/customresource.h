// CustomResource: one of the lifecycle manager's custom resources as the API server
// returns it, with what the library needs to act on it: a resource client bound to
// its namespace, the typed client set, the checksum of its spec, its labels, its
// definition and its status. On top of it: loading and reloading, identity and
// logging, checksums and change detection, the processed spec, the configuration
// secret with its version history, finalizers and ownership, neighbouring objects,
// validation jobs (RunValidation) and Helm jobs.
//
//   auto cr = common::GetCustomResource(ctx, "main", "orvik", group, "v1alpha1", "Neutron");
//   if (!cr) return cr.error();
//   auto changed = (*cr)->UpdateConfiguration(ctx, /*force=*/false);
//   if (auto err = (*cr)->RunValidation(ctx, /*force=*/false)) ...
//
// A wrapper belongs to one thread at a time. Every call that talks to the server
// takes the caller's context first.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/dynamic.h"
#include "base/error.h"
#include "base/format.h"
#include "base/log.h"
#include "common/status.h"
#include "k8sutils/clients.h"
#include "k8sutils/crdutils.h"
#include "k8sutils/unstructured.h"

namespace common {

using StringMap = std::map<std::string, std::string>;

// Names of the bookkeeping on resources and jobs.
inline constexpr std::string_view kCheckSumAnnotation = "MD5ChkSum";
inline constexpr std::string_view kValidateLabel = "validate";
inline constexpr std::string_view kValidateRunning = "RUNNING";
inline constexpr std::string_view kValidationJobAnnotation = "validation-job";
inline constexpr std::string_view kValidatedAnnotation = "Validated";
inline constexpr std::string_view kActionLabel = "action";
inline constexpr std::string_view kActionValidate = "validate";

// Validation job constants.
inline constexpr std::chrono::seconds kStuckPodThreshold{120};
inline constexpr std::chrono::seconds kStaleJobPause{2};

class CustomResource;
using CustomResourcePtr = std::shared_ptr<CustomResource>;

// (latest, newer): the resource as the server has it now, and whether its resource
// version is numerically above that of the snapshot it was loaded for.
struct LatestCustomResource {
  CustomResourcePtr Latest;
  bool Newer = false;
};

// The outcome of ClearJobAndAdvise: whether a new job is to be submitted, with
// which attempt number, and the failure of the deletion, if any.
struct JobAdvice {
  bool Retry = false;
  std::int64_t Attempt = 0;
  base::Error Err;
};

// (current, stale) validation jobs of a resource.
struct ValidationJobs {
  std::optional<k8sutils::Unstructured> Current;
  std::vector<k8sutils::Unstructured> Stale;
};

// A Helm job check: a status ("", "Pending", "Succeeded", "Failed", "Error") and
// the attempt number for the next job.
struct HelmJobStatus {
  std::string Status;
  std::int64_t Attempt = 0;
  base::Error Err;
};

class CustomResource : public k8sutils::ResourceVersioner {
 public:
  static constexpr std::string_view kTypeName = "common.CustomResource";

  // The resource as last loaded (embedded: the accessors below forward to it).
  k8sutils::Unstructured Object;
  std::optional<k8sutils::ResourceClient> ResourceClient;
  std::shared_ptr<k8sutils::Clientset> ClientSet;
  // Checksum of the spec at the last UpdateCheckSum; empty without a spec.
  std::string CheckSum;
  // The object's labels merged with those given at construction.
  StringMap Labels;
  std::shared_ptr<k8sutils::CRDObj> CRD;
  // The status read at construction; none when the object had none or an unreadable one.
  std::optional<common::Status> Status;

  // ---- forwarded to the object ----
  std::string GetName() const { return Object.GetName(); }
  std::string GetNamespace() const { return Object.GetNamespace(); }
  std::string GetKind() const { return Object.GetKind(); }
  std::string GetAPIVersion() const { return Object.GetAPIVersion(); }
  std::string GetUID() const { return Object.GetUID(); }
  std::string GetResourceVersion() const override { return Object.GetResourceVersion(); }
  k8sutils::GroupVersionKind GetGroupVersionKind() const { return Object.GetGroupVersionKind(); }
  StringMap GetAnnotations() const { return Object.GetAnnotations(); }
  const base::Dynamic& UnstructuredContent() const { return Object.Object(); }

  // ---- identity and logging ----
  std::string GetObjectID() const { return GetUID(); }
  std::string GetKindName() const;
  // FormatName of kind + "-" + name.
  std::string GetCompositeKey() const;
  // "Kind 'name' (namespace='ns')".
  std::string LogName() const;
  // The entry with "kind", "name" and "namespace" of the first use.
  const base::log::Entry& Log() const;
  // Logs a failure at error level and returns it unchanged; none stays none.
  base::Error Error(const base::Error& err) const;
  // Formats an error; empty text gives none (and logs nothing).
  template <class... A>
  base::Error Errorf(std::string_view format, const A&... args) const {
    return Error(EmptyIsNone(base::Errorf(format, args...)));
  }
  // Labels plus the identity labels "object-id", "kind", "group", "version", "name".
  StringMap GetLabels() const;

  // ---- status, checksums, configuration ----
  base::Result<base::Dynamic> GetStatus() const;
  std::pair<std::string, base::Error> GetState() const;
  base::Error GetErrorFromStatus();
  const std::string& GetCheckSum() const { return CheckSum; }
  base::Error UpdateCheckSum();
  // No "MD5ChkSum" annotation, or one that differs from CheckSum.
  bool Changed() const;
  base::Result<std::uint64_t> GetResourceVersionUint() const;
  // Stores processed's spec as the status's "processedSpec" unless it is there already.
  base::Error UpdateProcessedSpec(const base::Context& ctx, const k8sutils::Unstructured& processed);
  // The Secret, or none when it does not exist.
  base::Result<std::optional<k8sutils::Unstructured>> GetSecret(const base::Context& ctx, const std::string& ns,
                                                                const std::string& name) const;
  // The configuration secret (named GetKindName()), or none.
  base::Result<std::optional<k8sutils::Unstructured>> GetConfigureFile(const base::Context& ctx) const;
  base::Result<std::string> GetCheckSumFromConfigFile(const base::Context& ctx) const;
  // Keeps the configuration secret in step with the spec; true when the spec changed
  // since the last write (and on the first write).
  base::Result<bool> UpdateConfiguration(const base::Context& ctx, bool force);
  // Adds one version entry to the secret (in memory; the caller writes it).
  base::Error Version(k8sutils::Unstructured& secret) const;

  // ---- lifecycle and neighbours ----
  base::Error AddFinalizer(const base::Context& ctx, const std::string& name) const;
  base::Error RemoveFinalizer(const base::Context& ctx, const std::string& name) const;
  bool IsDeleting() const { return !Object.GetDeletionTimestamp().empty(); }
  // An owner reference to this resource (controller, blocking owner deletion).
  base::Dynamic GenerateOwnership() const;
  base::Error DeleteCustomResource(const base::Context& ctx, const std::string& ns,
                                   const k8sutils::GroupVersionKind& gvk, const std::string& name) const;
  base::Result<bool> ConfigMapExists(const base::Context& ctx, const std::string& name) const;
  base::Error DeleteConfigMap(const base::Context& ctx, const std::string& name) const;
  base::Result<std::optional<k8sutils::Unstructured>> GetJob(const base::Context& ctx, const std::string& ns,
                                                             const std::string& name) const;
  base::Error DeleteJob(const base::Context& ctx, const std::string& ns, const std::string& name) const;
  base::Error UpdateJob(const base::Context& ctx, const std::string& ns, const k8sutils::Unstructured& job) const;
  static std::string GetCheckSumFromJob(const k8sutils::Unstructured& job);
  static std::string GetCheckSumFromCronJob(const k8sutils::Unstructured& cron_job);

  // Replaces the held object by the server's current one, read with the wrapper's
  // own resource client (nothing else changes, nothing else is fetched).
  base::Error Refresh(const base::Context& ctx);

  // ---- validation jobs ----
  // Decides from the status, the bookkeeping and the existing jobs whether to
  // submit a validation job, and does so.
  base::Error RunValidation(const base::Context& ctx, bool force);
  base::Result<base::Dynamic> GetValidationJobList(const base::Context& ctx) const;
  base::Result<ValidationJobs> GetValidationJobs(const base::Context& ctx) const;
  base::Result<std::vector<k8sutils::Unstructured>> GetStuckPodsForJob(const base::Context& ctx,
                                                                       const std::string& job_name,
                                                                       std::chrono::nanoseconds threshold) const;
  base::Result<std::vector<k8sutils::Unstructured>> GetJobPods(const base::Context& ctx, const std::string& job_name,
                                                               const std::string& ns) const;
  // Writes the logs of the job's pods to the log.
  base::Error GetLogs(const base::Context& ctx, const k8sutils::Unstructured& job) const;
  // Deletes the job when it was made for another checksum or RetryJob says so.
  JobAdvice ClearJobAndAdvise(const base::Context& ctx, const k8sutils::Unstructured& job,
                                            const std::string& checksum, bool force, bool wait,
                                            const std::string& propagation, std::int64_t grace_seconds,
                                            std::chrono::nanoseconds timeout);
  JobAdvice CreateNewJob(const base::Context& ctx, const k8sutils::Unstructured& job,
                                       const std::string& checksum, bool force);
  base::Error SetValidateStatus(const base::Context& ctx, const std::string& value);
  base::Result<bool> IsValidated() const;
  base::Result<std::int64_t> GetNumError() const;
  std::string GenerateValidationJobName() const;
  std::string GetValidationJobName() const;

  // ---- Helm jobs ----
  base::Error UpdateHelmChartSecret(const base::Context& ctx, const std::string& service, const std::string& values);
  // Submits a Helm update job for the service: ("Pending", none), or ("Pending",
  // "failed to create helm update job: %v").
  std::pair<std::string, base::Error> RunHelmUpdateJob(const base::Context& ctx, std::int64_t attempt,
                                                       const std::string& service, const std::string& checksum);
  base::Error RunHelmDeleteJob(const base::Context& ctx, const std::string& service);
  // Keeps the newest of the service's Helm jobs and judges it: "" when a new update
  // job is due (with its attempt number), else the job's status; "Error" with Err.
  HelmJobStatus CheckHelmJobStatus(const base::Context& ctx, bool force, const std::string& service,
                                                 const std::string& checksum);
  base::Result<std::vector<k8sutils::Unstructured>> GetHelmJobList(const base::Context& ctx,
                                                                   const std::string& service) const;
  base::Error DeleteHelmJob(const base::Context& ctx, const std::string& name) const;
  std::pair<std::string, base::Error> RunFluentDHelmUpdateJob(const base::Context& ctx, std::int64_t attempt,
                                                              const std::string& service, const std::string& values);
  base::Error RunFluentDHelmDeleteJob(const base::Context& ctx, const std::string& service);
  HelmJobStatus CheckFluentDHelmJobStatus(const base::Context& ctx, bool force,
                                                        const std::string& service);
  base::Result<std::string> GetCheckSumFromHelmSecret(const base::Context& ctx) const;
  std::string GetHelmSecretName() const;
  std::string GetHelmChart() const;
  // GetLabels plus "ServiceName" and "ServiceKind".
  StringMap GetHelmLabels(const std::string& service) const;
  // The labels that select a service's Helm jobs: the resource's identity labels
  // and the two service labels, none of which changes over the resource's life.
  StringMap GetHelmSelectorLabels(const std::string& service) const;
  std::string GetSecretName() const { return GetKindName(); }
  std::string GetHelmUpdateScriptConfigMapName() const;
  std::string GetHelmUpdateScriptMountDir() const;
  std::string GetOSHelmUpdateDockerImage() const;
  std::vector<std::string> GetOSHelmUpdateCommand() const;
  std::string GetHelmDeleteScriptConfigMapName() const;
  std::string GetHelmDeleteScriptMountDir() const;
  std::string GetOSHelmDeleteDockerImage() const;
  std::vector<std::string> GetOSHelmDeleteCommand() const;

 private:
  friend base::Result<CustomResourcePtr> NewCustomResource(const base::Context&, const k8sutils::Unstructured*,
                                                           const StringMap&);
  static base::Error EmptyIsNone(base::Error err) { return err.message().empty() ? base::Error() : err; }
  // The wrapper's resource client, resolved (once) when the wrapper was built without one.
  base::Result<k8sutils::ResourceClient*> OwnClient(const base::Context& ctx);
  // Writes obj with the wrapper's resource client and holds what the server stored.
  base::Error WriteObject(const base::Context& ctx, const k8sutils::Unstructured& obj);

  base::Error RunValidationJob(const base::Context& ctx, std::int64_t attempt);
  base::Result<std::optional<k8sutils::Unstructured>> GetValidationJobWithCleanup(const base::Context& ctx,
                                                                                  bool force);
  int DeleteJobPodsWithForce(const base::Context& ctx, const k8sutils::Unstructured* job);
  base::Result<bool> CleanupValidationMetadata(const base::Context& ctx);
  bool IsValidationForced() const;
  // The labels as the resource has them now, over those of construction.
  StringMap CurrentLabels() const;

  mutable std::optional<base::log::Entry> logger_;
};

// Wraps obj. Errors: "cannot create a new %T from a nil %T", "cannot create %T:
// clientSet singleton (type %T) is nil", and those of resolving the resource client,
// the checksum and the definition. An unreadable status is no error.
base::Result<CustomResourcePtr> NewCustomResource(const base::Context& ctx, const k8sutils::Unstructured* obj,
                                                  const StringMap& extra_labels);
// Loads and wraps a resource.
base::Result<CustomResourcePtr> GetCustomResource(const base::Context& ctx, const std::string& name,
                                                  const std::string& ns, const std::string& group,
                                                  const std::string& version, const std::string& kind);
// Reloads the resource a snapshot or a wrapper stands for.
base::Result<LatestCustomResource> GetLatestCustomResource(const base::Context& ctx, const k8sutils::Unstructured* obj);
base::Result<LatestCustomResource> GetLatestCustomResource(const base::Context& ctx, const CustomResource* cr);
// Errors: "cannot perform %T kind assertion: %s", "cannot perform assertion kind %s on
// a nil %T", "expceted %T as kind %s, not %s".
base::Error AssertCRKind(const CustomResource* cr, const std::string& kind);
// A job name from prefix: the prefix (shortened to leave room), "-" and ten random
// characters, lower case, at most 63 characters; the random part is always whole.
std::string GenerateJobName(const std::string& prefix);

// "k=v,k2=v2" (in key order).
std::string CreateLabelSelector(const StringMap& labels);

}  // namespace common
