// The custom resource wrapper on the fake cluster: construction, the configuration
// secret and its history, the validation report and the validation decisions with
// jobs and pods whose state the test sets.
#include "resource_fixture.h"

#include <httplib.h>

#include <set>
#include <thread>

#include "common/version.h"
#include "k8sutils/objects.h"
#include "e2e/run.h"
#include "env/env.h"
#include "utils/fernet.h"
#include "utils/names.h"
#include "support/paths.h"

namespace common::testing {
namespace {

using base::Dynamic;
using namespace std::chrono_literals;

// Constructing from a resource without a spec: no status, an empty checksum and Changed true. The
// labels show that a user-set "name" is replaced by the resource name, that other labels are kept,
// and that object-id (the UID) and group are added.
TEST_F(Cluster, WrapperConstruction) {
  Create("Neutron", "bare", nullptr, {{"name", "user-set"}, {"team", "a"}});
  auto cr = Wrap("Neutron", "bare");
  ASSERT_NE(cr, nullptr);
  EXPECT_FALSE(cr->Status.has_value());
  EXPECT_EQ(cr->CheckSum, "");
  EXPECT_TRUE(cr->Changed());
  auto labels = cr->GetLabels();
  EXPECT_EQ(labels["name"], "bare");
  EXPECT_EQ(labels["team"], "a");
  EXPECT_EQ(labels["object-id"], cr->GetUID());
  EXPECT_EQ(labels["group"], kGroup);
  EXPECT_EQ(cr->LogName(), "Neutron 'bare' (namespace='lcm')");
  // The kind-name is the lowercased kind and the resource name joined by a hyphen.
  EXPECT_EQ(cr->GetKindName(), "neutron-bare");

  // Error paths are checked by exact message text. A blank kind counts as missing, while a kind
  // padded with spaces still matches.
  EXPECT_EQ(NewCustomResource(ctx_, nullptr, {}).error().message(),
            "cannot create a new *common.CustomResource from a nil *unstructured.Unstructured");
  EXPECT_EQ(AssertCRKind(cr.get(), " ").message(),
            "cannot perform *common.CustomResource kind assertion: expected kind as a non-nil string");
  EXPECT_EQ(AssertCRKind(nullptr, "Neutron").message(),
            "cannot perform assertion kind Neutron on a nil *common.CustomResource");
  EXPECT_EQ(AssertCRKind(cr.get(), "OSDeployment").message(),
            "expceted *common.CustomResource as kind OSDeployment, not Neutron");
  EXPECT_FALSE(AssertCRKind(cr.get(), " Neutron "));

  // A snapshot older than the server's copy is reported as such.
  k8sutils::Unstructured snapshot = cr->Object;
  // Writing an annotation on the server raises its resourceVersion past the snapshot's, so the
  // snapshot is reported as not newest. Comparing the latest copy with itself is not.
  auto bumped = Fetch("Neutron", "bare");
  k8sutils::UpdateAnnotations(bumped, {{"x", "1"}});
  ASSERT_TRUE(Client("Neutron").Update(ctx_, bumped.Object()).has_value());
  auto latest = GetLatestCustomResource(ctx_, &snapshot);
  ASSERT_TRUE(latest.has_value()) << latest.error().message();
  EXPECT_TRUE(latest->Newer);
  auto same = GetLatestCustomResource(ctx_, &latest->Latest->Object);
  EXPECT_FALSE(same->Newer);
  // Renaming the snapshot points the lookup at a resource that does not exist, which yields the
  // retrieval error prefix.
  k8sutils::Unstructured gone = snapshot;
  gone.SetName("missing");
  EXPECT_NE(GetLatestCustomResource(ctx_, &gone).error().message().find(
                "failed to retrieve latest version of object from API server: "),
            std::string::npos);

  // An unreadable status is no error.
  Create("Neutron", "odd-status", Dynamic{{"a", 1}}, {}, Dynamic{{"conditions", "garbage"}});
  // "garbage" where a conditions list belongs cannot be read as a status, so Status stays empty,
  // yet the spec {"a":1} still gives a checksum.
  auto odd = Wrap("Neutron", "odd-status");
  ASSERT_NE(odd, nullptr);
  EXPECT_FALSE(odd->Status.has_value());
  EXPECT_NE(odd->CheckSum, "");
}

// Decodes the Secret's base64 data into plain strings. A decode failure is recorded and gives an
// empty map, so a following .at() throws.
std::map<std::string, std::string> SecretData(const k8sutils::Unstructured& s) {
  auto d = k8sutils::DecodeSecret(s.Object());
  EXPECT_TRUE(d.has_value());
  return d.value_or(k8sutils::Secret{}).Data;
}

// The configuration secret is named after the kind-name. It holds the spec as compact JSON, the
// wrapper's checksum in MD5ChkSum, the UID label and an owner reference to the resource. The first
// write adds no history key.
TEST_F(Cluster, ConfigurationSecretAndHistory) {
  Create("Neutron", "conf", Dynamic{{"a", 1}, {"auth", {{"adminPassword", "s3cret"}, {"user", "u"}}}});
  auto cr = Wrap("Neutron", "conf");
  ASSERT_NE(cr, nullptr);
  // The flag is false here, so the write is unforced; the result is true when the configuration
  // changed.
  auto first = cr->UpdateConfiguration(ctx_, false);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_TRUE(*first);
  auto secret = cr->GetConfigureFile(ctx_);
  ASSERT_TRUE(secret.has_value() && secret->has_value());
  const k8sutils::Unstructured s1 = **secret;
  EXPECT_EQ(s1.GetName(), "neutron-conf");
  EXPECT_EQ(s1.GetAnnotations().at("MD5ChkSum"), cr->CheckSum);
  EXPECT_EQ(s1.GetLabels().at("object-id"), cr->GetUID());
  EXPECT_EQ(s1.Object()["metadata"]["ownerReferences"], Dynamic::array({cr->GenerateOwnership()}));
  EXPECT_EQ(SecretData(s1).at("spec"), R"({"a":1,"auth":{"adminPassword":"s3cret","user":"u"}})");
  EXPECT_FALSE(SecretData(s1).count("latest-version"));

  // Unchanged: nothing written; forced: rewritten (a damaged copy is repaired), still
  // "unchanged".
  auto damaged = s1;
  // The stored spec is replaced with "{}" while the MD5ChkSum annotation stays. The unforced
  // update then sees no change and leaves the damage in place. The forced one restores the spec
  // yet still returns false.
  damaged.Object()["data"]["spec"] = utils::base64::StdEncode("{}");
  ASSERT_TRUE(k8sutils::ClientSet()->Secrets(kNS).Update(ctx_, damaged.Object()).has_value());
  EXPECT_FALSE(cr->UpdateConfiguration(ctx_, false).value());
  EXPECT_EQ(SecretData(**cr->GetConfigureFile(ctx_)).at("spec"), "{}");
  EXPECT_FALSE(cr->UpdateConfiguration(ctx_, true).value());
  EXPECT_EQ(SecretData(**cr->GetConfigureFile(ctx_)).at("spec"), SecretData(s1).at("spec"));

  // Two changes: two history entries, secrets masked.
  for (int round = 0; round < 2; ++round) {
    // Each round edits the server copy and rebuilds the wrapper so it carries the new spec. The
    // two changes give history entries "0" and "1", and latest-version "1".
    auto obj = Fetch("Neutron", "conf");
    obj.Object()["spec"]["a"] = 2 + round;
    obj.Object()["spec"]["auth"]["adminPassword"] = "new" + std::to_string(round);
    ASSERT_TRUE(Client("Neutron").Update(ctx_, obj.Object()).has_value());
    cr = Wrap("Neutron", "conf");
    auto changed = cr->UpdateConfiguration(ctx_, false);
    ASSERT_TRUE(changed.has_value()) << changed.error().message();
    EXPECT_TRUE(*changed);
    EXPECT_TRUE(Logged("configuration for resource conf has changed:"));
  }
  auto data = SecretData(**cr->GetConfigureFile(ctx_));
  EXPECT_EQ(data.at("latest-version"), "1");
  ASSERT_TRUE(data.count("0"));
  // Entry "0" records the first change as fields with a _new suffix. The password appears only
  // masked as "*****", never as its new or old value.
  EXPECT_NE(data.at("0").find("a_new: 2"), std::string::npos) << data.at("0");
  EXPECT_NE(data.at("0").find("adminPassword_new: \"*****\""), std::string::npos) << data.at("0");
  EXPECT_EQ(data.at("0").find("new0"), std::string::npos);
  EXPECT_EQ(data.at("0").find("s3cret"), std::string::npos);
  // Entry "1" carries a UTC time stamp; the checksum read back from the secret then equals the
  // wrapper's current one.
  EXPECT_NE(data.at("1").find("UTC"), std::string::npos);
  EXPECT_EQ(cr->GetCheckSumFromConfigFile(ctx_).value(), cr->CheckSum);
}

TEST_F(Cluster, VersionOfAnUnreadableSecretIsAWarningAndTheSecretIsStillWritten) {
  // The secret's spec and latest-version are corrupted so that history cannot be built. The update
  // still returns true, logs the versioning failure, and writes the new spec {"a":5}.
  Create("Neutron", "badhist", Dynamic{{"a", 1}});
  auto cr = Wrap("Neutron", "badhist");
  ASSERT_TRUE(cr->UpdateConfiguration(ctx_, false).value());
  auto secret = **cr->GetConfigureFile(ctx_);
  secret.Object()["data"]["spec"] = utils::base64::StdEncode("not json");
  secret.Object()["data"]["latest-version"] = utils::base64::StdEncode("garbage");
  ASSERT_TRUE(k8sutils::ClientSet()->Secrets(kNS).Update(ctx_, secret.Object()).has_value());
  auto obj = Fetch("Neutron", "badhist");
  obj.Object()["spec"]["a"] = 5;
  ASSERT_TRUE(Client("Neutron").Update(ctx_, obj.Object()).has_value());
  cr = Wrap("Neutron", "badhist");
  EXPECT_TRUE(cr->UpdateConfiguration(ctx_, false).value());
  EXPECT_TRUE(Logged("failed to create new version: failed to unmarshal custom resource secret for versioning"));
  EXPECT_EQ(SecretData(**cr->GetConfigureFile(ctx_)).at("spec"), R"({"a":5})");
}

TEST_F(Cluster, ProcessedSpecWrittenOnce) {
  // The processed object's spec lands in status.processedSpec next to the existing state field.
  Create("Neutron", "proc", Dynamic{{"a", 1}}, {}, Dynamic{{"state", "READY"}});
  auto cr = Wrap("Neutron", "proc");
  k8sutils::Unstructured processed = cr->Object;
  processed.Object()["spec"] = {{"a", 1}, {"derived", true}};
  ASSERT_FALSE(cr->UpdateProcessedSpec(ctx_, processed));
  // The version is taken from the wrapper after its first write. It only equals the server's copy
  // after the second call if the wrapper tracked that write and the second call wrote nothing.
  auto rv = cr->GetResourceVersion();
  EXPECT_EQ(Fetch("Neutron", "proc").Object()["status"],
            Dynamic::parse(R"({"state":"READY","processedSpec":{"a":1,"derived":true}})"));
  ASSERT_FALSE(cr->UpdateProcessedSpec(ctx_, processed));
  EXPECT_EQ(Fetch("Neutron", "proc").GetResourceVersion(), rv);
}

TEST_F(Cluster, UpdateValidationReportsFlaggedFailuresAndRefusesStaleResults) {
  // The validate=RUNNING label and the validation-job annotation mark a check in progress.
  // UpdateValidation is handed the resourceVersion the check started from.
  Create("Neutron", "report", Dynamic{{"a", 1}}, {{"validate", "RUNNING"}, {"team", "a"}},
         Dynamic{{"processedSpec", {{"p", 1}}}});
  auto obj = Fetch("Neutron", "report");
  k8sutils::UpdateAnnotations(obj, {{"validation-job", "valid-x"}});
  obj = k8sutils::Unstructured(*Client("Neutron").Update(ctx_, obj.Object()));
  const std::string rv = obj.GetResourceVersion();

  // Someone edits the resource while the check runs: the result is refused.
  auto edited = obj;
  // This edit raises the version between the start of the check and the report. The report is
  // refused, naming both versions, and the server's copy is left as it was.
  k8sutils::UpdateAnnotations(edited, {{"edited", "yes"}});
  auto now = k8sutils::Unstructured(*Client("Neutron").Update(ctx_, edited.Object()));
  Status stale;
  stale.UpdateCondition("Ready", "True", "OK", "");
  auto err = stale.UpdateValidation(ctx_, "report", "Neutron", kNS, rv);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "resource  Neutron 'report' was updated from resourceVersion '" + rv + "' to '" +
                               now.GetResourceVersion() + "' before validation could finish");
  EXPECT_EQ(Fetch("Neutron", "report").GetResourceVersion(), now.GetResourceVersion());

