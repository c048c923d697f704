// The API conventions clients rely on, checked over HTTPS against the running
// fake API server: authentication, Status errors, optimistic concurrency,
// finalizers, selectors, the status subresource, deletion propagation, watches,
// discovery and pod logs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "fake_kube/client.h"
#include "support/fake_kube.h"

namespace fakekube_test {
namespace {

// Collection paths in the default namespace, shared by the tests below.
const std::string kCM = "/api/v1/namespaces/default/configmaps";
const std::string kWidgets = "/apis/example.org/v1alpha1/namespaces/default/widgets";
const std::string kJobs = "/apis/batch/v1/namespaces/default/jobs";
const std::string kPods = "/api/v1/namespaces/default/pods";

// ConfigMap with one data entry; labels default to an empty object, so metadata carries a labels
// key even when there are no labels.
json ConfigMap(const std::string& name, json labels = json::object()) {
  return {{"apiVersion", "v1"}, {"kind", "ConfigMap"}, {"metadata", {{"name", name}, {"labels", labels}}},
          {"data", {{"k", "v"}}}};
}

// Object of the custom Widget kind whose definition the suite loads from crd.yaml.
json Widget(const std::string& name, json spec) {
  return {{"apiVersion", "example.org/v1alpha1"}, {"kind", "Widget"}, {"metadata", {{"name", name}}}, {"spec", spec}};
}

json Pod(const std::string& name) {
  return {{"apiVersion", "v1"},
          {"kind", "Pod"},
          {"metadata", {{"name", name}}},
          {"spec", {{"containers", {{{"name", "main"}, {"image", "busybox"}}}}}}};
}

// Job with restartPolicy Never in its pod template; the server rejects Always for jobs, as
// ErrorsAreStatusObjects shows. The name is set after parsing.
json Job(const std::string& name) {
  json job = json::parse(R"({"apiVersion": "batch/v1", "kind": "Job", "spec": {"template": {"spec": {
      "restartPolicy": "Never", "containers": [{"name": "main", "image": "busybox"}]}}}})");
  job["metadata"]["name"] = name;
  return job;
}

// Writes the Widget definition once per suite into a temporary directory, while every test builds
// its own FakeKube from that manifest and a Client bound to it.
class ApiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // dir_ is a heap pointer set before any fixture exists, because kube_'s initializer reads it;
    // mkdtemp replaces the XXXXXX in place, which needs the writable buffer from data().
    dir_ = new std::string(std::filesystem::temp_directory_path().string() + "/fake-kube-api-XXXXXX");
    ASSERT_NE(mkdtemp(dir_->data()), nullptr);
    std::ofstream(*dir_ + "/crd.yaml") << WidgetDefinitionYaml();
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    std::filesystem::remove_all(*dir_, ec);
    delete dir_;
  }
  // A server that failed to start stops the test before its body, printing the reason.
  void SetUp() override { ASSERT_TRUE(kube_.ok()) << kube_.error(); }

  static std::string* dir_;
  testsupport::FakeKube kube_{{.manifests = {*dir_ + "/crd.yaml"}}};
  // Declared after kube_ so that kube_ is fully built before the Client takes it.
  Client api_{kube_};
};
std::string* ApiTest::dir_ = nullptr;

TEST_F(ApiTest, RefusesMissingOrWrongTokenWithUnauthorizedStatus) {
  // Both an absent token and a wrong one must be refused.
  for (const std::string& token : {std::string(), std::string("not-the-token")}) {
    Client other(kube_, token);
    for (const std::string& path : {std::string("/api"), kCM, kCM + "/x"}) {
      Reply r = other.Get(path);
      EXPECT_EQ(r.status, 401) << path;
      EXPECT_EQ(r.body.value("kind", ""), "Status");
      EXPECT_EQ(r.body.value("reason", ""), "Unauthorized");
      EXPECT_EQ(r.body.value("code", 0), 401);
    }
    // Writes are refused the same way as reads.
    EXPECT_EQ(other.Post(kCM, ConfigMap("sneaky")).status, 401);
  }
  // The valid client confirms that the refused POST created nothing.
  EXPECT_EQ(api_.Get(kCM + "/sneaky").status, 404);
}

