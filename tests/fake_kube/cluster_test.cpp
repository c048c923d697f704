// The fake cluster running Jobs (--run-jobs), seen through kubectl, the Python
// client and plain requests: the Job controller, the kubelet stand-in and its image
// table, graceful deletion, propagation through the garbage collector, logs, time
// control, validation and injected faults.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "fake_kube/client.h"
#include "fake_kube/outside.h"
#include "support/fake_kube.h"

namespace fakekube_test {
namespace {

using namespace std::chrono_literals;

// Collection paths in the default namespace. Item, log and query suffixes are added to them.
const std::string kJobs = "/apis/batch/v1/namespaces/default/jobs";
const std::string kPods = "/api/v1/namespaces/default/pods";

// The image table handed to the server with --images. Patterns such as "ok*" match images like
// "ok:1". An image matching "sh*" runs /bin/sh as its program, and an image matching none of them
// succeeds.
const char* kImages = R"(images:
- image: "ok*"
  outcome: succeed
  log: "all good"
  delaySeconds: 0.2
- image: "bad*"
  outcome: fail
  exitCode: 3
  log: "broken"
- image: "hang*"
  outcome: hang
- image: "stuck*"
  outcome: creating
- image: "pending*"
  outcome: never-start
- image: "sh*"
  program: /bin/sh
default: {outcome: succeed}
)";

// The Job has one container named "main" and restartPolicy Never. extra_spec is merged into spec
// one level deep with update, so a key like backoffLimit is added, but a "template" key would
// replace the whole template.
json Job(const std::string& name, const std::string& image, json extra_spec = json::object()) {
  json job = {{"apiVersion", "batch/v1"},
              {"kind", "Job"},
              {"metadata", {{"name", name}, {"labels", {{"app", "demo"}}}}},
              {"spec",
               {{"template",
                 {{"metadata", {{"labels", {{"tier", "batch"}}}}},
                  {"spec", {{"restartPolicy", "Never"}, {"containers", {{{"name", "main"}, {"image", image}}}}}}}}}}};
  job["spec"].update(extra_spec);
  return job;
}

class ClusterTest : public ::testing::Test {
 protected:
  // With SIGPIPE ignored, writing to a socket or pipe whose other end has closed returns an error
  // instead of killing the test process.
  static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place through the writable data() buffer, so afterwards
    // pattern holds the path of the new directory.
    std::string pattern = std::filesystem::temp_directory_path().string() + "/fake-kube-cluster-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    scratch_ = pattern;
    std::ofstream(scratch_ + "/images.yaml") << kImages;
    // The start, backoff and gc delays are short so the tests run fast. The one-second collector
    // delay is also what lets the background-deletion test see pods still there after their owner
    // has gone.
    kube_ = std::make_unique<testsupport::FakeKube>(testsupport::FakeKube::Options{
        .extra_args = {"--run-jobs", "--images", scratch_ + "/images.yaml", "--gc-delay", "1", "--start-delay",
                       "0.05", "--backoff", "0.05"}});
    ASSERT_TRUE(kube_->ok()) << kube_->error();
    api_ = std::make_unique<Client>(*kube_);
  }
  void TearDown() override {
    // The server is stopped before the scratch directory, with its image table, is removed.
    // error_code keeps a failed removal from throwing.
    kube_.reset();
    std::error_code ec;
    std::filesystem::remove_all(scratch_, ec);
  }

  // Polls GET `path` until `done` holds for the reply, up to `limit`.
  Reply Until(const std::string& path, const std::function<bool(const Reply&)>& done,
              std::chrono::milliseconds limit = 10s) {
    // The do-while always makes at least one GET. The last reply comes back whether or not done
    // held, so each caller asserts on it itself.
    auto until = std::chrono::steady_clock::now() + limit;
    Reply r;
    do {
      r = api_->Get(path);
      if (done(r)) break;
      std::this_thread::sleep_for(30ms);
    } while (std::chrono::steady_clock::now() < until);
    return r;
  }
  json PodsOf(const std::string& job) {
    // %3D is an encoded "=", so the selector is job-name=<job>. The items come back in whatever
    // order the server lists them.
    return api_->Get(kPods + "?labelSelector=job-name%3D" + job).body["items"];
  }