  // A failure flagged with UpdateCondition (totals never recounted) is a failure.
  Status st;
  // Ready is False while NumberError is still 0. On the write the report recounts the conditions
  // as 1 error and 1 success and sets Validated to Failed. It removes only the bookkeeping label
  // and annotation; team and processedSpec stay.
  st.UpdateCondition("Authenticated", "True", "OK", "");
  st.UpdateCondition("Ready", "False", "CheckFailed", "no answer");
  ASSERT_EQ(st.NumberError, 0);
  ASSERT_FALSE(st.UpdateValidation(ctx_, "report", "Neutron", kNS, now.GetResourceVersion()));
  auto after = Fetch("Neutron", "report");
  EXPECT_EQ(after.GetAnnotations().at("Validated"), "Failed");
  EXPECT_FALSE(after.GetAnnotations().count("validation-job"));
  EXPECT_FALSE(after.GetLabels().count("validate"));
  EXPECT_EQ(after.GetLabels().at("team"), "a");
  EXPECT_EQ(after.Object()["status"]["numError"], 1);
  EXPECT_EQ(after.Object()["status"]["numSuccess"], 1);
  EXPECT_EQ(after.Object()["status"]["processedSpec"], Dynamic::parse(R"({"p":1})"));

  // A resource that does not exist gives a NotFound error.
  Status missing;
  EXPECT_TRUE(k8sutils::IsNotFound(missing.UpdateValidation(ctx_, "nobody", "Neutron", kNS)));
}

TEST_F(Cluster, FirstValidationJobShapeAndBookkeeping) {
  Create("Neutron", "fresh", Dynamic{{"a", 1}}, {{"team", "a"}});
  auto cr = Wrap("Neutron", "fresh");
  // A label changed after the wrapper was built survives the bookkeeping.
  auto obj = Fetch("Neutron", "fresh");
  obj.SetLabels({{"team", "b"}, {"extra", "1"}});
  ASSERT_TRUE(Client("Neutron").Update(ctx_, obj.Object()).has_value());

  // The expected label map is the server's edited one plus validate=RUNNING, not the wrapper's
  // older labels. The validation-job annotation names the job that was created.
  ASSERT_FALSE(cr->RunValidation(ctx_, false));
  auto now = Fetch("Neutron", "fresh");
  EXPECT_EQ(now.GetLabels(), (std::map<std::string, std::string>{{"team", "b"}, {"extra", "1"}, {"validate", "RUNNING"}}));
  const std::string job_name = now.GetAnnotations().at("validation-job");
  auto jobs = ValidationJobs("fresh");
  ASSERT_EQ(jobs.size(), 1u);
  const Dynamic& job = jobs[0].Object();
  EXPECT_EQ(jobs[0].GetName(), job_name);
  // The job name starts with "valid-" and the kind-name; a random part follows.
  EXPECT_EQ(job_name.rfind("valid-neutron-fresh-", 0), 0u);
  // Job annotations carry the checksum and retryCount 0. The job copies the resource's labels
  // except the validate bookkeeping label.
  EXPECT_EQ(job["metadata"]["annotations"], Dynamic({{"MD5ChkSum", cr->CheckSum}, {"retryCount", "0"}}));
  EXPECT_FALSE(job["metadata"]["labels"].contains("validate"));
  EXPECT_EQ(job["metadata"]["labels"]["object-id"], cr->GetUID());
  EXPECT_EQ(job["metadata"]["ownerReferences"][0]["uid"], cr->GetUID());
  const Dynamic& pod = job["spec"]["template"]["spec"];
  // The job is pinned to master nodes. Image and command come from OS_VALIDATE_IMAGE and
  // OS_VALID_COMMAND, the command split at spaces: "/bin/validate --all" becomes two entries.
  EXPECT_EQ(pod["nodeSelector"], Dynamic::parse(R"({"node-role.kubernetes.io/master":""})"));
  const Dynamic& c = pod["containers"][0];
  EXPECT_EQ(c["name"], "validator");
  EXPECT_EQ(c["image"], "validator:1");
  EXPECT_EQ(c["command"], Dynamic::parse(R"(["/bin/validate","--all"])"));
  std::vector<std::string> names;
  for (const auto& e : c["env"]) names.push_back(e["name"]);
  // Environment names come in a fixed order. RESOURCE_VERSION is the version after the bookkeeping
  // write, and ORVIK_CONFIG_MAP_NAME repeats the variable set in SetUp.
  EXPECT_EQ(names, (std::vector<std::string>{"CR_KIND", "CR_NAME", "NAMESPACE", "ORVIK_CONFIG_MAP_NAME", "JOB_NAME",
                                             "RESOURCE_VERSION"}));
  EXPECT_EQ(c["env"][5]["value"], now.GetResourceVersion());
  EXPECT_EQ(c["env"][3]["value"], "orvik-config");

  // A pending job that has not reported is left alone.
  ASSERT_FALSE(cr->RunValidation(ctx_, false));
  // The job still has no status, so the second call creates nothing.
  EXPECT_EQ(ValidationJobs("fresh").size(), 1u);
}

// What the fake cluster has been asked so far, by verb and resource.
std::map<std::string, std::int64_t> Requests() {
  // The raw REST client asks the fake cluster for its request counters. Keys read "verb resource",
  // as in "create jobs".
  auto stats = k8sutils::ClientSet()->Rest()->Do(base::Context::Background(), "GET", "/_fake/stats");
  EXPECT_TRUE(stats.has_value()) << stats.error().message();
  std::map<std::string, std::int64_t> out;
  if (stats) {
    for (const auto& [what, n] : (*stats)["requests"].items()) out[what] = n.get<std::int64_t>();
  }
  return out;
}

// A validation reads the resource before and after its job with the wrapper's own
// client and writes it once: no wrapper is rebuilt, no mapping or definition looked
// up again.
TEST_F(Cluster, ValidationTalksToTheServerThroughTheWrappersClient) {
  // Only counters that changed are kept, and the stats request itself is dropped. Exactly two
  // reads of the resource, one job list, one job creation and one resource update remain.
  Create("Neutron", "reads", Dynamic{{"a", 1}});
  auto cr = Wrap("Neutron", "reads");
  ASSERT_NE(cr, nullptr);
  auto before = Requests();
  ASSERT_FALSE(cr->RunValidation(ctx_, false));
  std::map<std::string, std::int64_t> made;
  for (const auto& [what, n] : Requests()) {
    if (n != before[what]) made[what] = n - before[what];
  }
  made.erase("get /_fake/stats");
  EXPECT_EQ(made, (std::map<std::string, std::int64_t>{
                      {"create jobs", 1}, {"get neutrons", 2}, {"list jobs", 1}, {"update neutrons", 1}}));
  // The wrapper keeps the object from its own write, so its labels and resourceVersion match the
  // server.
  EXPECT_EQ(cr->Object.GetLabels()["validate"], "RUNNING");
  EXPECT_EQ(cr->GetResourceVersion(), Fetch("Neutron", "reads").GetResourceVersion());

  // A wrapper that was handed no client finds its own once.
  auto bare = std::make_shared<CustomResource>();
  // A default-built wrapper with only Object set gets a ResourceClient on its first Refresh. After
  // deletion, the Refresh error starts with the LogName form of the resource.
  bare->Object = Fetch("Neutron", "reads");
  ASSERT_FALSE(bare->Refresh(ctx_));
  EXPECT_TRUE(bare->ResourceClient.has_value());
  ASSERT_FALSE(Client("Neutron").Delete(ctx_, "reads"));
  auto gone = bare->Refresh(ctx_);
  EXPECT_EQ(gone.message().rfind("failed to refresh Neutron 'reads' (namespace='lcm'): failed to retrieve latest "
                                 "version of object from API server: ", 0), 0u) << gone.message();
}

TEST_F(Cluster, MissingImageLeavesBookkeepingAndNoJob) {
  // The validate=RUNNING write happens before the image is looked up, so the label remains while
  // no job exists. SetUp sets the variable again for the next test.
  unsetenv("OS_VALIDATE_IMAGE");
  Create("Neutron", "noimage", Dynamic{{"a", 1}});
  auto cr = Wrap("Neutron", "noimage");
  auto err = cr->RunValidation(ctx_, false);
  EXPECT_EQ(err.message(), "cannot run validation: could not find image: OS_VALIDATE_IMAGE");
  EXPECT_EQ(Fetch("Neutron", "noimage").GetLabels().at("validate"), "RUNNING");
  EXPECT_TRUE(ValidationJobs("noimage").empty());
}

// Sets a job's status conditions through its status subresource.
void SetJobStatus(const std::string& name, const std::string& type) {
  // Replaces the job's whole status with a single condition of the given type set to True. ASSERT
  // inside this void helper returns from the helper only.
  auto jobs = k8sutils::ClientSet()->Jobs(kNS);
  auto job = jobs.Get(base::Context::Background(), name);
  ASSERT_TRUE(job.has_value());
  (*job)["status"] = {{"conditions", Dynamic::array({{{"type", type}, {"status", "True"}}})}};
  auto written = jobs.UpdateStatus(base::Context::Background(), *job);
  ASSERT_TRUE(written.has_value()) << written.error().message();
}

TEST_F(Cluster, FailedJobRetriedAfterItsBackOff) {
  // The fake clock starts at the real time and drives the back-off; the override lasts until guard
  // leaves scope.
  auto clock = std::make_shared<base::FakeClock>(std::chrono::system_clock::now());
  base::ClockOverride guard(clock);
  Create("Neutron", "retry", Dynamic{{"a", 1}});
  auto cr = Wrap("Neutron", "retry");
  ASSERT_FALSE(cr->RunValidation(ctx_, false));
  std::string first = ValidationJobs("retry").at(0).GetName();
  SetJobStatus(first, "Failed");

  // Attempt 0 failed: retried at once with attempt 1.
  ASSERT_FALSE(Wrap("Neutron", "retry")->RunValidation(ctx_, false));
  auto jobs = ValidationJobs("retry");
  ASSERT_EQ(jobs.size(), 1u);
  std::string second = jobs[0].GetName();
  EXPECT_NE(second, first);
  EXPECT_EQ(jobs[0].GetAnnotations().at("retryCount"), "1");
  SetJobStatus(second, "Failed");

  // Attempt 1 needs 1 s after its creation; attempt 2 then needs 3.414 s.
  clock->Advance(2s);
  ASSERT_FALSE(Wrap("Neutron", "retry")->RunValidation(ctx_, false));
  jobs = ValidationJobs("retry");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].GetAnnotations().at("retryCount"), "2");
  SetJobStatus(jobs[0].GetName(), "Failed");
  clock->Advance(3s);  // measured from creation, which the server stamped earlier
  auto created = k8sutils::ParseTime(jobs[0].GetCreationTimestamp()).value();
  // The server stamps creation with its own clock, so how far the fake clock is past creation
  // depends on the real time elapsed. The refusal is only checked while fewer than 3414 ms
  // separate them: same job, and a "cannot retry job" log line.
  if (clock->Now() - created < 3414ms) {
    ASSERT_FALSE(Wrap("Neutron", "retry")->RunValidation(ctx_, false));
    EXPECT_EQ(ValidationJobs("retry").at(0).GetName(), jobs[0].GetName());
    EXPECT_TRUE(Logged("cannot retry job '" + jobs[0].GetName() + "'"));
  }
  // One more second passes the back-off in either case, and attempt 3 is created.
  clock->Advance(1s);
  ASSERT_FALSE(Wrap("Neutron", "retry")->RunValidation(ctx_, false));
  EXPECT_EQ(ValidationJobs("retry").at(0).GetAnnotations().at("retryCount"), "3");
}

