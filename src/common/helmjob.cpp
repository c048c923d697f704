// Helm jobs of a custom resource: the chart values secret, the update and delete
// jobs of a service, and the check that decides whether a new update job is due.
#include <cstdlib>

#include "common/customresource.h"
#include "env/env.h"
#include "k8sutils/jobs.h"
#include "k8sutils/rest_client.h"
#include "utils/fernet.h"
#include "utils/names.h"

namespace common {

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A command that cannot be parsed becomes an empty list, and Container then omits the command
// field.
std::vector<std::string> Command(const char* name) {
  auto words = env::GetCommandFromEnv(name);
  return words ? *words : std::vector<std::string>{};
}

// A missing or non-string config value gives an empty repository.
std::string HelmRepo() {
  auto v = env::ConfigMap::Instance().Get("HELM_REPO");
  return v.is_string() ? v.get<std::string>() : std::string();
}

std::int64_t HelmTimeout() {
  auto v = env::ConfigMap::Instance().Get("HELM_TIMEOUT_IN_SEC");
  // A missing or non-integer value gives -1. That value is passed to the job's environment as "-1"
  // and stops a deadline from being set.
  return v.is_number_integer() ? v.get<std::int64_t>() : -1;
}

base::Dynamic Mount(const std::string& name, const std::string& path) {
  // Script and value mounts are always read-only.
  return {{"name", name}, {"readOnly", true}, {"mountPath", path}};
}

}  // namespace

// The chart comes from the "helmChart" label on the definition. With no definition, or no such
// label, the chart is empty.
std::string CustomResource::GetHelmChart() const {
  if (!CRD) return {};
  auto labels = CRD->Definition().GetLabels();
  auto it = labels.find("helmChart");
  return it == labels.end() ? std::string() : it->second;
}

std::string CustomResource::GetHelmSecretName() const {
  // The secret is named per chart and per resource, so all services of one resource share it.
  return utils::FormatName("helm-" + GetHelmChart() + "-" + GetName());
}

StringMap CustomResource::GetHelmLabels(const std::string& service) const {
  StringMap labels = GetLabels();
  // Adds the service name and the chart as labels, on top of the resource's own labels.
  labels["ServiceName"] = service;
  labels["ServiceKind"] = GetHelmChart();
  return labels;
}

StringMap CustomResource::GetHelmSelectorLabels(const std::string& service) const {
  // Labels users add later must not hide a running job and start a second Helm run
  // on the same release: select by what identifies the resource and the service.
  StringMap all = GetHelmLabels(service);
  StringMap out;
  for (const char* key : {"object-id", "kind", "group", "version", "name", "ServiceName", "ServiceKind"}) {
    // A key missing from the labels becomes an empty value here, because operator[] inserts it.
    out[key] = all[key];
  }
  return out;
}

// The script config maps, mount directories, images and commands all come from environment
// variables. Each is empty when its variable is unset.
std::string CustomResource::GetHelmUpdateScriptConfigMapName() const { return Env("OS_HELM_UPDATE_CM"); }
std::string CustomResource::GetHelmUpdateScriptMountDir() const { return Env("OS_HELM_UPDATE_MOUNT_DIR"); }
std::string CustomResource::GetOSHelmUpdateDockerImage() const { return Env("OS_HELM_UPDATE_IMAGE"); }
std::vector<std::string> CustomResource::GetOSHelmUpdateCommand() const { return Command("OS_HELM_UPDATE_COMMAND"); }
std::string CustomResource::GetHelmDeleteScriptConfigMapName() const { return Env("OS_HELM_DELETE_CM"); }
std::string CustomResource::GetHelmDeleteScriptMountDir() const { return Env("OS_HELM_DELETE_MOUNT_DIR"); }
std::string CustomResource::GetOSHelmDeleteDockerImage() const { return Env("OS_HELM_DELETE_IMAGE"); }
std::vector<std::string> CustomResource::GetOSHelmDeleteCommand() const { return Command("OS_HELM_DELETE_COMMAND"); }