  std::string scratch_;
  std::unique_ptr<testsupport::FakeKube> kube_;
  std::unique_ptr<Client> api_;
};

// Counts only conditions of the given type whose status is "True". A job with no status or no
// conditions falls back to empty defaults and gives false.
bool Condition(const json& job, const std::string& type) {
  for (const json& c : job.value("status", json::object()).value("conditions", json::array()))
    if (c.value("type", "") == type && c.value("status", "") == "True") return true;
  return false;
}

TEST_F(ClusterTest, JobRunsItsPodToCompletionAsKubectlSeesIt) {
  if (!HaveKubectl()) GTEST_SKIP() << "kubectl is not installed";
  // kubectl wait blocks for up to 30 seconds until the Complete condition is set. A non-zero exit
  // stops the test before any field is read.
  ASSERT_EQ(api_->Post(kJobs, Job("done", "ok:1")).status, 201);
  Outcome wait = RunKubectl(*kube_, {"wait", "--for=condition=complete", "job/done", "--timeout=30s"});
  ASSERT_EQ(wait.code, 0) << wait.out << wait.err;

  json job = api_->Get(kJobs + "/done").body;
  EXPECT_EQ(job["status"].value("succeeded", 0), 1);
  EXPECT_FALSE(job["status"].contains("active"));
  EXPECT_TRUE(job["status"].contains("startTime"));
  EXPECT_TRUE(job["status"].contains("completionTime"));
  EXPECT_TRUE(Condition(job, "Complete"));
  json pods = PodsOf("done");
  ASSERT_EQ(pods.size(), 1u);
  const json& pod = pods[0];
  // The pod name is the job name plus a five-character lowercase suffix, for example "done-x7k2p".
  EXPECT_TRUE(std::regex_match(pod["metadata"]["name"].get<std::string>(), std::regex("done-[a-z0-9]{5}")));
  const json& labels = pod["metadata"]["labels"];
  EXPECT_EQ(labels.value("tier", ""), "batch");
  EXPECT_EQ(labels.value("job-name", ""), "done");
  EXPECT_EQ(labels.value("controller-uid", ""), job["metadata"]["uid"]);
  EXPECT_EQ(labels.value("batch.kubernetes.io/job-name", ""), "done");
  const json& owner = pod["metadata"]["ownerReferences"][0];
  EXPECT_EQ(owner["uid"], job["metadata"]["uid"]);
  EXPECT_EQ(owner["controller"], true);
  EXPECT_EQ(owner["blockOwnerDeletion"], true);
  EXPECT_EQ(pod["status"]["phase"], "Succeeded");
  EXPECT_EQ(pod["status"]["containerStatuses"][0]["state"]["terminated"]["exitCode"], 0);
  EXPECT_FALSE(pod["metadata"].contains("finalizers"));  // counted, so no longer held

  Outcome logs = RunKubectl(*kube_, {"logs", "job/done"});
  EXPECT_EQ(logs.out, "all good\n") << logs.err;
  Outcome table = RunKubectl(*kube_, {"get", "job", "done", "--no-headers"});
  EXPECT_NE(table.out.find("Complete"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("1/1"), std::string::npos) << table.out;
}

TEST_F(ClusterTest, FailuresCountAgainstBackoffLimitAndDeadline) {
  // "twice": backoffLimit 1 allows one retry, so two pods fail. "never": 0 ends the job at its
  // first failure. "slow": a hanging pod outlives its one-second deadline and is counted as one
  // failure.
  struct Case {
    std::string name, image;
    json spec;
    std::string reason;
    int failed;
  } cases[] = {
      {"twice", "bad:1", {{"backoffLimit", 1}}, "BackoffLimitExceeded", 2},
      {"never", "bad:1", {{"backoffLimit", 0}}, "BackoffLimitExceeded", 1},
      {"slow", "hang:1", {{"activeDeadlineSeconds", 1}}, "DeadlineExceeded", 1},
  };
  // All jobs are created before any wait, so they run at the same time and the waits overlap
  // instead of adding up.
  for (const Case& c : cases) ASSERT_EQ(api_->Post(kJobs, Job(c.name, c.image, c.spec)).status, 201) << c.name;
  for (const Case& c : cases) {
    Reply r = Until(kJobs + "/" + c.name, [](const Reply& r) { return Condition(r.body, "Failed"); });
    ASSERT_TRUE(Condition(r.body, "Failed")) << c.name << ": " << r.body.dump();
    json failed;
    for (const json& cond : r.body["status"]["conditions"])
      if (cond["type"] == "Failed") failed = cond;
    EXPECT_EQ(failed.value("reason", ""), c.reason) << c.name;
    // The failed count is polled on its own rather than read from the reply that showed the
    // condition, so it may reach its value after the condition appears.
    r = Until(kJobs + "/" + c.name, [&](const Reply& r) { return r.body["status"].value("failed", 0) == c.failed; });
    EXPECT_EQ(r.body["status"].value("failed", 0), c.failed) << c.name << ": " << r.body.dump();
    EXPECT_FALSE(r.body["status"].contains("succeeded")) << c.name;
  }
  // The failed container's exit code and output are the pod's.
  json pod = PodsOf("never")[0];
  EXPECT_EQ(pod["status"]["phase"], "Failed");
  EXPECT_EQ(pod["status"]["containerStatuses"][0]["state"]["terminated"]["exitCode"], 3);
  // The log endpoint returns plain text, so it is compared through raw; body stays null.
  EXPECT_EQ(api_->Get(kPods + "/" + pod["metadata"]["name"].get<std::string>() + "/log").raw, "broken\n");
}

TEST_F(ClusterTest, ProgramsGetTheirEnvironmentMountsAndArguments) {
  json secret = {{"metadata", {{"name", "creds"}}}, {"stringData", {{"password", "hunter2"}}}};
  ASSERT_EQ(api_->Post("/api/v1/namespaces/default/secrets", secret).status, 201);
  json cm = {{"metadata", {{"name", "script"}}}, {"data", {{"run.sh", "echo script ran"}}}};
  ASSERT_EQ(api_->Post("/api/v1/namespaces/default/configmaps", cm).status, 201);
  json job = Job("prog", "sh:1");
  json& c = job["spec"]["template"]["spec"]["containers"][0];
  // The program of an sh image is /bin/sh, so command and args become its argument list: sh -c
  // followed by the script.
  c["command"] = {"-c"};
  // Mounted files and the service-account token are read under $FAKE_KUBE_ROOT, the per-container
  // root the expected output below depends on.
  c["args"] = {"cat $FAKE_KUBE_ROOT/etc/creds/password; echo; sh $FAKE_KUBE_ROOT/scripts/run.sh; "
               "echo name=$POD ns=$NS user=$USER_NAME; test -s $FAKE_KUBE_ROOT/var/run/secrets/kubernetes.io/"
               "serviceaccount/token && echo token; echo api=$KUBERNETES_SERVICE_HOST"};
  c["env"] = {{{"name", "POD"}, {"valueFrom", {{"fieldRef", {{"fieldPath", "metadata.name"}}}}}},
              {{"name", "NS"}, {"valueFrom", {{"fieldRef", {{"fieldPath", "metadata.namespace"}}}}}},
              {{"name", "USER_NAME"}, {"value", "admin"}}};
  c["volumeMounts"] = {{{"name", "creds"}, {"mountPath", "/etc/creds"}}, {{"name", "script"}, {"mountPath", "/scripts"}}};
  job["spec"]["template"]["spec"]["volumes"] = {{{"name", "creds"}, {"secret", {{"secretName", "creds"}}}},
                                                {{"name", "script"}, {"configMap", {{"name", "script"}}}}};
  ASSERT_EQ(api_->Post(kJobs, job).status, 201);
  // The poll also stops on Failed, so a broken run ends the wait early instead of after ten
  // seconds, and the next assertion shows the body.
  Reply done = Until(kJobs + "/prog", [](const Reply& r) { return Condition(r.body, "Complete") || Condition(r.body, "Failed"); });
  ASSERT_TRUE(Condition(done.body, "Complete")) << done.body.dump();
  std::string pod = PodsOf("prog")[0]["metadata"]["name"];
  EXPECT_EQ(api_->Get(kPods + "/" + pod + "/log").raw,
            "hunter2\nscript ran\nname=" + pod + " ns=default user=admin\ntoken\napi=127.0.0.1\n");

  // A container whose Secret is missing does not start, and says why.
  json missing = Job("missing", "sh:1");
  missing["spec"]["template"]["spec"]["containers"][0]["env"] = {
      {{"name", "X"}, {"valueFrom", {{"secretKeyRef", {{"name", "nowhere"}, {"key", "k"}}}}}}};
  ASSERT_EQ(api_->Post(kJobs, missing).status, 201);
  // The pod exists before its container status does, so the poll waits for the waiting reason
  // itself, not just for an item.
  Reply waiting = Until(kPods + "?labelSelector=job-name%3Dmissing", [](const Reply& r) {
    return !r.body["items"].empty() &&
           r.body["items"][0]["status"].value("containerStatuses", json::array()).size() == 1 &&
           r.body["items"][0]["status"]["containerStatuses"][0]["state"]["waiting"].value("reason", "") ==
               "CreateContainerConfigError";
  });
  ASSERT_FALSE(waiting.body["items"].empty());
  EXPECT_EQ(waiting.body["items"][0]["status"]["containerStatuses"][0]["state"]["waiting"]["message"],
            "secret \"nowhere\" not found");
}

TEST_F(ClusterTest, LogsOfWaitingAndRestartedContainers) {
  json stuck = Job("stuck", "stuck:1");
  ASSERT_EQ(api_->Post(kJobs, stuck).status, 201);
  Reply pods = Until(kPods + "?labelSelector=job-name%3Dstuck", [](const Reply& r) {
    return !r.body["items"].empty() && r.body["items"][0]["status"].contains("containerStatuses");
  });
  std::string name = pods.body["items"][0]["metadata"]["name"];
  Reply log = api_->Get(kPods + "/" + name + "/log");
  // A container stuck in ContainerCreating has no log yet, and the request fails with 400 and a
  // message naming the container and its waiting reason.
  EXPECT_EQ(log.status, 400);
  EXPECT_EQ(log.body.value("message", ""),
            "container \"main\" in pod \"" + name + "\" is waiting to start: ContainerCreating");

  // OnFailure restarts the container in place; the earlier run's output stays as "previous".
  json flaky = Job("flaky", "sh:1", {{"backoffLimit", 0}});
  json& spec = flaky["spec"]["template"]["spec"];
  spec["restartPolicy"] = "OnFailure";
  // Each run prints "run" and exits 1, so under OnFailure the container restarts and restartCount
  // goes up.
  spec["containers"][0]["command"] = {"-c", "echo run; exit 1"};
  ASSERT_EQ(api_->Post(kJobs, flaky).status, 201);
  Reply restarted = Until(kPods + "?labelSelector=job-name%3Dflaky", [](const Reply& r) {
    return !r.body["items"].empty() && r.body["items"][0]["status"].contains("containerStatuses") &&
           r.body["items"][0]["status"]["containerStatuses"][0].value("restartCount", 0) >= 1;
  });
  ASSERT_FALSE(restarted.body["items"].empty());
  std::string flaky_pod = restarted.body["items"][0]["metadata"]["name"];
  // previous=true returns the output of the run before the current one.
  EXPECT_EQ(api_->Get(kPods + "/" + flaky_pod + "/log?previous=true").raw, "run\n");
  // The stuck container never ran, so it has no previous log either.
  EXPECT_EQ(api_->Get(kPods + "/" + name + "/log?previous=true").status, 400);
}

TEST_F(ClusterTest, ForegroundDeletionHoldsTheOwnerUntilItsPodsAreGone) {
  if (!HaveKubectl()) GTEST_SKIP() << "kubectl is not installed";
  ASSERT_EQ(api_->Post(kJobs, Job("held", "hang:1")).status, 201);
  // The reply is not checked. If the pod never reaches Running, the assertions after the delete
  // fail instead.
  Until(kPods + "?labelSelector=job-name%3Dheld", [](const Reply& r) {
    return !r.body["items"].empty() && r.body["items"][0]["status"].value("phase", "") == "Running";
  });
  // With --wait=false, kubectl returns as soon as the delete is accepted, leaving the job in its
  // foreground-deletion state to be inspected.
  Outcome del = RunKubectl(*kube_, {"delete", "job", "held", "--cascade=foreground", "--wait=false"});
  ASSERT_EQ(del.code, 0) << del.err;
  // The owner stays, marked, while the collector works on its pods.
  json held = api_->Get(kJobs + "/held").body;
  EXPECT_TRUE(held["metadata"].contains("deletionTimestamp")) << held.dump();
  // The foregroundDeletion finalizer is what keeps the job stored until its pods are gone.
  EXPECT_EQ(held["metadata"]["finalizers"], json({"foregroundDeletion"}));
  EXPECT_FALSE(PodsOf("held").empty());
  // kubectl waiting for the deletion sees the owner go only after the pods.
  Outcome wait = RunKubectl(*kube_, {"wait", "--for=delete", "job/held", "--timeout=30s"});
  EXPECT_EQ(wait.code, 0) << wait.err;
  EXPECT_TRUE(PodsOf("held").empty());

  // Orphan keeps the pods and drops their owner; Background removes the owner at once
  // and the pods a little later.
  ASSERT_EQ(api_->Post(kJobs, Job("orphaning", "hang:1")).status, 201);
  ASSERT_EQ(api_->Post(kJobs, Job("background", "hang:1")).status, 201);
  for (const char* job : {"orphaning", "background"})
    Until(kPods + "?labelSelector=job-name%3D" + std::string(job), [](const Reply& r) { return !r.body["items"].empty(); });
  // Orphan deletion removes the owner reference from the pods, which is checked below once the
  // background case is done.
  ASSERT_EQ(RunKubectl(*kube_, {"delete", "job", "orphaning", "--cascade=orphan"}).code, 0);
  ASSERT_EQ(RunKubectl(*kube_, {"delete", "job", "background", "--cascade=background", "--wait=false"}).code, 0);
  // With background deletion the owner is gone at once, while the one-second collector delay keeps
  // its pods listed for a while.
  EXPECT_EQ(api_->Get(kJobs + "/background").status, 404);
  EXPECT_FALSE(PodsOf("background").empty());  // the collector takes its time
  Reply gone = Until(kPods + "?labelSelector=job-name%3Dbackground", [](const Reply& r) { return r.body["items"].empty(); });
  EXPECT_TRUE(gone.body["items"].empty());
  json orphans = PodsOf("orphaning");
  ASSERT_EQ(orphans.size(), 1u);
  EXPECT_FALSE(orphans[0]["metadata"].contains("ownerReferences")) << orphans[0].dump();
}

TEST_F(ClusterTest, GracefulDeletionAndALostNode) {
  // A program that ignores SIGTERM keeps its pod Terminating for the grace period.
  json job = Job("stubborn", "sh:1");
  job["spec"]["template"]["spec"]["containers"][0]["command"] = {
      "-c", "trap '' TERM; echo ready; while true; do sleep 0.05; done"};
  job["spec"]["template"]["spec"]["terminationGracePeriodSeconds"] = 1;
  ASSERT_EQ(api_->Post(kJobs, job).status, 201);
  Reply running = Until(kPods + "?labelSelector=job-name%3Dstubborn", [](const Reply& r) {
    return !r.body["items"].empty() && r.body["items"][0]["status"].value("phase", "") == "Running";
  });
  ASSERT_FALSE(running.body["items"].empty());
  std::string pod = running.body["items"][0]["metadata"]["name"];
  // Only once the program says so does it ignore SIGTERM.
  EXPECT_EQ(Until(kPods + "/" + pod + "/log", [](const Reply& r) { return r.raw == "ready\n"; }).raw, "ready\n");
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(api_->Delete(kPods + "/" + pod).status, 200);
  json terminating = api_->Get(kPods + "/" + pod).body;
  EXPECT_TRUE(terminating["metadata"].contains("deletionTimestamp"));
  EXPECT_EQ(terminating["metadata"]["deletionGracePeriodSeconds"], 1);
  Reply gone = Until(kPods + "/" + pod, [](const Reply& r) { return r.status == 404; });
  EXPECT_EQ(gone.status, 404);
  // The bound is 900ms rather than the full one-second grace period, to allow for timer slack.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);

  // A lost node leaves a deleted pod Terminating; only a forced delete removes it.
  ASSERT_EQ(api_->Post(kJobs, Job("islanded", "hang:1")).status, 201);
  Reply up = Until(kPods + "?labelSelector=job-name%3Dislanded", [](const Reply& r) {
    return !r.body["items"].empty() && r.body["items"][0]["status"].value("phase", "") == "Running";
  });
  std::string lost = up.body["items"][0]["metadata"]["name"];
  // After this hook marks the node lost, the test expects a deleted pod to stay past its grace
  // period.
  ASSERT_EQ(api_->Send("PUT", "/_fake/node?lost=true", "", "text/plain").status, 200);
  ASSERT_EQ(api_->Delete(kPods + "/" + lost + "?gracePeriodSeconds=1").status, 200);
  // The sleep runs past the one-second grace period, so a pod still present afterwards shows the
  // lost node is holding it.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(api_->Get(kPods + "/" + lost).status, 200);
  // gracePeriodSeconds=0 forces the removal, even with the node lost.
  ASSERT_EQ(api_->Delete(kPods + "/" + lost + "?gracePeriodSeconds=0").status, 200);
  // The job's tracking finalizer is released by the controller, which still runs.
  EXPECT_EQ(Until(kPods + "/" + lost, [](const Reply& r) { return r.status == 404; }).status, 404);
}

TEST_F(ClusterTest, KubectlWatchesPodsMoveThroughTheirPhases) {
  if (!HaveKubectl()) GTEST_SKIP() << "kubectl is not installed";
  Child watch = StartKubectl(*kube_, {"get", "pods", "-w", "--request-timeout=20s"});
  // The job is created only after the server's stats show a pods watch, so kubectl's watch is open
  // in time to see every phase.
  Until("/_fake/stats", [](const Reply& r) { return r.body["requests"].value("watch pods", 0) >= 1; });
  ASSERT_EQ(api_->Post(kJobs, Job("watched", "ok:1")).status, 201);
  auto until = std::chrono::steady_clock::now() + 15s;
  // Polling stops at "Completed" or after 15 seconds. The checks below then print whatever output
  // was seen.
  while (watch.OutputSoFar().find("Completed") == std::string::npos && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(50ms);
  std::string seen = watch.OutputSoFar();
  EXPECT_NE(seen.find("READY"), std::string::npos) << seen;
  for (const char* state : {"ContainerCreating", "Running", "Completed"})
    EXPECT_NE(seen.find(state), std::string::npos) << state << " missing from:\n" << seen;
}

TEST_F(ClusterTest, KubectlFollowsALogAsItIsWritten) {
  if (!HaveKubectl()) GTEST_SKIP() << "kubectl is not installed";
  json job = Job("talker", "sh:1");
  job["spec"]["template"]["spec"]["containers"][0]["command"] = {"-c", "echo line 1; sleep 1.5; echo line 2"};
  ASSERT_EQ(api_->Post(kJobs, job).status, 201);
  Until(kPods + "?labelSelector=job-name%3Dtalker", [](const Reply& r) {
    return !r.body["items"].empty() && r.body["items"][0]["status"].value("phase", "") == "Running";
  });
  Child follow = StartKubectl(*kube_, {"logs", "-f", "job/talker"});
  auto until = std::chrono::steady_clock::now() + 10s;
  while (follow.OutputSoFar().find("line 1") == std::string::npos && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  // The first line is shown while the container still runs...
  EXPECT_EQ(follow.OutputSoFar(), "line 1\n");
  // The job is not yet Complete, so the line was streamed while the container was still running.
  EXPECT_FALSE(Condition(api_->Get(kJobs + "/talker").body, "Complete"));
  // ...and the follow ends with the container.
  Outcome r = follow.Wait(15s);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "line 1\nline 2\n");
}

// Each case breaks one field. The server is expected to answer 422 with a Status body whose reason
// is Invalid and whose first cause gives the field's path.
TEST_F(ClusterTest, InvalidJobsAndPodsAreRefusedWithStatusBodies) {
  struct Case {
    std::string name;
    std::function<void(json&)> edit;
    std::string field;
  } cases[] = {
      {"negative-deadline", [](json& j) { j["spec"]["activeDeadlineSeconds"] = -1; }, "spec.activeDeadlineSeconds"},
      {"negative-backoff", [](json& j) { j["spec"]["backoffLimit"] = -2; }, "spec.backoffLimit"},
      {"bad-container", [](json& j) { j["spec"]["template"]["spec"]["containers"][0]["name"] = "Main_1"; },
       "spec.template.spec.containers[0].name"},
      {"bad-volume",
       [](json& j) { j["spec"]["template"]["spec"]["volumes"] = {{{"name", "Vol"}, {"emptyDir", json::object()}}}; },
       "spec.template.spec.volumes[0].name"},
      {"unknown-mount",
       [](json& j) {
         j["spec"]["template"]["spec"]["containers"][0]["volumeMounts"] = {{{"name", "none"}, {"mountPath", "/x"}}};
       },
       "spec.template.spec.containers[0].volumeMounts[0].name"},
      {"long-label", [](json& j) { j["spec"]["template"]["metadata"]["labels"]["x"] = std::string(64, 'a'); },
       "spec.template.metadata.labels"},
      {"pod-deadline", [](json& j) { j["spec"]["template"]["spec"]["activeDeadlineSeconds"] = 0; },
       "spec.template.spec.activeDeadlineSeconds"},
  };
  for (const Case& c : cases) {
    json job = Job(c.name, "ok:1");
    c.edit(job);
    Reply r = api_->Post(kJobs, job);
    EXPECT_EQ(r.status, 422) << c.name;
    EXPECT_EQ(r.body.value("kind", ""), "Status") << c.name;
    EXPECT_EQ(r.body.value("reason", ""), "Invalid") << c.name;
    // Only the first cause is checked, so each case breaks just one field.
    EXPECT_EQ(r.body["details"]["causes"][0].value("field", ""), c.field) << c.name << ": " << r.raw;
  }
  // The message joins the kind with its group, the name, the field, the bad value and the rule.
  Reply negative = api_->Post(kJobs, Job("n", "ok:1", {{"activeDeadlineSeconds", -1}}));
  EXPECT_EQ(negative.body.value("message", ""),
            "Job.batch \"n\" is invalid: spec.activeDeadlineSeconds: Invalid value: -1: must be greater than or equal to 0");
}

TEST_F(ClusterTest, FaultsConflictsAndTimeControl) {
  // The next two creates of jobs fail as told; the third goes through.
  Reply armed = api_->Post("/_fake/faults", {{"verb", "create"}, {"resource", "jobs"}, {"count", 2}, {"code", 503},
                                             {"reason", "ServiceUnavailable"}, {"message", "try later"}});
  // Arming the fault is a plain POST. Its reply must be 200 before the next two job creates are
  // expected to return this 503.
  ASSERT_EQ(armed.status, 200) << armed.raw;
  for (int i = 0; i < 2; ++i) {
    Reply r = api_->Post(kJobs, Job("faulty", "hang:1"));
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.body.value("reason", ""), "ServiceUnavailable");
    EXPECT_EQ(r.body.value("message", ""), "try later");
  }
  ASSERT_EQ(api_->Post(kJobs, Job("faulty", "hang:1")).status, 201);

  // Someone writes between a read and the write made from it. (A config map: the job
  // controller's own status writes would make a job's update conflict anyway.)
  const std::string maps = "/api/v1/namespaces/default/configmaps";
  ASSERT_EQ(api_->Post(maps, {{"apiVersion", "v1"}, {"kind", "ConfigMap"}, {"metadata", {{"name", "shared"}}},
                              {"data", {{"k", "v"}}}}).status, 201);
  // After this hook, the test expects a PUT of the object read next to fail with 409, and a fresh
  // read followed by a write to succeed.
  ASSERT_EQ(api_->Post("/_fake/conflicts", {{"resource", "configmaps"}, {"namespace", "default"}, {"name", "shared"}}).status, 200);
  json read = api_->Get(maps + "/shared").body;
  read["metadata"]["labels"]["seen"] = "yes";
  // The PUT carries the resourceVersion from the read just made, yet the hook makes it conflict.
  EXPECT_EQ(api_->Put(maps + "/shared", read).status, 409);
  json again = api_->Get(maps + "/shared").body;
  again["metadata"]["labels"]["seen"] = "yes";
  EXPECT_EQ(api_->Put(maps + "/shared", again).status, 200);

  // Moving the clock ends a running job's deadline; creation times can be set.
  ASSERT_EQ(api_->Post(kJobs, Job("timed", "hang:1", {{"activeDeadlineSeconds", 600}})).status, 201);
  Until(kJobs + "/timed", [](const Reply& r) { return r.body["status"].value("active", 0) == 1; });
  // Moving the clock forward 700 seconds passes the 600-second deadline without any real waiting.
  ASSERT_EQ(api_->Send("PUT", "/_fake/clock?offsetSeconds=700", "", "text/plain").status, 200);
  Reply failed = Until(kJobs + "/timed", [](const Reply& r) { return Condition(r.body, "Failed"); });
  EXPECT_TRUE(Condition(failed.body, "Failed")) << failed.body.dump();
  // The hook sets metadata.creationTimestamp on the job named in the query to the given time, as
  // the GET below confirms.
  Reply stamped = api_->Send("PUT",
                             "/_fake/creation-timestamp?apiVersion=batch/v1&resource=jobs&namespace=default&name=faulty"
                             "&time=2020-01-02T03:04:05Z",
                             "", "text/plain");
  ASSERT_EQ(stamped.status, 200) << stamped.raw;
  EXPECT_EQ(api_->Get(kJobs + "/faulty").body["metadata"]["creationTimestamp"], "2020-01-02T03:04:05Z");
  // The hooks need the token like everything else.
  Client stranger(*kube_, "");
  // An empty token sends no Authorization header, and the test-only hooks then refuse the request
  // with 401.
  EXPECT_EQ(stranger.Send("PUT", "/_fake/clock?offsetSeconds=0", "", "text/plain").status, 401);
}

TEST_F(ClusterTest, PythonClientRunsAJobAndReadsItsLog) {
  if (!HavePythonClient()) GTEST_SKIP() << "python3 with the kubernetes package is not installed";
  // The script passes only if it exits with 0 and prints "ok". Its output is shown on failure.
  Outcome r = RunPython(*kube_, "run_job.py");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("ok"), std::string::npos) << r.out << r.err;
}

// kubectl's `wait`, `get -w` and `delete --cascade=foreground`, done through the
// official Python client's watches since kubectl itself may be missing.
TEST_F(ClusterTest, PythonClientFollowsJobsAndForegroundDeletionThroughWatches) {
  if (!HavePythonClient()) GTEST_SKIP() << "python3 with the kubernetes package is not installed";
  Outcome r = RunPython(*kube_, "watch_job.py");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("ok"), std::string::npos) << r.out << r.err;
}

}  // namespace
}  // namespace fakekube_test