TEST_F(Cluster, SpecChangeReplacesASucceededJobAtOnce) {
  // A completed job, a failed report and an unchanged spec give no new job. Changing a from 1 to 2
  // replaces the completed job at once, with retryCount back to 0.
  Create("Neutron", "changed", Dynamic{{"a", 1}});
  auto cr = Wrap("Neutron", "changed");
  ASSERT_FALSE(cr->RunValidation(ctx_, false));
  auto job = ValidationJobs("changed").at(0);
  SetJobStatus(job.GetName(), "Complete");
  Status failed;
  failed.UpdateCondition("Ready", "False", "Down", "");
  ASSERT_FALSE(failed.UpdateValidation(ctx_, "changed", "Neutron", kNS));
  // Failed conditions and an unchanged spec: no new job.
  ASSERT_FALSE(Wrap("Neutron", "changed")->RunValidation(ctx_, false));
  EXPECT_EQ(ValidationJobs("changed").at(0).GetName(), job.GetName());

  auto obj = Fetch("Neutron", "changed");
  obj.Object()["spec"]["a"] = 2;
  ASSERT_TRUE(Client("Neutron").Update(ctx_, obj.Object()).has_value());
  ASSERT_FALSE(Wrap("Neutron", "changed")->RunValidation(ctx_, false));
  auto jobs = ValidationJobs("changed");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_NE(jobs[0].GetName(), job.GetName());
  EXPECT_EQ(jobs[0].GetAnnotations().at("retryCount"), "0");
}