TEST_F(ApiTest, ErrorsAreStatusObjects) {
  Reply missing = api_.Get(kJobs + "/nope");
  EXPECT_EQ(missing.status, 404);
  // The whole Status body is compared, so any extra, missing or renamed field fails the test.
  EXPECT_EQ(missing.body, json({{"kind", "Status"},
                                {"apiVersion", "v1"},
                                {"metadata", json::object()},
                                {"status", "Failure"},
                                {"message", "jobs.batch \"nope\" not found"},
                                {"reason", "NotFound"},
                                {"details", {{"name", "nope"}, {"group", "batch"}, {"kind", "jobs"}}},
                                {"code", 404}}));
  // The first create must succeed for the second one with the same name to hit AlreadyExists.
  ASSERT_EQ(api_.Post(kCM, ConfigMap("dup")).status, 201);
  Reply dup = api_.Post(kCM, ConfigMap("dup"));
  EXPECT_EQ(dup.status, 409);
  EXPECT_EQ(dup.body["reason"], "AlreadyExists");
  EXPECT_EQ(dup.body["message"], "configmaps \"dup\" already exists");

  // Upper case letters and the underscore make the name invalid, and the cause points at
  // metadata.name.
  Reply invalid = api_.Post(kCM, ConfigMap("Not_A_Name"));
  EXPECT_EQ(invalid.status, 422);
  EXPECT_EQ(invalid.body["reason"], "Invalid");
  EXPECT_EQ(invalid.body["details"]["causes"][0]["field"], "metadata.name");

  // PUT on a collection, rather than a named object, is not an allowed method.
  Reply method = api_.Send("PUT", kCM, "{}", "application/json");
  EXPECT_EQ(method.status, 405);
  EXPECT_EQ(method.body["reason"], "MethodNotAllowed");

  // A pod without a container and a job that restarts forever are rejected.
  json pod = Pod("empty");
  pod["spec"]["containers"] = json::array();
  EXPECT_EQ(api_.Post(kPods, pod).status, 422);
  json job = Job("always");
  job["spec"]["template"]["spec"]["restartPolicy"] = "Always";
  EXPECT_EQ(api_.Post(kJobs, job).status, 422);
  // Objects of a namespace that does not exist cannot be created.
  EXPECT_EQ(api_.Post("/api/v1/namespaces/nowhere/configmaps", ConfigMap("x")).body["message"],
            "namespaces \"nowhere\" not found");
}