base::Error CustomResource::UpdateHelmChartSecret(const base::Context& ctx, const std::string& service,
                                                  const std::string& values) {
  const std::string name = GetHelmSecretName();
  auto found = GetSecret(ctx, GetNamespace(), name);
  if (!found) return found.error();
  std::string sum;
  // If the checksum cannot be computed, the empty string is used. An existing secret with an empty
  // checksum is then left unchanged.
  if (auto s = utils::GenerateCheckSum(values)) {
    sum = *s;
  } else {
    Log().Warnf("failed to calculate checksum: %v", s.error());
  }
  if (!ClientSet) return base::Error("cannot write the helm values: clientSet singleton is nil");
  auto secrets = ClientSet->Secrets(GetNamespace());
  if (*found) {
    k8sutils::Unstructured& secret = **found;
    auto ann = secret.GetAnnotations();
    auto it = ann.find(std::string(kCheckSumAnnotation));
    // An existing secret is rewritten only if it carries a checksum annotation that differs from
    // the new one. Without the annotation it is left as it is.
    if (it == ann.end() || it->second == sum) return {};
    ann[std::string(kCheckSumAnnotation)] = sum;
    secret.SetAnnotations(ann);
    auto& data = secret.Object()["data"];
    // The values go under the "spec" key, base64-encoded as a secret's data field requires.
    if (!data.is_object()) data = base::Dynamic::object();
    data["spec"] = utils::base64::StdEncode(values);
    // The owner references are reset on every update, along with the values and the checksum.
    secret.Object()["metadata"]["ownerReferences"] = base::Dynamic::array({GenerateOwnership()});
    auto updated = secrets.Update(ctx, secret.Object());
    return updated ? base::Error() : updated.error();
  }
  // A new secret also gets the service's Helm labels, which an update of an existing secret never
  // changes.
  base::Dynamic secret = {
      {"apiVersion", "v1"},
      {"kind", "Secret"},
      {"metadata",
       {{"name", name},
        {"namespace", GetNamespace()},
        {"labels", GetHelmLabels(service)},
        {"annotations", {{std::string(kCheckSumAnnotation), sum}}},
        {"ownerReferences", base::Dynamic::array({GenerateOwnership()})}}},
      {"data", {{"spec", utils::base64::StdEncode(values)}}},
  };
  auto created = secrets.Create(ctx, secret);
  return created ? base::Error() : created.error();
}

namespace {

// VALUES_PATH points to the file that the secret's "spec" key becomes inside the service's volume
// mounted at /etc/<service>.
base::Dynamic HelmEnv(const CustomResource& cr, const std::string& chart, const std::string& service) {
  base::Dynamic env = base::Dynamic::array();
  for (auto [k, v] : std::initializer_list<std::pair<const char*, std::string>>{
           {"HELM_REPO", HelmRepo()},
           {"HELM_TIMEOUT_IN_SEC", std::to_string(HelmTimeout())},
           {"CHART_NAME", chart},
           {"SERVICE_NAME", service},
           {"NAMESPACE", cr.GetNamespace()},
           {"VALUES_PATH", "/etc/" + service + "/spec"}}) {
    env.push_back({{"name", k}, {"value", v}});
  }
  return env;
}

base::Dynamic Container(const CustomResource& cr, const std::string& service, const std::string& image,
                        const std::vector<std::string>& command, const base::Dynamic& mounts) {
  // The container is named after the resource and the service, formatted by FormatName.
  base::Dynamic c = {{"name", utils::FormatName(cr.GetName() + "-" + service)}, {"image", image}};
  if (!command.empty()) c["command"] = command;
  if (!mounts.empty()) c["volumeMounts"] = mounts;
  c["env"] = HelmEnv(cr, cr.GetHelmChart(), service);
  return c;
}

// Mounts the script config map `cm` at `dir` when it exists. A failed lookup is
// logged with `missing` (a format with one %v) and the job goes without the script.
void MountScript(const base::Context& ctx, const CustomResource& cr, const std::string& cm, const std::string& dir,
                 std::string_view missing, base::Dynamic& mounts, base::Dynamic& volumes) {
  if (auto exists = cr.ConfigMapExists(ctx, cm); !exists) {
    cr.Errorf(missing, exists.error()).Ignore();
  } else if (*exists) {
    mounts.push_back(Mount(cm, dir));
    volumes.push_back({{"name", cm}, {"configMap", {{"name", cm}}}});
  }
}

}  // namespace