TEST_F(Cluster, SucceededJobWithCleanStatusTidiesUp) {
  // A completed job and a clean report, with a stale validation-job annotation put back by hand.
  // RunValidation removes only that annotation, keeps Validated as Succeeded and starts no job.
  Create("Neutron", "tidy", Dynamic{{"a", 1}});
  auto cr = Wrap("Neutron", "tidy");
  ASSERT_FALSE(cr->RunValidation(ctx_, false));
  auto job = ValidationJobs("tidy").at(0);
  SetJobStatus(job.GetName(), "Complete");
  Status ok;
  ok.UpdateCondition("Ready", "True", "OK", "");
  ASSERT_FALSE(ok.UpdateValidation(ctx_, "tidy", "Neutron", kNS));
  auto obj = Fetch("Neutron", "tidy");
  auto ann = obj.GetAnnotations();
  ann["validation-job"] = job.GetName();  // leftover bookkeeping
  obj.SetAnnotations(ann);
  ASSERT_TRUE(Client("Neutron").Update(ctx_, obj.Object()).has_value());
  ASSERT_FALSE(Wrap("Neutron", "tidy")->RunValidation(ctx_, false));
  auto after = Fetch("Neutron", "tidy");
  EXPECT_FALSE(after.GetAnnotations().count("validation-job"));
  EXPECT_EQ(after.GetAnnotations().at("Validated"), "Succeeded");
  EXPECT_EQ(ValidationJobs("tidy").at(0).GetName(), job.GetName());
}