TEST_F(ApiTest, StaleResourceVersionConflicts) {
  Reply created = api_.Post(kCM, ConfigMap("cc"));
  ASSERT_EQ(created.status, 201);
  json first = created.body;
  json update = first;
  update["data"]["k"] = "v2";
  Reply ok = api_.Put(kCM + "/cc", update);
  ASSERT_EQ(ok.status, 200) << ok.raw;
  // An accepted update gets a new resourceVersion but keeps its uid and creationTimestamp.
  EXPECT_NE(ok.body["metadata"]["resourceVersion"], first["metadata"]["resourceVersion"]);
  EXPECT_EQ(ok.body["metadata"]["uid"], first["metadata"]["uid"]);
  EXPECT_EQ(ok.body["metadata"]["creationTimestamp"], first["metadata"]["creationTimestamp"]);

  json stale = first;  // still carries the first resourceVersion
  stale["data"]["k"] = "v3";
  Reply conflict = api_.Put(kCM + "/cc", stale);
  EXPECT_EQ(conflict.status, 409);
  EXPECT_EQ(conflict.body["reason"], "Conflict");
  EXPECT_EQ(conflict.body["message"],
            "Operation cannot be fulfilled on configmaps \"cc\": the object has been modified; please apply your "
            "changes to the latest version and try again");
  // The refused write left the value from the accepted update in place.
  EXPECT_EQ(api_.Get(kCM + "/cc").body["data"]["k"], "v2");

  // A merge patch carrying a stale version is refused as well; one without passes.
  Reply patch = api_.Patch(kCM + "/cc", {{"metadata", {{"resourceVersion", first["metadata"]["resourceVersion"]}}}},
                           "application/merge-patch+json");
  EXPECT_EQ(patch.status, 409);
  EXPECT_EQ(api_.Patch(kCM + "/cc", {{"data", {{"k", "v4"}}}}, "application/merge-patch+json").status, 200);

  // Custom resources need a resourceVersion on update.
  ASSERT_EQ(api_.Post(kWidgets, Widget("w", {{"size", 1}})).status, 201);
  // Without a resourceVersion the Widget PUT is refused with 422 instead of being applied.
  Reply unconditional = api_.Put(kWidgets + "/w", Widget("w", {{"size", 2}}));
  EXPECT_EQ(unconditional.status, 422);

  // Resource versions only grow, and a write that changes nothing keeps it.
  json current = api_.Get(kCM + "/cc").body;
  // current already reflects the v4 patch at its latest version, so this PUT changes nothing and
  // the version must stay the same.
  Reply same = api_.Put(kCM + "/cc", current);
  EXPECT_EQ(same.body["metadata"]["resourceVersion"], current["metadata"]["resourceVersion"]);
  // Versions are compared as numbers, so this holds only while the server hands out decimal
  // strings.
  EXPECT_GT(std::stoull(current["metadata"]["resourceVersion"].get<std::string>()),
            std::stoull(first["metadata"]["resourceVersion"].get<std::string>()));
}

TEST_F(ApiTest, FinalizersHoldDeletionUntilRemoved) {
  json w = Widget("held", {{"size", 1}});
  w["metadata"]["finalizers"] = {"example.org/a", "example.org/b"};
  ASSERT_EQ(api_.Post(kWidgets, w).status, 201);

  // With finalizers present, the delete only marks the object with a deletionTimestamp and leaves
  // it readable.
  Reply del = api_.Delete(kWidgets + "/held", {{"kind", "DeleteOptions"}, {"apiVersion", "v1"},
                                              {"propagationPolicy", "Foreground"}, {"gracePeriodSeconds", 5}});
  ASSERT_EQ(del.status, 200) << del.raw;
  json marked = api_.Get(kWidgets + "/held").body;
  ASSERT_TRUE(marked["metadata"].contains("deletionTimestamp")) << marked.dump();
  std::string stamp = marked["metadata"]["deletionTimestamp"];

  // Deleting again changes nothing; no finalizer may be added now.
  EXPECT_EQ(api_.Delete(kWidgets + "/held").body["metadata"]["deletionTimestamp"], stamp);
  json more = marked;
  more["metadata"]["finalizers"].push_back("example.org/late");
  EXPECT_EQ(api_.Put(kWidgets + "/held", more).status, 422);

  json fewer = marked;
  fewer["metadata"]["finalizers"] = {"example.org/b"};
  // Removing one of two finalizers still keeps the object.
  Reply one_left = api_.Put(kWidgets + "/held", fewer);
  ASSERT_EQ(one_left.status, 200) << one_left.raw;
  EXPECT_EQ(api_.Get(kWidgets + "/held").status, 200);

  // A merge patch with null removes the finalizers key, so the last one goes and the marked object
  // is removed at once.
  Reply last = api_.Patch(kWidgets + "/held", {{"metadata", {{"finalizers", nullptr}}}}, "application/merge-patch+json");
  ASSERT_EQ(last.status, 200) << last.raw;
  EXPECT_EQ(api_.Get(kWidgets + "/held").status, 404);
}

