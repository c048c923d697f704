// Validation and Helm jobs run for real: the fake cluster's Job controller and
// kubelet stand-in run build/bin/validate-standin and build/bin/helm-standin as the
// containers of our jobs. ORVIK_FAKE_KUBE_JOB_ARGS replaces the cluster's options
// (blank-separated).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "common/resource_fixture.h"
#include <thread>

#include "env/env.h"
#include "k8sutils/objects.h"
#include "e2e/run.h"
#include "support/paths.h"

namespace common::testing {
namespace {

using base::Dynamic;
using namespace std::chrono_literals;

// The options of the fake cluster: Job controller and kubelet stand-in on, and an
// image table under `dir` in which the validation and Helm images run the job's
// command as a real container would (through env, which runs its first argument).
std::vector<std::string> JobClusterArgs(const std::filesystem::path& dir) {
  if (const char* env = std::getenv("ORVIK_FAKE_KUBE_JOB_ARGS")) {
    std::vector<std::string> out;
    std::istringstream in(env);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
  }
  std::ofstream(dir / "images.yaml") << R"(images:
- image: "validator*"
  program: /usr/bin/env
- image: "helm*"
  program: /usr/bin/env
default: {outcome: succeed}
)";
  return {"--run-jobs", "--images", (dir / "images.yaml").string(), "--gc-delay", "0.05", "--start-delay", "0.05",
          "--backoff", "0.2"};
}

class Jobs : public Cluster {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::filesystem::temp_directory_path() / ("jobs-e2e-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "objects.yaml") << Manifests();
    kube_ = new testsupport::FakeKube({.manifests = {(dir_ / "objects.yaml").string()}, .extra_args = JobClusterArgs(dir_)});
    if (!kube_->ok()) return;
    auto cfg = k8sutils::LoadKubeconfig(kube_->kubeconfig_path());
    init_error_ = cfg ? k8sutils::InitClientsWithConfig(*cfg) : cfg.error();
  }
  void SetUp() override {
    if (!kube_->ok()) FAIL() << "the fake cluster did not start: " << kube_->error();
    Cluster::SetUp();
    env::ConfigMap::Instance().Set("HELM_REPO", "oci://127.0.0.1/charts");
  }
  void Mode(const std::string& mode) {
    setenv("OS_VALID_COMMAND",
           (testsupport::BinDir() + "/validate-standin -kubeconfig=" + kube_->kubeconfig_path() + " -mode=" + mode)
               .c_str(),
           1);
  }
  // The resource's validation jobs that are not being deleted (a replaced job
  // lingers while the garbage collector removes its pods).
  static std::vector<k8sutils::Unstructured> LiveJobs(const std::string& name) {
    std::vector<k8sutils::Unstructured> live;
    for (auto& job : ValidationJobs(name))
      if (!job.Object()["metadata"].contains("deletionTimestamp")) live.push_back(job);
    return live;
  }
  // Waits (real time, at most 30 s) until the resource's current validation job has ended.
  k8sutils::Unstructured AwaitReport(const std::string& name) {
    for (int i = 0; i < 300; ++i) {
      auto obj = Fetch("Neutron", name);
      auto jobs = LiveJobs(name);
      std::string status = jobs.size() == 1 ? k8sutils::GetJobStatus(jobs[0]) : "Pending";
      bool finished = status != "Pending" && status != "Running" && status != "";
      if (finished && !obj.GetLabels().count("validate")) return obj;
      if (finished && status == "Failed") return obj;
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "no report for " << name;
    return Fetch("Neutron", name);
  }
};

TEST_F(Jobs, ValidationSucceedsAndFails) {
  struct Case { const char* name; const char* mode; const char* validated; int errors; };
  for (const Case& c : {Case{"e2e-ok", "healthy", "Succeeded", 0}, Case{"e2e-bad", "failed", "Failed", 1},
                        Case{"e2e-crash", "testfail", "Failed", 1}}) {
    SCOPED_TRACE(c.name);
    Mode(c.mode);
    Create("Neutron", c.name, Dynamic{{"a", 1}});
    ASSERT_FALSE(Wrap("Neutron", c.name)->RunValidation(ctx_, false));
    auto obj = AwaitReport(c.name);
    EXPECT_EQ(obj.GetAnnotations()["Validated"], c.validated);
    EXPECT_EQ(obj.Object()["status"]["numError"], c.errors);
  }
}

TEST_F(Jobs, ResultRefusedWhenTheResourceChanged) {
  Mode("stale");
  Create("Neutron", "e2e-stale", Dynamic{{"a", 1}});
  ASSERT_FALSE(Wrap("Neutron", "e2e-stale")->RunValidation(ctx_, false));
  auto obj = AwaitReport("e2e-stale");
  EXPECT_FALSE(obj.GetAnnotations().count("Validated"));
  EXPECT_EQ(k8sutils::GetJobStatus(ValidationJobs("e2e-stale").at(0)), "Failed");
}

TEST_F(Jobs, FailedJobsRetriedWithBackOffAndForcedRevalidation) {
  Mode("exit=3");
  Create("Neutron", "e2e-retry", Dynamic{{"a", 1}});
  ASSERT_FALSE(Wrap("Neutron", "e2e-retry")->RunValidation(ctx_, false));
  AwaitReport("e2e-retry");
  auto clock = std::make_shared<base::FakeClock>(std::chrono::system_clock::now());
  base::ClockOverride guard(clock);
  for (int attempt = 1; attempt <= 3; ++attempt) {
    clock->Advance(std::chrono::duration_cast<std::chrono::nanoseconds>(k8sutils::RetryDelay(attempt - 1)) + 2s);
    ASSERT_FALSE(Wrap("Neutron", "e2e-retry")->RunValidation(ctx_, false));
    auto jobs = LiveJobs("e2e-retry");
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs.back().GetAnnotations().at("retryCount"), std::to_string(attempt));
    AwaitReport("e2e-retry");
  }
  // Forced by hand: a new job with attempt 0 whatever the back-off.
  Mode("healthy");
  auto obj = Fetch("Neutron", "e2e-retry");
  auto labels = obj.GetLabels();
  labels["validate"] = "";
  obj.SetLabels(labels);
  ASSERT_TRUE(Client("Neutron").Update(ctx_, obj.Object()).has_value());
  ASSERT_FALSE(Wrap("Neutron", "e2e-retry")->RunValidation(ctx_, false));
  EXPECT_EQ(AwaitReport("e2e-retry").GetAnnotations()["Validated"], "Succeeded");
}

// orvikctl validate --wait follows the job it submitted and ends with it, also
// when the container ends without reporting; a run with nothing to do names the
// job that stands.
TEST_F(Jobs, OrvikctlValidateFollowsTheJob) {
  auto orvikctl = [&](const std::string& name, std::vector<std::string> more) {
    std::vector<std::string> args = {"-kubeconfig=" + kube_->kubeconfig_path(), "validate", "neutron/" + name};
    args.insert(args.end(), more.begin(), more.end());
    std::map<std::string, std::string> env = {{"HOME", kube_->dir()}, {"NAMESPACE", kNS}};
    for (const char* v : {"OS_VALIDATE_IMAGE", "OS_VALID_COMMAND", "PATH"}) {
      if (const char* value = std::getenv(v)) env[v] = value;
    }
    return e2e::RunProgram(testsupport::BinDir() + "/orvikctl", args, env);
  };
  Mode("noreport");
  Create("Neutron", "ctl-silent", Dynamic{{"a", 1}});
  const auto start = std::chrono::steady_clock::now();
  auto silent = orvikctl("ctl-silent", {"--wait", "--timeout", "2m"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_EQ(silent.status, 1) << silent.out;
  EXPECT_THAT(silent.out, ::testing::HasSubstr(": Succeeded\n"));
  EXPECT_THAT(silent.err, ::testing::MatchesRegex(
                              "error: validation job valid-neutron-ctl-silent-[^ ]+ ended \\(Succeeded\\) without its "
                              "container reporting a result\n"));

  Mode("healthy");
  Create("Neutron", "ctl-healthy", Dynamic{{"a", 1}});
  auto healthy = orvikctl("ctl-healthy", {"--wait"});
  EXPECT_EQ(healthy.status, 0) << healthy.out << healthy.err;
  EXPECT_EQ(healthy.err, "");
  EXPECT_THAT(healthy.out, ::testing::HasSubstr("Validated:   Succeeded\n"));
  const std::string job = LiveJobs("ctl-healthy").at(0).GetName();
  auto again = orvikctl("ctl-healthy", {"--force"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "Neutron 'ctl-healthy' (namespace='lcm'): no new validation job: the result of validation job " +
                           job + " stands (the spec has not changed)\n");
}

TEST_F(Jobs, HelmUpdateThenChecksumChangeThenDelete) {
  setenv("OS_HELM_UPDATE_IMAGE", "helm:1", 1);
  setenv("OS_HELM_DELETE_IMAGE", "helm:1", 1);
  setenv("OS_HELM_UPDATE_COMMAND", (testsupport::BinDir() + "/helm-standin -expect=mtu:1500").c_str(), 1);
  setenv("OS_HELM_DELETE_COMMAND", (testsupport::BinDir() + "/helm-standin -delete").c_str(), 1);
  setenv("OS_HELM_UPDATE_CM", "helm-update-script", 1);
  setenv("OS_HELM_UPDATE_MOUNT_DIR", "/scripts", 1);
  Create("Neutron", "e2e-helm", Dynamic{{"a", 1}});
  auto cr = Wrap("Neutron", "e2e-helm");
  auto check = cr->CheckHelmJobStatus(ctx_, false, "neutron", "sum-1");
  ASSERT_FALSE(check.Err);
  EXPECT_EQ(check.Status, "");
  ASSERT_FALSE(cr->UpdateHelmChartSecret(ctx_, "neutron", "mtu:1500"));
  auto [status, err] = cr->RunHelmUpdateJob(ctx_, check.Attempt, "neutron", "sum-1");
  ASSERT_FALSE(err) << err.message();
  std::string seen;
  for (int i = 0; i < 300 && seen != "Succeeded" && seen != "Failed"; ++i) {
    std::this_thread::sleep_for(100ms);
    seen = cr->CheckHelmJobStatus(ctx_, false, "neutron", "sum-1").Status;
  }
  EXPECT_EQ(seen, "Succeeded");
  // A label added later does not hide the job.
  auto obj = Fetch("Neutron", "e2e-helm");
  obj.SetLabels({{"added", "later"}});
  ASSERT_TRUE(Client("Neutron").Update(ctx_, obj.Object()).has_value());
  cr = Wrap("Neutron", "e2e-helm");
  EXPECT_EQ(cr->CheckHelmJobStatus(ctx_, false, "neutron", "sum-1").Status, "Succeeded");
  // A new checksum replaces the job at once.
  auto changed = cr->CheckHelmJobStatus(ctx_, false, "neutron", "sum-2");
  EXPECT_EQ(changed.Status, "");
  EXPECT_EQ(changed.Attempt, 0);
  ASSERT_FALSE(cr->RunHelmDeleteJob(ctx_, "neutron"));
  auto jobs = List("jobs", "ServiceName=neutron,name=e2e-helm");
  ASSERT_FALSE(jobs.empty());
}

// DeleteJobAndWait on the running cluster: a Foreground deletion keeps the job
// while its pod takes its grace period to stop, so a short time-out runs out, and a
// longer wait ends only once the garbage collector has removed the pod.
TEST_F(Jobs, DeleteJobAndWaitFollowsTheGarbageCollector) {
  k8sutils::Unstructured job = k8sutils::CreateJob(
      "held-by-pod", {{"held", "yes"}},
      Dynamic::array({{{"name", "main"}, {"image", "validator:1"},
                       {"command", {"/bin/sh", "-c", "trap '' TERM; echo up; sleep 30"}}}}),
      Dynamic::array());
  job.Object()["spec"]["template"]["spec"]["terminationGracePeriodSeconds"] = 3;
  auto created = k8sutils::ClientSet()->Jobs(kNS).Create(ctx_, job.Object());
  ASSERT_TRUE(created.has_value()) << created.error().message();
  bool running = false;
  for (int i = 0; i < 200 && !running; ++i) {
    auto pods = List("pods", "job-name=held-by-pod");
    running = pods.size() == 1 && pods[0].Object()["status"].value("phase", "") == "Running";
    if (!running) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(running);

  // The message gives the time actually waited.
  const std::string timed_out = k8sutils::DeleteJobAndWait(ctx_, "held-by-pod", kNS, 1s, "Foreground").message();
  EXPECT_TRUE(std::regex_match(timed_out, std::regex(R"(timed out after 1(\.\d+)?s waiting for deletion of Job 'held-by-pod')")))
      << timed_out;
  auto held = k8sutils::GetJob(ctx_, "held-by-pod", kNS);
  ASSERT_TRUE(held && *held);
  EXPECT_FALSE((**held).GetDeletionTimestamp().empty());
  EXPECT_EQ((**held).GetFinalizers(), std::vector<std::string>{"foregroundDeletion"});

  EXPECT_FALSE(k8sutils::DeleteJobAndWait(ctx_, "held-by-pod", kNS, 30s, "Foreground"));
  EXPECT_TRUE(List("pods", "job-name=held-by-pod").empty());
}

}  // namespace
}  // namespace common::testing