TEST_F(Cluster, AuthenticationAndTrustGate) {
  // Trusted False blocks a job unless the second argument is true. Authenticated False blocks it
  // even then.
  Create("Neutron", "untrusted", Dynamic{{"a", 1}}, {},
         Dynamic::parse(R"({"conditions":[{"type":"Trusted","status":"False"}]})"));
  ASSERT_FALSE(Wrap("Neutron", "untrusted")->RunValidation(ctx_, false));
  EXPECT_TRUE(ValidationJobs("untrusted").empty());
  ASSERT_FALSE(Wrap("Neutron", "untrusted")->RunValidation(ctx_, true));
  EXPECT_EQ(ValidationJobs("untrusted").size(), 1u);

  Create("Neutron", "denied", Dynamic{{"a", 1}}, {},
         Dynamic::parse(R"({"conditions":[{"type":"Authenticated","status":"False"}]})"));
  ASSERT_FALSE(Wrap("Neutron", "denied")->RunValidation(ctx_, true));
  EXPECT_TRUE(ValidationJobs("denied").empty());
  auto obj = Fetch("Neutron", "denied");
  // Once the validate label is set empty, the same resource gets a job without forcing, although
  // its Authenticated condition is still False.
  obj.SetLabels({{"validate", ""}});
  ASSERT_TRUE(Client("Neutron").Update(ctx_, obj.Object()).has_value());
  ASSERT_FALSE(Wrap("Neutron", "denied")->RunValidation(ctx_, false));
  EXPECT_EQ(ValidationJobs("denied").size(), 1u);
}

// A pod of job whose container waits in ContainerCreating since `since`.
void CreateWaitingPod(const std::string& job, const std::string& name, base::SystemTime since) {
  // The pod carries the job-name label that ties it to its job. Its status shows phase Pending and
  // one container waiting in ContainerCreating since `since`, written through the status
  // subresource.
  auto pods = k8sutils::ClientSet()->Pods(kNS);
  auto ctx = base::Context::Background();
  auto pod = pods.Create(ctx, Dynamic{{"apiVersion", "v1"},
                                      {"kind", "Pod"},
                                      {"metadata", {{"name", name}, {"labels", {{"job-name", job}}}}},
                                      {"spec", {{"containers", Dynamic::array({{{"name", "validator"}, {"image", "v"}}})}}}});
  ASSERT_TRUE(pod.has_value()) << pod.error().message();
  (*pod)["status"] = {{"phase", "Pending"},
                      {"startTime", k8sutils::FormatTime(since)},
                      {"containerStatuses", Dynamic::array({{{"name", "validator"},
                                                             {"state", {{"waiting", {{"reason", "ContainerCreating"}}}}}}})}};
  auto written = pods.UpdateStatus(ctx, *pod);
  ASSERT_TRUE(written.has_value()) << written.error().message();
}