// The returned status is always pending, even on failure, so callers must check the error.
std::pair<std::string, base::Error> CustomResource::RunHelmUpdateJob(const base::Context& ctx, std::int64_t attempt,
                                                                     const std::string& service,
                                                                     const std::string& checksum) {
  const std::string pending(k8sutils::kJobPending);
  // Mounts the values secret at /etc/<service>, where HelmEnv's VALUES_PATH expects the spec file.
  base::Dynamic mounts = base::Dynamic::array({Mount(service, "/etc/" + service)});
  base::Dynamic volumes = base::Dynamic::array({{{"name", service}, {"secret", {{"secretName", GetHelmSecretName()}}}}});
  MountScript(ctx, *this, GetHelmUpdateScriptConfigMapName(), GetHelmUpdateScriptMountDir(),
              "failed to find helm update script: %v", mounts, volumes);
  base::Dynamic container = Container(*this, service, GetOSHelmUpdateDockerImage(), GetOSHelmUpdateCommand(), mounts);
  k8sutils::Unstructured job = k8sutils::CreateJob(GenerateJobName("helm-" + GetHelmChart() + "-" + service),
                                                   GetHelmLabels(service), base::Dynamic::array({container}), volumes);
  // A real API server refuses a deadline that is not positive: without a time-out
  // the job runs without one.
  if (const std::int64_t timeout = HelmTimeout(); timeout > 0) job.Object()["spec"]["activeDeadlineSeconds"] = timeout;
  auto& meta = job.Object()["metadata"];
  meta["namespace"] = GetNamespace();
  // The checksum and attempt are recorded so that CheckHelmJobStatus and ClearJobAndAdvise can
  // decide later about replacing or retrying.
  meta["annotations"] = {{std::string(kCheckSumAnnotation), checksum},
                         {std::string(k8sutils::kRetryCountAnnotation), std::to_string(attempt)}};
  // The job copies the resource's own owner references rather than pointing at the resource. It
  // gets them only if the resource has any.
  if (const auto& owners = Object.Object()["metadata"].value("ownerReferences", base::Dynamic());
      owners.is_array() && !owners.empty()) {
    meta["ownerReferences"] = owners;
  }
  if (!ClientSet) return {pending, base::Error("cannot create helm update job: clientSet singleton is nil")};
  auto created = ClientSet->Jobs(GetNamespace()).Create(ctx, job.Object());
  if (!created) return {pending, Errorf("failed to create helm update job: %v", created.error())};
  return {pending, base::Error()};
}

// The delete job mounts only the optional script. It has no values secret, no checksum or retry
// annotations and no owner references.
base::Error CustomResource::RunHelmDeleteJob(const base::Context& ctx, const std::string& service) {
  base::Dynamic mounts = base::Dynamic::array();
  base::Dynamic volumes = base::Dynamic::array();
  MountScript(ctx, *this, GetHelmDeleteScriptConfigMapName(), GetHelmDeleteScriptMountDir(),
              "failed to find helm delete script: %v", mounts, volumes);
  base::Dynamic container = Container(*this, service, GetOSHelmDeleteDockerImage(), GetOSHelmDeleteCommand(), mounts);
  k8sutils::Unstructured job =
      k8sutils::CreateJob(GenerateJobName("helm-delete-" + GetHelmChart() + "-" + service), GetHelmLabels(service),
                          base::Dynamic::array({container}), volumes);
  job.Object()["metadata"]["namespace"] = GetNamespace();
  if (!ClientSet) return base::Error("cannot create helm delete job: clientSet singleton is nil");
  auto created = ClientSet->Jobs(GetNamespace()).Create(ctx, job.Object());
  return created ? base::Error() : created.error();
}