TEST_F(ApiTest, LabelAndFieldSelectorsFilterLists) {
  ASSERT_EQ(api_.Post(kCM, ConfigMap("a", {{"app", "web"}, {"tier", "front"}})).status, 201);
  ASSERT_EQ(api_.Post(kCM, ConfigMap("b", {{"app", "web"}, {"tier", "back"}})).status, 201);
  ASSERT_EQ(api_.Post(kCM, ConfigMap("c", {{"app", "db"}})).status, 201);
  ASSERT_EQ(api_.Post(kCM, ConfigMap("d")).status, 201);
  // Queries are percent-encoded: %3D is an equals sign and %20 a space. Negative terms, != and
  // notin, also match d, which has no labels at all.
  struct Case {
    std::string query;
    std::set<std::string> names;
  } cases[] = {
      {"labelSelector=app%3Dweb", {"a", "b"}},
      {"labelSelector=app%3D%3Dweb", {"a", "b"}},
      {"labelSelector=app!%3Dweb", {"c", "d"}},  // also objects without the label
      {"labelSelector=app%20in%20(db,%20web)", {"a", "b", "c"}},
      {"labelSelector=app%20notin%20(web)", {"c", "d"}},
      {"labelSelector=tier", {"a", "b"}},
      {"labelSelector=!tier", {"c", "d"}},
      {"labelSelector=app%3Dweb,tier!%3Dfront", {"b"}},
      {"labelSelector=app%3Dnone", {}},
      {"labelSelector=", {"a", "b", "c", "d"}},
      {"fieldSelector=metadata.name%3Dc", {"c"}},
      {"fieldSelector=metadata.name!%3Dc,metadata.namespace%3Ddefault", {"a", "b", "d"}},
      {"labelSelector=app%3Dweb&fieldSelector=metadata.name%3Da", {"a"}},
  };
  for (const Case& c : cases) {
    Reply r = api_.Get(kCM + "?" + c.query);
    ASSERT_EQ(r.status, 200) << c.query << ": " << r.raw;
    EXPECT_EQ(r.body["kind"], "ConfigMapList");
    std::set<std::string> names;
    for (const json& item : r.body["items"]) names.insert(item["metadata"]["name"]);
    EXPECT_EQ(names, c.names) << c.query;
  }
  // Malformed: in without parentheses, a doubled equals sign, an empty key, a field outside
  // metadata, and a term with no operator.
  for (const std::string& bad : {"labelSelector=app%20in%20web", "labelSelector=a%3Db%3Dc", "labelSelector=%3Dx",
                                 "fieldSelector=data.k%3Dv", "fieldSelector=nonsense"}) {
    Reply r = api_.Get(kCM + "?" + bad);
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(r.body.value("reason", ""), "BadRequest") << bad;
  }
  // Paging hands out every item exactly once.
  std::vector<std::string> paged;
  std::string next;
  do {
    Reply r = api_.Get(kCM + "?limit=3" + (next.empty() ? "" : "&continue=" + next));
    ASSERT_EQ(r.status, 200);
    for (const json& item : r.body["items"]) paged.push_back(item["metadata"]["name"]);
    next = r.body["metadata"].value("continue", "");
  } while (!next.empty());
  EXPECT_EQ(paged, (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(ApiTest, StatusSubresourceSeparatesSpecAndStatus) {
  ASSERT_EQ(api_.Post(kWidgets, Widget("s", {{"size", 1}})).status, 201);
  json w = api_.Get(kWidgets + "/s").body;
  // A new object with a spec starts at generation 1.
  EXPECT_EQ(w["metadata"]["generation"], 1);

  // PUT of the object ignores status; a spec change bumps the generation.
  w["spec"]["size"] = 2;
  w["status"] = {{"state", "ignored"}};
  Reply put = api_.Put(kWidgets + "/s", w);
  ASSERT_EQ(put.status, 200) << put.raw;
  // status is dropped from the reply, not just left unchanged.
  EXPECT_FALSE(put.body.contains("status"));
  EXPECT_EQ(put.body["metadata"]["generation"], 2);

  // PUT of .../status changes status only: spec and labels stay, generation too.
  json s = put.body;
  s["spec"]["size"] = 99;
  s["metadata"]["labels"] = {{"x", "y"}};
  s["status"] = {{"state", "READY"}};
  Reply st = api_.Put(kWidgets + "/s/status", s);
  ASSERT_EQ(st.status, 200) << st.raw;
  json now = api_.Get(kWidgets + "/s").body;
  EXPECT_EQ(now["status"]["state"], "READY");
  EXPECT_EQ(now["spec"]["size"], 2);
  // Labels sent through the status write are ignored; the object had none, so the key is still
  // absent.
  EXPECT_FALSE(now["metadata"].contains("labels"));
  EXPECT_EQ(now["metadata"]["generation"], 2);
  // The status write still checks the resourceVersion.
  EXPECT_EQ(api_.Put(kWidgets + "/s/status", s).status, 409);

  // Tests drive jobs and pods through their status, as the controllers would.
  ASSERT_EQ(api_.Post(kJobs, Job("j")).status, 201);
  json job = api_.Get(kJobs + "/j").body;
  // Creation added the job-name label to the template and a selector on the job's own uid.
  EXPECT_EQ(job["spec"]["template"]["metadata"]["labels"]["job-name"], "j");
  EXPECT_EQ(job["spec"]["selector"]["matchLabels"]["batch.kubernetes.io/controller-uid"], job["metadata"]["uid"]);
  job["status"] = {{"conditions", {{{"type", "Complete"}, {"status", "True"}}}}, {"succeeded", 1}};
  ASSERT_EQ(api_.Put(kJobs + "/j/status", job).status, 200);
  EXPECT_EQ(api_.Get(kJobs + "/j").body["status"]["conditions"][0]["type"], "Complete");

  ASSERT_EQ(api_.Post(kPods, Pod("p")).status, 201);
  json pod = api_.Get(kPods + "/p").body;
  EXPECT_EQ(pod["status"]["phase"], "Pending");
  // A strategic merge patch on the pod's status subresource sets one container's waiting state.
  Reply ps = api_.Patch(kPods + "/p/status",
                        {{"status", {{"containerStatuses", {{{"name", "main"},
                                                              {"state", {{"waiting", {{"reason", "ContainerCreating"}}}}}}}}}}},
                        "application/strategic-merge-patch+json");
  ASSERT_EQ(ps.status, 200) << ps.raw;
  EXPECT_EQ(api_.Get(kPods + "/p").body["status"]["containerStatuses"][0]["state"]["waiting"]["reason"],
            "ContainerCreating");
}

TEST_F(ApiTest, DeletionPropagatesToOwnedObjects) {
  struct Case {
    std::string policy;  // "" for the Job default (orphan)
    bool pod_remains;
  } cases[] = {{"", true}, {"Orphan", true}, {"Background", false}, {"Foreground", false}};
  int n = 0;
  for (const Case& c : cases) {
    std::string name = "job" + std::to_string(n++);
    Reply job = api_.Post(kJobs, Job(name));
    ASSERT_EQ(job.status, 201);
    json pod = Pod(name + "-pod");
    pod["metadata"]["ownerReferences"] = {{{"apiVersion", "batch/v1"}, {"kind", "Job"}, {"name", name},
                                           {"uid", job.body["metadata"]["uid"]}, {"controller", true}}};
    ASSERT_EQ(api_.Post(kPods, pod).status, 201);
    std::string query = c.policy.empty() ? "" : "?propagationPolicy=" + c.policy;
    ASSERT_EQ(api_.Delete(kJobs + "/" + name + query).status, 200) << c.policy;
    EXPECT_EQ(api_.Get(kJobs + "/" + name).status, 404);
    Reply left = api_.Get(kPods + "/" + name + "-pod");
    EXPECT_EQ(left.status == 200, c.pod_remains) << c.policy;
    // A pod left behind loses its owner reference.
    if (c.pod_remains) EXPECT_FALSE(left.body["metadata"].contains("ownerReferences")) << c.policy;
  }
  // An unknown policy gets 422 even though job x does not exist, so the policy is checked before
  // the object is looked up.
  EXPECT_EQ(api_.Delete(kJobs + "/x?propagationPolicy=Sideways").status, 422);

  // Preconditions guard a delete.
  Reply cm = api_.Post(kCM, ConfigMap("guarded"));
  // A uid precondition that does not match makes the delete a conflict.
  Reply wrong = api_.Delete(kCM + "/guarded", {{"preconditions", {{"uid", "other"}}}});
  EXPECT_EQ(wrong.status, 409);
  Reply right = api_.Delete(kCM + "/guarded", {{"preconditions", {{"uid", cm.body["metadata"]["uid"]}}}});
  EXPECT_EQ(right.status, 200);
  EXPECT_EQ(right.body["status"], "Success");
}

TEST_F(ApiTest, WatchReportsChangesAfterResourceVersion) {
  Reply list = api_.Get(kCM);
  std::string from = list.body["metadata"]["resourceVersion"];
  std::vector<std::pair<std::string, std::string>> seen;
  // The watch runs on a separate Client in a thread and stops once the callback has seen four
  // events; seen is read only after join.
  std::thread watcher([&] {
    Client c(kube_);
    // The watch starts from the list's resourceVersion and is limited to objects labelled w=1.
    c.Watch(kCM + "?watch=true&timeoutSeconds=60&labelSelector=w%3D1&resourceVersion=" + from, [&](const json& e) {
      seen.emplace_back(e["type"], e["object"]["metadata"]["name"]);
      return seen.size() < 4;
    });
  });
  // other is created without the label, so it is not reported then; once a patch gives it w=1 it
  // shows up as ADDED, not MODIFIED.
  ASSERT_EQ(api_.Post(kCM, ConfigMap("other")).status, 201);  // not selected
  ASSERT_EQ(api_.Post(kCM, ConfigMap("x", {{"w", "1"}})).status, 201);
  ASSERT_EQ(api_.Patch(kCM + "/x", {{"data", {{"k", "2"}}}}, "application/merge-patch+json").status, 200);
  ASSERT_EQ(api_.Patch(kCM + "/other", {{"metadata", {{"labels", {{"w", "1"}}}}}}, "application/merge-patch+json").status, 200);
  ASSERT_EQ(api_.Delete(kCM + "/x").status, 200);
  watcher.join();
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                      {"ADDED", "x"}, {"MODIFIED", "x"}, {"ADDED", "other"}, {"DELETED", "x"}}));
}