TEST_F(Cluster, StuckPendingJobDeletedAndResubmitted) {
  // Stuck-pod threshold: 119 s after the pod's start nothing happens; at 120 s the job is deleted
  // with its pods and resubmitted.
  auto clock = std::make_shared<base::FakeClock>(std::chrono::system_clock::now());
  base::ClockOverride guard(clock);
  Create("Neutron", "stuck", Dynamic{{"a", 1}});
  auto cr = Wrap("Neutron", "stuck");
  ASSERT_FALSE(cr->RunValidation(ctx_, false));
  auto job = ValidationJobs("stuck").at(0);
  // The start is floored to whole seconds to match startTime's second precision, so the advances
  // below land exactly on 119 s and 120 s.
  const auto since = std::chrono::floor<std::chrono::seconds>(clock->Now());
  CreateWaitingPod(job.GetName(), job.GetName() + "-abcde", since);
  // The "validate" label is still RUNNING and the job pending: only stuck pods matter.
  clock->Advance(since + 119s - clock->Now());
  ASSERT_FALSE(Wrap("Neutron", "stuck")->RunValidation(ctx_, false));
  EXPECT_EQ(ValidationJobs("stuck").size(), 1u);

  clock->Advance(1s);
  ASSERT_FALSE(Wrap("Neutron", "stuck")->RunValidation(ctx_, false));
  EXPECT_TRUE(Logged("has 1 stuck pod(s) and will be resubmitted"));
  auto jobs = ValidationJobs("stuck");
  // The old job may still be listed with a deletion timestamp, so only jobs without one count.
  std::vector<std::string> live;
  for (const auto& j : jobs)
    if (j.GetDeletionTimestamp().empty()) live.push_back(j.GetName());
  ASSERT_EQ(live.size(), 1u);
  EXPECT_NE(live[0], job.GetName());
  EXPECT_TRUE(List("pods", "job-name=" + job.GetName()).empty());

  // The submission's failure is the caller's to see.
  CreateWaitingPod(live[0], live[0] + "-fghij", std::chrono::floor<std::chrono::seconds>(clock->Now()));
  clock->Advance(121s);
  unsetenv("OS_VALID_COMMAND");
  EXPECT_NE(Wrap("Neutron", "stuck")->RunValidation(ctx_, false).message().find("cannot run validation: "),
            std::string::npos);
}

TEST_F(Cluster, DuplicateJobsOlderOnesGoWithTheirPods) {
  // Two validation jobs for one resource. The older one goes with its pods, the newer stays, and
  // the fake clock shows a pause of at least 2 s after the deletion.
  auto clock = std::make_shared<base::FakeClock>(std::chrono::system_clock::now());
  base::ClockOverride guard(clock);
  Create("Neutron", "dups", Dynamic{{"a", 1}});
  auto cr = Wrap("Neutron", "dups");
  ASSERT_FALSE(cr->RunValidation(ctx_, true));
  auto older = ValidationJobs("dups").at(0);
  CreateWaitingPod(older.GetName(), older.GetName() + "-aaaaa", std::chrono::floor<std::chrono::seconds>(clock->Now()));
  // A second job of the same resource, created a moment later by another run.
  std::this_thread::sleep_for(1100ms);
  // The copy keeps the older job's labels and annotations, so the selector and checksum match. The
  // sleep of more than a second before it makes its creation timestamp, kept to the second, later
  // than the original's.
  k8sutils::Unstructured copy = k8sutils::CreateJob(
      older.GetName() + "x", older.GetLabels(),
      Dynamic::array({{{"name", "validator"}, {"image", "validator:1"}}}), Dynamic::array());
  copy.SetAnnotations(older.GetAnnotations());
  ASSERT_TRUE(k8sutils::ClientSet()->Jobs(kNS).Create(ctx_, copy.Object()).has_value());
  const auto before = clock->Now();
  ASSERT_FALSE(Wrap("Neutron", "dups")->RunValidation(ctx_, false));
  EXPECT_GE(clock->Now() - before, 2s);  // the pause after deleting stale jobs
  auto jobs = ValidationJobs("dups");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].GetName(), older.GetName() + "x");
  EXPECT_TRUE(List("pods", "job-name=" + older.GetName()).empty());
  EXPECT_TRUE(Logged("marking validation job '" + older.GetName() + "' as old"));
}

TEST_F(Cluster, JobNamesKeepTheirRandomPart) {
  // A 60-character resource name pushes the job name past the 63-character limit. The name is cut
  // to at most 63 characters, and its last 11 are a hyphen plus the random part, which stay
  // intact. Twenty calls give twenty distinct names.
  const std::string long_name(60, 'n');
  Create("Neutron", long_name, Dynamic{{"a", 1}});
  auto cr = Wrap("Neutron", long_name);
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    std::string n = cr->GenerateValidationJobName();
    EXPECT_LE(n.size(), 63u) << n;
    EXPECT_EQ(n[n.size() - 11], '-') << n;
    names.insert(n);
  }
  EXPECT_EQ(names.size(), 20u);
  // With a short base, GenerateJobName adds exactly those 11 characters.
  EXPECT_EQ(GenerateJobName("valid-neutron-main").size(), std::string("valid-neutron-main").size() + 11);
}