base::Result<std::vector<k8sutils::Unstructured>> CustomResource::GetHelmJobList(const base::Context& ctx,
                                                                                 const std::string& service) const {
  if (!ClientSet) return base::Error("cannot list helm jobs: clientSet singleton is nil");
  // Jobs are matched by the stable selector labels only, so labels added by users do not hide an
  // existing job.
  auto list = ClientSet->Jobs(GetNamespace()).List(ctx, k8sutils::Selector(CreateLabelSelector(GetHelmSelectorLabels(service))));
  if (!list) return list.error();
  std::vector<k8sutils::Unstructured> out;
  for (const auto& item : (*list)["items"]) {
    if (item.is_object()) out.emplace_back(item);
  }
  return out;
}

base::Error CustomResource::DeleteHelmJob(const base::Context& ctx, const std::string& name) const {
  if (!ClientSet) return base::Error("cannot delete helm job: clientSet singleton is nil");
  // Foreground propagation deletes the job together with the pods it owns.
  return ClientSet->Jobs(GetNamespace()).Delete(ctx, name, k8sutils::Propagation("Foreground"));
}

HelmJobStatus CustomResource::CheckHelmJobStatus(const base::Context& ctx, bool force, const std::string& service,
                                                 const std::string& checksum) {
  auto jobs = GetHelmJobList(ctx, service);
  if (!jobs) return {"Error", 0, jobs.error()};
  // An empty status with no error means no Helm job exists yet for this service.
  if (jobs->empty()) return {"", 0, base::Error()};
  std::size_t current = 0;
  auto created = [&](std::size_t i) {
    return k8sutils::ParseTime((*jobs)[i].GetCreationTimestamp()).value_or(base::SystemTime{});
  };
  // Keeps the most recently created job and deletes all the others. For example, with creation
  // times 1, 3 and 2, the first job and then the third are deleted. Ties and unparsable times
  // favour the earlier index.
  for (std::size_t i = 1; i < jobs->size(); ++i) {
    if (created(current) < created(i)) {
      if (auto err = DeleteHelmJob(ctx, (*jobs)[current].GetName())) return {"Error", 0, err};
      current = i;
    } else if (auto err = DeleteHelmJob(ctx, (*jobs)[i].GetName())) {
      return {"Error", 0, err};
    }
  }
  const k8sutils::Unstructured& job = (*jobs)[current];
  JobAdvice advice = CreateNewJob(ctx, job, checksum, force);
  if (advice.Err) return {"Error", advice.Attempt, advice.Err};
  // An empty status with Retry set tells the caller that the old job is gone and a new one should
  // be submitted.
  if (advice.Retry) return {"", advice.Attempt, base::Error()};
  return {k8sutils::GetJobStatus(job), advice.Attempt, base::Error()};
}

HelmJobStatus CustomResource::CheckFluentDHelmJobStatus(const base::Context& ctx, bool force,
                                                        const std::string& service) {
  auto sum = GetCheckSumFromConfigFile(ctx);
  if (!sum) return {"Error", 0, sum.error()};
  // The checksum from the config file is stored in CheckSum. RunFluentDHelmUpdateJob writes that
  // field onto the job, so this check has to come first.
  CheckSum = *sum;
  return CheckHelmJobStatus(ctx, force, service, CheckSum);
}

std::pair<std::string, base::Error> CustomResource::RunFluentDHelmUpdateJob(const base::Context& ctx,
                                                                            std::int64_t attempt,
                                                                            const std::string& service,
                                                                            const std::string& values) {
  // The values secret is brought up to date before the job that mounts it is created. A failure
  // returns "Error" and no job is created.
  if (auto err = UpdateHelmChartSecret(ctx, service, values)) return {"Error", err};
  return RunHelmUpdateJob(ctx, attempt, service, CheckSum);
}

base::Error CustomResource::RunFluentDHelmDeleteJob(const base::Context& ctx, const std::string& service) {
  return RunHelmDeleteJob(ctx, service);
}

base::Result<std::string> CustomResource::GetCheckSumFromHelmSecret(const base::Context& ctx) const {
  auto s = GetSecret(ctx, GetNamespace(), GetHelmSecretName());
  if (!s) return s.error();
  // An empty result stands both for a missing secret and for a secret without a checksum
  // annotation.
  if (!*s) return std::string();
  auto ann = (*s)->GetAnnotations();
  auto it = ann.find(std::string(kCheckSumAnnotation));
  return it == ann.end() ? std::string() : it->second;
}

}  // namespace common