TEST_F(ApiTest, DiscoveryDescribesResourcesAndAnswersAggregatedRequestsClassically) {
  Reply groups = api_.Get("/apis");
  ASSERT_EQ(groups.status, 200);
  std::set<std::string> names;
  for (const json& g : groups.body["groups"]) names.insert(g["name"]);
  // Exactly these three groups are listed; the core group does not appear under /apis.
  EXPECT_EQ(names, (std::set<std::string>{"batch", "apiextensions.k8s.io", "example.org"}));

  Reply res = api_.Get("/apis/example.org/v1alpha1");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.body["kind"], "APIResourceList");
  json widgets = res.body["resources"][0];
  EXPECT_EQ(widgets["name"], "widgets");
  EXPECT_EQ(widgets["singularName"], "widget");
  EXPECT_EQ(widgets["kind"], "Widget");
  EXPECT_EQ(widgets["namespaced"], true);
  // Short names and verbs come from the loaded definition.
  EXPECT_EQ(widgets["shortNames"], json({"wd"}));
  EXPECT_NE(std::find(widgets["verbs"].begin(), widgets["verbs"].end(), "patch"), widgets["verbs"].end());
  // The status subresource is listed as its own resource right after widgets.
  EXPECT_EQ(res.body["resources"][1]["name"], "widgets/status");

  const std::string aggregated = "application/json;g=apidiscovery.k8s.io;v=v2;as=APIGroupDiscoveryList";
  // A client that asks for the aggregated form with plain JSON as a fallback gets the classic
  // APIGroupList, and one that asks only for the aggregated form gets 406.
  Reply fallback = api_.Get("/apis", aggregated + ",application/json");
  EXPECT_EQ(fallback.status, 200);
  EXPECT_EQ(fallback.content_type, "application/json");
  EXPECT_EQ(fallback.body["kind"], "APIGroupList");
  EXPECT_EQ(api_.Get("/apis", aggregated).status, 406);

  // A definition created at run time shows up at once; deleting it removes it.
  EXPECT_EQ(api_.Get("/apis/example.org/v1alpha1/namespaces/default/widgets").status, 200);
  // The definition is deleted by its name, plural then group, which drops both the group version
  // and its collection.
  EXPECT_EQ(api_.Delete("/apis/apiextensions.k8s.io/v1/customresourcedefinitions/widgets.example.org").status, 200);
  EXPECT_EQ(api_.Get("/apis/example.org/v1alpha1").status, 404);
  EXPECT_EQ(api_.Get("/apis/example.org/v1alpha1/namespaces/default/widgets").status, 404);
}