TEST_F(Cluster, HelmValuesSecretWrittenOnlyOnChange) {
  // The chart name comes from the definition's helmChart label and gives the secret name
  // helm-neutron-chart-helmvals. The secret's labels name the service and the chart, and its
  // checksum is the checksum of the values text.
  Create("Neutron", "helmvals", Dynamic{{"a", 1}});
  auto cr = Wrap("Neutron", "helmvals");
  EXPECT_EQ(cr->GetHelmChart(), "neutron-chart");
  EXPECT_EQ(cr->GetHelmSecretName(), "helm-neutron-chart-helmvals");
  ASSERT_FALSE(cr->UpdateHelmChartSecret(ctx_, "neutron", "mtu: 1500\n"));
  auto first = *cr->GetSecret(ctx_, kNS, cr->GetHelmSecretName());
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->GetLabels().at("ServiceName"), "neutron");
  EXPECT_EQ(first->GetLabels().at("ServiceKind"), "neutron-chart");
  EXPECT_EQ(cr->GetCheckSumFromHelmSecret(ctx_).value(), utils::GenerateCheckSum("mtu: 1500\n").value());
  // Same values: no write, so the resourceVersion is unchanged. New values: the spec is rewritten.
  ASSERT_FALSE(cr->UpdateHelmChartSecret(ctx_, "neutron", "mtu: 1500\n"));
  EXPECT_EQ((*cr->GetSecret(ctx_, kNS, cr->GetHelmSecretName()))->GetResourceVersion(), first->GetResourceVersion());
  ASSERT_FALSE(cr->UpdateHelmChartSecret(ctx_, "neutron", "mtu: 9000\n"));
  auto second = *cr->GetSecret(ctx_, kNS, cr->GetHelmSecretName());
  EXPECT_EQ(SecretData(*second).at("spec"), "mtu: 9000\n");
  // Without the annotation the secret is somebody else's: left alone.
  second->SetAnnotations({});
  // With its annotations cleared, the secret is not rewritten for new values.
  ASSERT_TRUE(k8sutils::ClientSet()->Secrets(kNS).Update(ctx_, second->Object()).has_value());
  ASSERT_FALSE(cr->UpdateHelmChartSecret(ctx_, "neutron", "mtu: 1\n"));
  EXPECT_EQ(SecretData(**cr->GetSecret(ctx_, kNS, cr->GetHelmSecretName())).at("spec"), "mtu: 9000\n");
}

TEST_F(Cluster, HelmUpdateJobShapeAndChecks) {
  // With OS_HELM_UPDATE_COMMAND unset, the container has no command. With no timeout in the config
  // map, HELM_TIMEOUT_IN_SEC is "-1" and the job has no activeDeadlineSeconds.
  setenv("OS_HELM_UPDATE_IMAGE", "helm:1", 1);
  unsetenv("OS_HELM_UPDATE_COMMAND");
  setenv("OS_HELM_UPDATE_CM", "helm-update-script", 1);
  setenv("OS_HELM_UPDATE_MOUNT_DIR", "/scripts", 1);
  Create("Neutron", "helmjob", Dynamic{{"a", 1}});
  auto cr = Wrap("Neutron", "helmjob");
  // No job yet: an empty status and no error.
  auto none = cr->CheckHelmJobStatus(ctx_, false, "neutron", "sum-1");
  ASSERT_FALSE(none.Err);
  EXPECT_EQ(none.Status, "");

  // The attempt number passed in becomes retryCount. The job has no owner reference.
  auto [status, err] = cr->RunHelmUpdateJob(ctx_, 2, "neutron", "sum-1");
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(status, "Pending");
  auto jobs = List("jobs", "ServiceName=neutron,name=helmjob");
  ASSERT_EQ(jobs.size(), 1u);
  const Dynamic& job = jobs[0].Object();
  EXPECT_EQ(jobs[0].GetName().rfind("helm-neutron-chart-neutron-", 0), 0u);
  EXPECT_FALSE(job["spec"].contains("activeDeadlineSeconds"));  // no time-out configured
  EXPECT_EQ(job["metadata"]["annotations"], Dynamic({{"MD5ChkSum", "sum-1"}, {"retryCount", "2"}}));
  EXPECT_FALSE(job["metadata"].contains("ownerReferences"));
  const Dynamic& c = job["spec"]["template"]["spec"]["containers"][0];
  EXPECT_EQ(c["name"], "helmjob-neutron");
  EXPECT_FALSE(c.contains("command"));
  std::vector<std::string> names;
  for (const auto& e : c["env"]) names.push_back(e["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"HELM_REPO", "HELM_TIMEOUT_IN_SEC", "CHART_NAME", "SERVICE_NAME",
                                             "NAMESPACE", "VALUES_PATH"}));
  EXPECT_EQ(c["env"][1]["value"], "-1");
  EXPECT_EQ(c["env"][5]["value"], "/etc/neutron/spec");
  // The values secret is mounted at /etc/<service>, and VALUES_PATH points at its spec key. The
  // script ConfigMap is mounted at OS_HELM_UPDATE_MOUNT_DIR.
  EXPECT_EQ(c["volumeMounts"], Dynamic::parse(R"([{"name":"neutron","readOnly":true,"mountPath":"/etc/neutron"},
      {"name":"helm-update-script","readOnly":true,"mountPath":"/scripts"}])"));
  EXPECT_EQ(job["spec"]["template"]["spec"]["volumes"][0]["secret"]["secretName"], "helm-neutron-chart-helmjob");

  // A pending job made for this checksum is left alone, even when forced; a label
  // added to the resource later does not hide it.
  auto obj = Fetch("Neutron", "helmjob");
  obj.SetLabels({{"added", "later"}});
  ASSERT_TRUE(Client("Neutron").Update(ctx_, obj.Object()).has_value());
  cr = Wrap("Neutron", "helmjob");
  auto pending = cr->CheckHelmJobStatus(ctx_, true, "neutron", "sum-1");
  ASSERT_FALSE(pending.Err) << pending.Err.message();
  EXPECT_EQ(pending.Status, "Pending");
  EXPECT_EQ(pending.Attempt, 2);

  // Done and the checksum moved on: the job goes and a new one is due at attempt 0.
  SetJobStatus(jobs[0].GetName(), "Complete");
  // For the job's own checksum, Complete reads as Succeeded. For a new checksum, the job is
  // deleted and attempt 0 is due.
  EXPECT_EQ(cr->CheckHelmJobStatus(ctx_, false, "neutron", "sum-1").Status, "Succeeded");
  auto moved = cr->CheckHelmJobStatus(ctx_, false, "neutron", "sum-2");
  ASSERT_FALSE(moved.Err);
  EXPECT_EQ(moved.Status, "");
  EXPECT_EQ(moved.Attempt, 0);
  EXPECT_TRUE(List("jobs", "ServiceName=neutron,name=helmjob").empty());

  // A timeout in the config map becomes activeDeadlineSeconds. It is reset to null so later tests
  // see none.
  env::ConfigMap::Instance().Set("HELM_TIMEOUT_IN_SEC", 300);
  ASSERT_FALSE(cr->RunHelmUpdateJob(ctx_, 0, "neutron", "sum-2").second);
  auto timed = List("jobs", "ServiceName=neutron,name=helmjob");
  ASSERT_EQ(timed.size(), 1u);
  EXPECT_EQ(timed[0].Object()["spec"]["activeDeadlineSeconds"], 300);
  env::ConfigMap::Instance().Set("HELM_TIMEOUT_IN_SEC", nullptr);
  setenv("OS_HELM_DELETE_IMAGE", "helm:1", 1);
  // The delete job carries the same ServiceName and name labels, so two jobs now match.
  auto deleting = cr->RunHelmDeleteJob(ctx_, "neutron");
  ASSERT_FALSE(deleting) << deleting.message();
  EXPECT_EQ(List("jobs", "ServiceName=neutron,name=helmjob").size(), 2u);
  // Two jobs: the older goes at the next check.
  EXPECT_EQ(cr->CheckHelmJobStatus(ctx_, false, "neutron", "sum-2").Err.message(), "<nil>");
}