TEST_F(ApiTest, PodsAndJobsGetTheServersDefaults) {
  Reply pod = api_.Post(kPods, Pod("defaulted"));
  ASSERT_EQ(pod.status, 201) << pod.raw;
  Reply job = api_.Post(kJobs, Job("defaulted"));
  ASSERT_EQ(job.status, 201) << job.raw;
  const json& ps = pod.body["spec"];
  const json& js = job.body["spec"];
  const json& ts = js["template"]["spec"];
  struct Case {
    std::string what;
    json got;
    json want;
  } cases[] = {
      {"pod terminationGracePeriodSeconds", ps["terminationGracePeriodSeconds"], 30},
      {"pod dnsPolicy", ps["dnsPolicy"], "ClusterFirst"},
      {"pod schedulerName", ps["schedulerName"], "default-scheduler"},
      {"pod restartPolicy", ps["restartPolicy"], "Always"},
      {"pod serviceAccountName", ps["serviceAccountName"], "default"},
      {"pod enableServiceLinks", ps["enableServiceLinks"], true},
      {"pod imagePullPolicy (no tag)", ps["containers"][0]["imagePullPolicy"], "Always"},
      {"pod terminationMessagePath", ps["containers"][0]["terminationMessagePath"], "/dev/termination-log"},
      {"pod terminationMessagePolicy", ps["containers"][0]["terminationMessagePolicy"], "File"},
      {"pod tolerations", ps["tolerations"].size(), 2},
      {"job backoffLimit", js["backoffLimit"], 6},
      {"job completions", js["completions"], 1},
      {"job parallelism", js["parallelism"], 1},
      {"job completionMode", js["completionMode"], "NonIndexed"},
      {"job suspend", js["suspend"], false},
      {"template dnsPolicy", ts["dnsPolicy"], "ClusterFirst"},
      {"template terminationGracePeriodSeconds", ts["terminationGracePeriodSeconds"], 30},
      {"template restartPolicy (given)", ts["restartPolicy"], "Never"},
      {"template has no service account yet", ts.contains("serviceAccountName"), false},
      {"job generation", job.body["metadata"]["generation"], 1},
      {"pod generation", pod.body["metadata"].contains("generation"), false},
  };
  // got and want are both JSON, so a count, a flag or a string can share one table.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;

  // Parallelism alone leaves completions unset; a tagged image is pulled if absent.
  json par = Job("parallel");
  // Setting only parallelism leaves completions unset.
  par["spec"]["parallelism"] = 3;
  // The colon before the registry port is not read as a tag; the tag is 1.2, so the pull policy
  // defaults to IfNotPresent.
  par["spec"]["template"]["spec"]["containers"][0]["image"] = "registry.local:5000/tool:1.2";
  Reply p = api_.Post(kJobs, par);
  ASSERT_EQ(p.status, 201) << p.raw;
  EXPECT_FALSE(p.body["spec"].contains("completions"));
  EXPECT_EQ(p.body["spec"]["template"]["spec"]["containers"][0]["imagePullPolicy"], "IfNotPresent");

  // Only kinds that keep a generation have one, and it moves with the spec alone.
  Reply cm = api_.Post(kCM, ConfigMap("plain"));
  EXPECT_FALSE(cm.body["metadata"].contains("generation"));
  // A label change leaves the generation at 1; the spec change after it moves it to 2.
  Reply labelled = api_.Patch(kJobs + "/defaulted", {{"metadata", {{"labels", {{"x", "y"}}}}}},
                              "application/merge-patch+json");
  EXPECT_EQ(labelled.body["metadata"]["generation"], 1);
  Reply suspended = api_.Patch(kJobs + "/defaulted", {{"spec", {{"suspend", true}}}}, "application/merge-patch+json");
  EXPECT_EQ(suspended.body["metadata"]["generation"], 2);
}

TEST_F(ApiTest, ProtobufBodiesWithFieldsThisServerDoesNotKnowAreRefusedByName) {
  // A ConfigMap message with field 99, in the k8s envelope.
  auto bytes = [](std::initializer_list<std::string> parts) {
    std::string s;
    for (const std::string& p : parts) s += p;
    return s;
  };
  // Builds one length-delimited protobuf field: a tag byte holding the field number shifted left
  // by three with wire type 2, then a single length byte. This fits only field numbers below 16
  // and payloads under 128 bytes. For example, field(1, "v1") gives the bytes 0x0A, 0x02, 'v',
  // '1'.
  auto field = [](int num, const std::string& payload) {
    return std::string(1, static_cast<char>((num << 3) | 2)) + static_cast<char>(payload.size()) + payload;
  };
  // The envelope's type part holds v1 as field 1 and ConfigMap as field 2.
  std::string type_meta = field(1, "v1") + field(2, "ConfigMap");
  // The object bytes nest the name pb as field 1 inside field 1, followed by the stray field.
  std::string raw = field(1, field(1, "pb")) + "\x98\x06\x01";  // field 99, varint 1
  // std::string("k8s\0", 4) keeps the trailing NUL, which building from the plain literal would
  // drop.
  std::string body = bytes({std::string("k8s\0", 4), field(1, type_meta), field(2, raw)});
  Reply r = api_.Send("POST", kCM, body, "application/vnd.kubernetes.protobuf");
  EXPECT_EQ(r.status, 415);
  EXPECT_NE(r.body.value("message", "").find("field 99 of ConfigMap"), std::string::npos) << r.raw;
  // The refused body created nothing.
  EXPECT_EQ(api_.Get(kCM + "/pb").status, 404);
  // The same envelope without the stray field creates the object.
  std::string good = bytes({std::string("k8s\0", 4), field(1, type_meta), field(2, field(1, field(1, "pb")))});
  EXPECT_EQ(api_.Send("POST", kCM, good, "application/vnd.kubernetes.protobuf").status, 201);
}