// The validation container's side, run as the kubelet would run it: the stand-in
// program with the command and environment of the job that RunValidation made.
TEST_F(Cluster, ValidationContainerReportsThroughTheLibrary) {
  struct Case { const char* mode; int status; const char* validated; int errors; };
  for (const Case& c : {
           Case{"healthy", 0, "Succeeded", 0},
           Case{"failed", 0, "Failed", 1},
           Case{"testfail", 0, "Failed", 1},
           Case{"stale", 1, "", -1},
           Case{"noreport", 0, "", -1},
           Case{"exit=3", 3, "", -1},
       }) {
    SCOPED_TRACE(c.mode);
    // Only "exit=3" starts with 'e'; it becomes container-exit so the name has no '='.
    const std::string name = std::string("container-") + (c.mode[0] == 'e' ? "exit" : c.mode);
    setenv("OS_VALID_COMMAND",
           (testsupport::BinDir() + "/validate-standin -kubeconfig=" + kube_->kubeconfig_path() + " -mode=" +
            c.mode).c_str(),
           1);
    Create("Neutron", name, Dynamic{{"a", 1}});
    ASSERT_FALSE(Wrap("Neutron", name)->RunValidation(ctx_, false));
    auto jobs = ValidationJobs(name);
    ASSERT_EQ(jobs.size(), 1u);
    const Dynamic& container = jobs[0].Object()["spec"]["template"]["spec"]["containers"][0];
    std::vector<std::string> args;
    for (std::size_t i = 1; i < container["command"].size(); ++i) args.push_back(container["command"][i]);
    std::map<std::string, std::string> env = {{"HOME", kube_->dir()}};
    for (const auto& e : container["env"]) env[e["name"]] = e["value"];
    auto ran = e2e::RunProgram(container["command"][0], args, env);
    EXPECT_EQ(ran.status, c.status) << ran.err;
    auto obj = Fetch("Neutron", name);
    auto ann = obj.GetAnnotations();
    EXPECT_EQ(ann.count("Validated") ? ann["Validated"] : "", c.validated);
    if (c.errors >= 0) {
      EXPECT_EQ(obj.Object()["status"]["numError"], c.errors);
      EXPECT_FALSE(obj.GetLabels().count("validate"));
    } else {
      EXPECT_EQ(obj.GetLabels().at("validate"), "RUNNING");
    }
  }
}

TEST_F(Cluster, LogsValidatedAnnotationAndErrorCount) {
  // numError is read from status. IsValidated is false for 2 and true for 0, and a status without
  // numError gives an error that prints the status map.
  Create("Neutron", "counted", Dynamic{{"a", 1}}, {}, Dynamic{{"numError", 2}});
  auto cr = Wrap("Neutron", "counted");
  EXPECT_EQ(cr->GetNumError().value(), 2);
  EXPECT_FALSE(cr->IsValidated().value());
  ASSERT_FALSE(cr->SetValidateStatus(ctx_, "Succeeded"));
  EXPECT_EQ(Fetch("Neutron", "counted").GetAnnotations().at("Validated"), "Succeeded");
  Create("Neutron", "uncounted", Dynamic{{"a", 1}}, {}, Dynamic{{"state", "x"}});
  EXPECT_EQ(Wrap("Neutron", "uncounted")->GetNumError().error().message(), "no numError in status, map[state:x]");
  Create("Neutron", "clean", Dynamic{{"a", 1}}, {}, Dynamic{{"numError", 0}});
  EXPECT_TRUE(Wrap("Neutron", "clean")->IsValidated().value());

  // The logs of a job's pods go to the log, without their line ends.
  auto pods = k8sutils::ClientSet()->Pods(kNS);
  // The pod belongs to job "logjob" through its label. Its log text is set on the fake server over
  // HTTPS with the cluster's CA and token, the port taken from after the last ':' of the base URL.
  ASSERT_TRUE(pods.Create(ctx_, Dynamic{{"apiVersion", "v1"},
                                        {"kind", "Pod"},
                                        {"metadata", {{"name", "logjob-aaaaa"}, {"labels", {{"job-name", "logjob"}}}}},
                                        {"spec", {{"containers", Dynamic::array({{{"name", "c"}, {"image", "i"}}})}}}})
                  .has_value());
  const std::string& base = kube_->base_url();
  httplib::SSLClient direct("127.0.0.1", std::stoi(base.substr(base.rfind(':') + 1)));
  direct.set_ca_cert_path(kube_->ca_file().c_str());
  direct.set_bearer_token_auth(kube_->token().c_str());
  auto set = direct.Put("/_fake/logs/lcm/logjob-aaaaa", "checked 3 endpoints\r\n", "text/plain");
  ASSERT_TRUE(set && set->status == 200);
  k8sutils::Unstructured job = k8sutils::CreateJob("logjob", {}, Dynamic::array(), Dynamic::array());
  job.SetNamespace(kNS);
  // GetLogs logs each pod's output without the trailing "\r\n", quoted in the msg field.
  ASSERT_FALSE(cr->GetLogs(ctx_, job));
  EXPECT_TRUE(Logged("msg=\"checked 3 endpoints\""));
}

}  // namespace
}  // namespace common::testing