TEST_F(ApiTest, PodLogsComeFromTheTestHook) {
  ASSERT_EQ(api_.Post(kPods, Pod("logger")).status, 201);
  // Before the hook sets any text, the log is empty.
  EXPECT_EQ(api_.Get(kPods + "/logger/log").raw, "");
  // A test-only path on the fake server sets the log text for pod logger in namespace default.
  ASSERT_EQ(api_.Send("PUT", "/_fake/logs/default/logger", "one\ntwo\nthree\n", "text/plain").status, 200);
  Reply all = api_.Get(kPods + "/logger/log");
  EXPECT_EQ(all.status, 200);
  EXPECT_EQ(all.raw, "one\ntwo\nthree\n");
  // tailLines=2 keeps the last two lines, with their line ends.
  EXPECT_EQ(api_.Get(kPods + "/logger/log?tailLines=2").raw, "two\nthree\n");
  // Asking for a container the pod does not have is a bad request.
  EXPECT_EQ(api_.Get(kPods + "/logger/log?container=other").status, 400);
  EXPECT_EQ(api_.Get(kPods + "/ghost/log").status, 404);
  Reply stats = api_.Get("/_fake/stats");
  // Every log request above is counted, the refused ones included: the empty read, the full read,
  // the tail, the wrong container and the missing pod make five.
  EXPECT_EQ(stats.body["requests"]["get pods/log"], 5);
}

}  // namespace
}  // namespace fakekube_test
