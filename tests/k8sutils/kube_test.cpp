// The client layer against the fake API server. Requests go through a small
// loopback relay in this file, which lets a test make the server change an object
// between two of our requests, or answer with a broken reply.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "k8sutils/crdutils.h"
#include "k8sutils/jobs.h"
#include "k8sutils/kubeclient.h"
#include "k8sutils/objects.h"
#include "support/fake_kube.h"
#include "support/kube_relay.h"

namespace k8sutils {
namespace {

// The fake server holds a namespaced Neutron definition with a status subresource and a password
// field marked secret, and a cluster-scoped definition whose kind Gizmo differs from its singular
// name gadget. It also holds a Neutron main with one finalizer, a Secret whose data includes an
// empty value, and a ConfigMap.
constexpr const char* kManifests = R"(
apiVersion: apiextensions.k8s.io/v1
kind: CustomResourceDefinition
metadata:
  name: neutrons.orvik.example.org
spec:
  group: orvik.example.org
  scope: Namespaced
  names: {plural: neutrons, singular: neutron, kind: Neutron, listKind: NeutronList}
  versions:
  - name: v1alpha1
    served: true
    storage: true
    subresources: {status: {}}
    schema:
      openAPIV3Schema:
        type: object
        x-kubernetes-preserve-unknown-fields: true
        properties:
          spec:
            type: object
            x-kubernetes-preserve-unknown-fields: true
            properties:
              auth:
                type: object
                properties:
                  password: {type: string, format: secret}
                  user: {type: string}
---
apiVersion: apiextensions.k8s.io/v1
kind: CustomResourceDefinition
metadata:
  name: gadgets.orvik.example.org
spec:
  group: orvik.example.org
  scope: Cluster
  names: {plural: gadgets, singular: gadget, kind: Gizmo, listKind: GizmoList}
  versions:
  - name: v1alpha1
    served: true
    storage: true
    schema:
      openAPIV3Schema: {type: object, x-kubernetes-preserve-unknown-fields: true}
---
apiVersion: orvik.example.org/v1alpha1
kind: Neutron
metadata: {name: main, namespace: default, finalizers: [orvik.example.org/cleanup]}
spec: {b: 1, a: {y: 2, x: 1}}
---
apiVersion: v1
kind: Secret
metadata: {name: creds, namespace: default}
data: {fernet_key: a2V5LXRleHQ=, other: ""}
---
apiVersion: v1
kind: ConfigMap
metadata: {name: settings, namespace: default}
data: {HELM_REPO: "oci://127.0.0.1/charts"}
)";

// Relays our clients' requests to the fake server, recording each one, and runs
// hooks or canned replies that a test set for a method and path.
class Relay {
 public:
  using Hook = std::function<void(const httplib::Request&)>;
  // A fixed reply sent back as JSON instead of relaying the request.
  struct Canned {
    int status;
    std::string body;
  };

  // Every request reaching the relay goes through Intercept first. relay_ is declared last and so
  // constructed last, which means the mutex and maps exist before any request can call back into
  // this object.
  explicit Relay(const testsupport::FakeKube& kube)
      : relay_(kube, [this](const httplib::Request& req, httplib::Response& res) { return Intercept(req, res); }) {}
  std::string URL() const { return relay_.URL(); }

  // Runs hook (once) before relaying the next request of method to path.
  void Before(const std::string& method, const std::string& path, Hook hook) {
    std::lock_guard lock(mu_);
    // Keyed by method and path only, so the query string plays no part in matching. A second
    // Before for the same key replaces the first.
    hooks_[method + " " + path] = std::move(hook);
  }
  // Answers requests of method to path with status and body from now on.
  void Answer(const std::string& method, const std::string& path, Canned reply) {
    std::lock_guard lock(mu_);
    // Unlike a hook, a canned reply stays until Clear, so every matching request gets it.
    canned_[method + " " + path] = std::move(reply);
  }
  // Counts, the total and the recorded queries and bodies survive Clear, which is why most tests
  // compare counts taken before and after.
  void Clear() {
    std::lock_guard lock(mu_);
    canned_.clear();
    hooks_.clear();
  }
  // Requests of method to path relayed so far.
  int Count(const std::string& method, const std::string& path) {
    std::lock_guard lock(mu_);
    return counts_[method + " " + path];
  }
  int Total() {
    std::lock_guard lock(mu_);
    return total_;
  }
  const std::vector<std::string>& Queries() const { return queries_; }
  const std::vector<std::string>& Bodies() const { return bodies_; }

  // A client that talks to the fake server directly, as the conflict test uses it while the relay
  // is holding one of our requests.
  std::unique_ptr<httplib::SSLClient> Direct() const { return relay_.Direct(); }

 private:
  // Returns false to pass the request on to the server, and true when a canned reply has been
  // written instead. Recording and lookups happen under the lock, but the hook runs after the lock
  // is released. So a hook can call Answer, Before or Count without deadlocking on the
  // non-recursive mutex, and other requests are not stalled meanwhile.
  bool Intercept(const httplib::Request& req, httplib::Response& res) {
    const std::string key = req.method + " " + req.path;
    Hook hook;
    std::optional<Canned> canned;
    {
      std::lock_guard lock(mu_);
      ++counts_[key];
      ++total_;
      std::string q;
      // Parameters are joined with & and their values kept as httplib decoded them, so a selector
      // reads as labelSelector=none=here.
      for (const auto& [k, v] : req.params) q += (q.empty() ? "" : "&") + k + "=" + v;
      queries_.push_back(key + "?" + q);
      bodies_.push_back(req.body);
      if (auto it = hooks_.find(key); it != hooks_.end()) {
        // Moved out and erased so the hook fires for a single request only.
        hook = std::move(it->second);
        hooks_.erase(it);
      }
      if (auto it = canned_.find(key); it != canned_.end()) canned = it->second;
    }
    if (hook) hook(req);
    if (!canned) return false;
    res.status = canned->status;
    res.set_content(canned->body, "application/json");
    return true;
  }

  std::mutex mu_;
  std::map<std::string, Hook> hooks_;
  std::map<std::string, Canned> canned_;
  std::map<std::string, int> counts_;
  int total_ = 0;
  std::vector<std::string> queries_, bodies_;
  testsupport::KubeRelay relay_;  // last: stopped first, while the records above still exist
};

class Kube : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id in the name keeps concurrent test processes from overwriting each other's
    // manifest file.
    manifest_dir_ = std::filesystem::temp_directory_path() / ("k8s-manifests-" + std::to_string(getpid()));
    std::filesystem::create_directories(manifest_dir_);
    std::ofstream(manifest_dir_ / "objects.yaml") << kManifests;
    kube_ = new testsupport::FakeKube({.manifests = {(manifest_dir_ / "objects.yaml").string()}});
    // On a failed start the relay and clients stay unset, and SetUp then fails each test with the
    // server's error before touching the null relay.
    if (!kube_->ok()) return;
    relay_ = new Relay(*kube_);
    RestConfig cfg;
    // Clients point at the relay, not the server, so every request they make is recorded and can
    // be hooked or answered. The init result is kept for SetUp to report in each test.
    cfg.Host = relay_->URL();
    cfg.BearerToken = kube_->token();
    init_error_ = InitClientsWithConfig(cfg);
  }
  static void TearDownTestSuite() {
    // The relay forwards to the fake server, so it goes first.
    delete relay_;
    delete kube_;
    std::filesystem::remove_all(manifest_dir_);
  }
  void SetUp() override {
    ASSERT_TRUE(kube_->ok()) << kube_->error();
    ASSERT_FALSE(init_error_) << init_error_.message();
    // Drops hooks and canned replies left by an earlier test. Server state, such as the main
    // Neutron and its finalizers, carries over between tests.
    relay_->Clear();
  }
  static Relay& relay() { return *relay_; }

  static inline std::filesystem::path manifest_dir_;
  static inline testsupport::FakeKube* kube_ = nullptr;
  static inline Relay* relay_ = nullptr;
  static inline base::Error init_error_;
};

const base::Context kCtx = base::Context::Background();
const std::string kNeutronPath = "/apis/orvik.example.org/v1alpha1/namespaces/default/neutrons/main";
const std::string kDiscoveryPath = "/apis/orvik.example.org/v1alpha1";

TEST_F(Kube, MappingIsLearntOnceThenEachGetIsOneRequest) {
  // The first lookup in this process learns the group version (one request)...
  int learnt = relay().Count("GET", kDiscoveryPath);
  auto rc = GetResourceClient(kCtx, "default", "orvik.example.org", "v1alpha1", "Neutron");
  ASSERT_TRUE(rc.has_value()) << rc.error().message();
  EXPECT_EQ(rc->Resource.Name, "neutrons");
  EXPECT_TRUE(rc->Resource.Namespaced);
  EXPECT_EQ(rc->Resource.Kind, "Neutron");
  // At most one, because an earlier lookup in this process may already have cached the mapping and
  // sent nothing.
  EXPECT_LE(relay().Count("GET", kDiscoveryPath) - learnt, 1);

  // ...and from then on a get costs exactly one request.
  int before = relay().Total();
  for (int i = 0; i < 3; ++i) {
    auto obj = GetObject(kCtx, "main", "default", "orvik.example.org", "v1alpha1", "Neutron");
    ASSERT_TRUE(obj.has_value()) << obj.error().message();
    EXPECT_EQ(obj->GetName(), "main");
  }
  // Exactly three requests in total: the cached gets bring no discovery traffic with them.
  EXPECT_EQ(relay().Total() - before, 3);
  EXPECT_EQ(relay().Count("GET", kNeutronPath), 3);

  // Cluster-scoped resources go without a namespace in the path.
  auto gadgets = GetResourceClient(kCtx, "default", "orvik.example.org", "v1alpha1", "Gizmo");
  ASSERT_TRUE(gadgets.has_value());
  EXPECT_FALSE(gadgets->Resource.Namespaced);
  ASSERT_TRUE(gadgets->Client.List(kCtx).has_value());
  // The cluster-scoped list hits a path without /namespaces/default, although the client was asked
  // for namespace default.
  EXPECT_EQ(relay().Count("GET", "/apis/orvik.example.org/v1alpha1/gadgets"), 1);
}

TEST_F(Kube, UnknownKindOrGroupIsAMappingError) {
  ASSERT_TRUE(GetResourceClient(kCtx, "default", "orvik.example.org", "v1alpha1", "Neutron").has_value());
  int asked = relay().Count("GET", kDiscoveryPath);
  // Proton is in no definition, so the lookup still misses after the one refresh.
  auto unknown = GetObject(kCtx, "main", "default", "orvik.example.org", "v1alpha1", "Proton");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_TRUE(base::IsKind(unknown.error(), kNoKindMatch));
  EXPECT_EQ(unknown.error().message(), R"(no matches for kind "Proton" in version "orvik.example.org/v1alpha1")");
  // The server was asked once more in case it learnt the kind since.
  EXPECT_EQ(relay().Count("GET", kDiscoveryPath) - asked, 1);

  auto group = GetObject(kCtx, "main", "default", "nowhere.example.org", "v1", "Neutron");
  ASSERT_FALSE(group.has_value());
  EXPECT_TRUE(base::IsKind(group.error(), kNoKindMatch));
}

TEST_F(Kube, DefinitionsBySingularNameOnly) {
  // Lookup is by singular name, ignoring case, so NEUTRON and gadget match while the plural, the
  // kind Gizmo and the list kind do not. IsSecret takes a dash-joined path from the object root:
  // spec-auth-password is marked secret, the user field is not, and auth-password lacks the spec
  // prefix.
  auto crd = NewCRDObj(kCtx, "NEUTRON");
  ASSERT_TRUE(crd.has_value()) << crd.error().message();
  EXPECT_EQ((*crd)->GetName(), "neutrons.orvik.example.org");
  EXPECT_TRUE((*crd)->IsSecret("spec-auth-password"));
  EXPECT_FALSE((*crd)->IsSecret("spec-auth-user"));
  EXPECT_FALSE((*crd)->IsSecret("auth-password"));

  ASSERT_TRUE(NewCRDObj(kCtx, "gadget").has_value());
  for (const char* kind : {"neutrons", "Gizmo", "NeutronList"}) {
    auto miss = NewCRDObj(kCtx, kind);
    ASSERT_FALSE(miss.has_value()) << kind;
    EXPECT_EQ(miss.error().message(), std::string("could not find crd for ") + kind);
  }
  // The list was fetched once for all of these.
  EXPECT_LE(relay().Count("GET", "/apis/apiextensions.k8s.io/v1/customresourcedefinitions"), 1);

  auto all = ListCRDs(kCtx, {.LabelSelector = "none=here"});
  ASSERT_TRUE(all.has_value());
  EXPECT_TRUE(all->empty());
  EXPECT_EQ(relay().Queries().back(),
            "GET /apis/apiextensions.k8s.io/v1/customresourcedefinitions?labelSelector=none=here");
}

// The object as the server has it now.
Unstructured Fetch() {
  auto obj = GetObject(kCtx, "main", "default", "orvik.example.org", "v1alpha1", "Neutron");
  EXPECT_TRUE(obj.has_value());
  // A failed get has already failed the test through EXPECT; the empty object lets the caller
  // carry on.
  return obj.value_or(Unstructured());
}

TEST_F(Kube, FinalizersWriteOnlyWhenTheListChanges) {
  // mine is fetched once and never refreshed. Yet, as the expected lists show, each step builds on
  // the list the previous step left on the server, not on this copy.
  Unstructured mine = Fetch();
  const auto original = mine.Object();
  using V = std::vector<std::string>;

  struct Step { const char* name; bool add; V names; V want; int writes; };
  for (const Step& s : {
           // New names are appended after the existing ones, in the order given. Adding a name
           // already present, or removing an absent one, costs no write, and removal keeps the
           // remaining order. The last step restores the single original finalizer for later
           // tests.
           Step{"add present", true, {"orvik.example.org/cleanup"}, {"orvik.example.org/cleanup"}, 0},
           Step{"add one new of two", true, {"orvik.example.org/cleanup", "b/x"}, {"orvik.example.org/cleanup", "b/x"}, 1},
           Step{"add two new, in order", true, {"d/x", "c/x"}, {"orvik.example.org/cleanup", "b/x", "d/x", "c/x"}, 1},
           Step{"remove absent", false, {"z/x"}, {"orvik.example.org/cleanup", "b/x", "d/x", "c/x"}, 0},
           Step{"remove two, order kept", false, {"b/x", "orvik.example.org/cleanup"}, {"d/x", "c/x"}, 1},
           Step{"remove the rest", false, {"c/x", "d/x"}, {}, 1},
           Step{"add to an empty list", true, {"orvik.example.org/cleanup"}, {"orvik.example.org/cleanup"}, 1},
       }) {
    SCOPED_TRACE(s.name);
    int puts = relay().Count("PUT", kNeutronPath);
    auto err = s.add ? AddFinalizer(kCtx, mine, s.names) : RemoveFinalizer(kCtx, mine, s.names);
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(relay().Count("PUT", kNeutronPath) - puts, s.writes);
    EXPECT_EQ(Fetch().GetFinalizers(), s.want);
  }
  // The caller's copy is never touched.
  EXPECT_EQ(mine.Object(), original);
}

TEST_F(Kube, FinalizerConflictIsReturnedNotRetried) {
  Unstructured mine = Fetch();
  // Someone else writes the object between our read and our write.
  // (Straight to the server: our own client is busy with the request being held.)
  relay().Before("PUT", kNeutronPath, [&](const httplib::Request&) {
    // Runs while our PUT is held in the relay. The direct write moves the object's resource
    // version on, so the PUT relayed afterwards carries an old one and is refused.
    auto direct = relay().Direct();
    auto r = direct->Get(kNeutronPath.c_str());
    ASSERT_TRUE(r && r->status == 200);
    Unstructured other(base::Dynamic::parse(r->body));
    UpdateAnnotations(other, {{"touched", "yes"}});
    auto w = direct->Put(kNeutronPath.c_str(), other.Object().dump(), "application/json");
    ASSERT_TRUE(w && w->status == 200);
  });
  int puts = relay().Count("PUT", kNeutronPath);
  auto err = AddFinalizer(kCtx, mine, {"late/x"});
  ASSERT_TRUE(err);
  EXPECT_TRUE(IsConflict(err)) << err.kind() << ": " << err.message();
  // Exactly one PUT: the conflict goes back to the caller instead of being retried with a fresh
  // read.
  EXPECT_EQ(relay().Count("PUT", kNeutronPath) - puts, 1);
  EXPECT_EQ(Fetch().GetAnnotations().at("touched"), "yes");
  auto fin = Fetch().GetFinalizers();
  EXPECT_EQ(std::find(fin.begin(), fin.end(), "late/x"), fin.end());
}

TEST_F(Kube, UpdatesAndStatus) {
  Unstructured obj = Fetch();
  obj.Object()["spec"]["b"] = 2;
  // obj keeps the resource version it was fetched with, which is what makes the second update
  // below stale.
  auto updated = UpdateObject(kCtx, obj, "default", "orvik.example.org", "v1alpha1", "Neutron");
  ASSERT_TRUE(updated.has_value()) << updated.error().message();
  EXPECT_EQ(updated->Object()["spec"]["b"], 2);
  EXPECT_NE(updated->GetResourceVersion(), obj.GetResourceVersion());

  // A stale copy is refused with the server's conflict.
  auto stale = UpdateObject(kCtx, obj, "default", "orvik.example.org", "v1alpha1", "Neutron");
  ASSERT_FALSE(stale.has_value());
  EXPECT_TRUE(IsConflict(stale.error()));

  Unstructured st = *updated;
  st.Object()["status"] = {{"state", "READY"}, {"processedSpec", {{"a", 1}}}};
  // Written through the status subresource that the Neutron definition declares, as the PUT count
  // on the /status path confirms.
  auto written = UpdateObjectStatus(kCtx, st, "default", "orvik.example.org", "v1alpha1", "Neutron");
  ASSERT_TRUE(written.has_value()) << written.error().message();
  EXPECT_EQ(relay().Count("PUT", kNeutronPath + "/status"), 1);
  auto [state, err] = GetState(Fetch().Object());
  EXPECT_FALSE(err);
  EXPECT_EQ(state, "READY");
  // The numeric reading of the current resource version equals the text the status write returned,
  // parsed as an unsigned integer.
  EXPECT_EQ(GetResourceVersionUint(Fetch()).value(), std::stoull(written->GetResourceVersion()));

  auto missing = GetObject(kCtx, "absent", "default", "orvik.example.org", "v1alpha1", "Neutron");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(IsNotFound(missing.error()));
  EXPECT_EQ(missing.error().code(), 404);
}

TEST_F(Kube, Secrets) {
  auto s = GetSecret(kCtx, "creds", "default");
  ASSERT_TRUE(s.has_value()) << s.error().message();
  // Values come back decoded from Base64, and an empty value stays empty.
  EXPECT_EQ(s->Data.at("fernet_key"), "key-text");
  EXPECT_EQ(s->Data.at("other"), "");

  auto missing = GetSecret(kCtx, "nope", "default");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(IsNotFound(missing.error()));
  EXPECT_EQ(missing.error().message(), R"(secrets "nope" not found)");
}

TEST_F(Kube, ADoneContextSendsNothing) {
  // Warms the mapping cache so the calls below would need no discovery. With that, the unchanged
  // total shows that neither the get nor the list sent anything.
  ASSERT_TRUE(GetObject(kCtx, "main", "default", "orvik.example.org", "v1alpha1", "Neutron").has_value());
  base::Context cancelled = base::Context::Background();
  cancelled.Cancel();
  // A deadline one second in the past is already expired when used.
  auto expired = base::Context::WithDeadline(std::chrono::steady_clock::now() - std::chrono::seconds(1));
  int before = relay().Total();
  auto c = GetObject(cancelled, "main", "default", "orvik.example.org", "v1alpha1", "Neutron");
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().message(), "context canceled");
  auto d = ClientSet()->Jobs("default").List(expired);
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().message(), "context deadline exceeded");
  EXPECT_EQ(relay().Total(), before);
}

TEST_F(Kube, BrokenRepliesAreErrors) {
  const std::string secret = "/api/v1/namespaces/default/secrets/creds";
  struct Case { const char* name; int status; std::string body; const char* err; };
  // Each case installs a canned reply for the secret's GET, replacing the previous case's.
  // Messages are matched by substring, since the full text adds context around the checked part. A
  // 503 whose body is not a Status object yields a generic message.
  for (const Case& c : {
           Case{"not JSON", 200, "<html>hello</html>", "is not JSON"},
           Case{"a list", 200, "[1,2]", "not a JSON object"},
           Case{"data not a map", 200, R"({"kind":"Secret","data":[1]})", "data is not a map"},
           Case{"data not Base64", 200, R"({"kind":"Secret","metadata":{"name":"creds"},"data":{"k":"!!!"}})",
                R"(secret "creds": data key "k" is not Base64)"},
           Case{"error without Status", 503, "busy", "the server is currently unable to handle the request"},
       }) {
    SCOPED_TRACE(c.name);
    relay().Answer("GET", secret, {c.status, c.body});
    auto s = GetSecret(kCtx, "creds", "default");
    ASSERT_FALSE(s.has_value());
    EXPECT_NE(s.error().message().find(c.err), std::string::npos) << s.error().message();
  }
  // The pods list is checked the same way: items must be a list, so a map is rejected.
  relay().Answer("GET", "/api/v1/namespaces/default/pods", {200, R"({"items":{"a":1}})"});
  auto pods = ClientSet()->Pods("default").List(kCtx);
  ASSERT_FALSE(pods.has_value());
  EXPECT_NE(pods.error().message().find("items is not a list"), std::string::npos);
}

TEST_F(Kube, JobsAndPods) {
  auto cs = ClientSet();
  ASSERT_NE(cs, nullptr);
  auto jobs = cs->Jobs("default");
  base::Dynamic job = base::Dynamic::parse(R"({"apiVersion":"batch/v1","kind":"Job",
      "metadata":{"name":"validate-main","labels":{"validation-job":"neutron-main"}},
      "spec":{"template":{"spec":{"restartPolicy":"Never","containers":[{"name":"c","image":"img"}]}}}})");
  auto created = jobs.Create(kCtx, job);
  ASSERT_TRUE(created.has_value()) << created.error().message();
  // The second create of the same name is refused with the server's AlreadyExists.
  auto again = jobs.Create(kCtx, job);
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(IsAlreadyExists(again.error()));

  auto listed = jobs.List(kCtx, {.LabelSelector = "validation-job=neutron-main"});
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ((*listed)["items"].size(), 1u);
  EXPECT_TRUE(jobs.List(kCtx, {.LabelSelector = "validation-job=other"})->at("items").empty());

  auto got = jobs.Get(kCtx, "validate-main");
  ASSERT_TRUE(got.has_value());
  Unstructured u(*got);
  UpdateAnnotations(u, {{"retryCount", "1"}});
  ASSERT_TRUE(jobs.Update(kCtx, u.Object()).has_value());
  EXPECT_EQ(Unstructured(*jobs.Get(kCtx, "validate-main")).GetAnnotations().at("retryCount"), "1");

  // Delete returns an error value, so false means success. The options travel in the request body,
  // read back from the relay's last recorded body.
  ASSERT_FALSE(jobs.Delete(kCtx, "validate-main", {.GracePeriodSeconds = 5, .PropagationPolicy = "Foreground"}));
  auto body = base::Dynamic::parse(relay().Bodies().back());
  EXPECT_EQ(body["propagationPolicy"], "Foreground");
  EXPECT_EQ(body["gracePeriodSeconds"], 5);
  auto gone = jobs.Delete(kCtx, "validate-main");
  EXPECT_TRUE(IsNotFound(gone) || !gone);  // foreground deletion may still be in progress

  // A pod with a log; names never leave their path segment.
  auto pods = cs->Pods("default");
  auto pod = pods.Create(kCtx, base::Dynamic::parse(R"({"apiVersion":"v1","kind":"Pod","metadata":{"name":"p1"},
      "spec":{"containers":[{"name":"c","image":"img"}]}})"));
  ASSERT_TRUE(pod.has_value()) << pod.error().message();
  // Logs are set through the fake server's own endpoint, reached directly. They must come back
  // byte for byte, carriage return included.
  auto set = relay().Direct()->Put("/_fake/logs/default/p1", "line one\r\nline two\n", "text/plain");
  ASSERT_TRUE(set && set->status == 200);
  auto log = pods.GetLogs(kCtx, "p1");
  ASSERT_TRUE(log.has_value()) << log.error().message();
  EXPECT_EQ(*log, "line one\r\nline two\n");
  EXPECT_FALSE(pods.GetLogs(kCtx, "../secrets/creds").has_value());
  EXPECT_TRUE(IsNotFound(pods.GetLogs(kCtx, "p2").error()));
  ASSERT_FALSE(pods.Delete(kCtx, "p1", {.GracePeriodSeconds = 0}));

  auto cm = cs->ConfigMaps("default").Get(kCtx, "settings");
  ASSERT_TRUE(cm.has_value());
  EXPECT_EQ((*cm)["data"]["HELM_REPO"], "oci://127.0.0.1/charts");
  // A list with Watch set is expected to fail.
  EXPECT_FALSE(cs->ConfigMaps("default").List(kCtx, {.Watch = true}).has_value());
}

// A fake clock that runs a hook after each of its sleeps (the n-th sleep gets n).
class HookClock : public base::FakeClock {
 public:
  // Called after each sleep with a running count starting at 1, so a test can act after a chosen
  // sleep.
  std::function<void(int)> hook;
  base::Error Sleep(const base::Context& ctx, std::chrono::nanoseconds d) override {
    auto err = FakeClock::Sleep(ctx, d);
    if (hook) hook(++sleeps_);
    return err;
  }

 private:
  int sleeps_ = 0;
};

// The finalizer is never removed by anything else, so after deletion the job stays on the server,
// marked as being deleted, until Release clears it.
base::Dynamic HeldJob(const std::string& name) {
  return base::Dynamic::parse(R"({"apiVersion":"batch/v1","kind":"Job","metadata":{"name":")" + name +
                              R"(","finalizers":["orvik.example.org/hold"]},
      "spec":{"template":{"spec":{"restartPolicy":"Never","containers":[{"name":"c","image":"img"}]}}}})");
}

// Reads the job, drops all its finalizers and writes it back, which lets a pending deletion
// finish.
void Release(const std::string& name) {
  auto jobs = ClientSet()->Jobs("default");
  auto job = jobs.Get(kCtx, name);
  ASSERT_TRUE(job.has_value());
  (*job)["metadata"].erase("finalizers");
  ASSERT_TRUE(jobs.Update(kCtx, *job).has_value());
}

TEST_F(Kube, DeleteJobAndWaitFollowsTheServer) {
  auto jobs = ClientSet()->Jobs("default");
  struct Case {
    const char* name;
    std::chrono::seconds timeout;
    int release_after;  // sleeps before the dependents let go; 0: never
    bool recreate;      // a new job of the same name appears meanwhile
    std::string want;
  };
  // The elapsed-time check expects each sleep to advance the fake clock by 125 ms. held waits out
  // its 2 s and reports a timeout; released ends after 3 sleeps, 375 ms. A zero timeout still
  // waits through 100 sleeps, 12.5 s, without timing out. In replaced, a new job of the same name
  // appears after 2 sleeps, and the wait still ends without error.
  for (const Case& c : {
           Case{"held", std::chrono::seconds(2), 0, false, "timed out after 2s waiting for deletion of Job 'held'"},
           Case{"released", std::chrono::seconds(2), 3, false, ""},
           Case{"forever", std::chrono::seconds(0), 100, false, ""},
           Case{"replaced", std::chrono::seconds(2), 2, true, ""},
       }) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(jobs.Create(kCtx, HeldJob(c.name)).has_value());
    auto clock = std::make_shared<HookClock>();
    // Runs from inside the wait, so the release and any recreation happen between two of its
    // polls.
    clock->hook = [&](int n) {
      if (n != c.release_after) return;
      Release(c.name);
      if (c.recreate) ASSERT_TRUE(jobs.Create(kCtx, HeldJob(c.name)).has_value());
    };
    base::ClockOverride guard(clock);
    const auto start = clock->Now();
    auto err = DeleteJobAndWait(kCtx, c.name, "default", c.timeout, "Foreground", 0);
    // A nil error reads as <nil>, so success is checked by that text.
    EXPECT_EQ(err.message(), c.want.empty() ? "<nil>" : c.want);
    if (c.release_after) EXPECT_EQ(clock->Now() - start, c.release_after * std::chrono::milliseconds(125));
    auto left = GetJob(kCtx, c.name, "default");
    ASSERT_TRUE(left.has_value());
    // Per-case cleanup releases the replacement or the still-held job, so nothing is left for the
    // next case or test.
    if (c.recreate) {
      ASSERT_TRUE(left->has_value());
      Release(c.name);
      ASSERT_FALSE(jobs.Delete(kCtx, c.name));
    } else if (!c.release_after) {
      ASSERT_TRUE(left->has_value());
      EXPECT_FALSE((*left)->GetDeletionTimestamp().empty());
      Release(c.name);
    } else {
      EXPECT_FALSE(left->has_value());
    }
  }
  // Nothing to wait for; a server error while waiting.
  EXPECT_FALSE(DeleteJobAndWait(kCtx, "never-was", "default", std::chrono::seconds(1), "Foreground"));
  ASSERT_TRUE(jobs.Create(kCtx, HeldJob("broken")).has_value());
  auto clock = std::make_shared<HookClock>();
  // From the first sleep on, the job's GET is answered with a 500, so the wait fails with the
  // message below instead of running to its 5 s limit.
  clock->hook = [&](int) { relay().Answer("GET", "/apis/batch/v1/namespaces/default/jobs/broken", {500, "oops"}); };
  {
    base::ClockOverride guard(clock);
    EXPECT_EQ(DeleteJobAndWait(kCtx, "broken", "default", std::chrono::seconds(5), "Foreground").message(),
              "encountered error while waiting for deletion of Job 'broken'");
  }
  // The canned 500 would otherwise break Release's own GET; the clock override has already ended
  // with its scope.
  relay().Clear();
  Release("broken");
}

TEST_F(Kube, DeleteJobsOnceEachAndStopAtTheFirstFailure) {
  auto jobs = ClientSet()->Jobs("default");
  base::Dynamic spec = base::Dynamic::parse(
      R"({"template":{"spec":{"restartPolicy":"Never","containers":[{"name":"c","image":"img"}]}}})");
  auto make = [&](const std::string& name) {
    // The namespace is set in metadata, and DeleteJobs reports it per job, as its error text
    // shows.
    base::Dynamic j = {{"apiVersion", "batch/v1"}, {"kind", "Job"}, {"metadata", {{"name", name}, {"namespace", "default"}}}, {"spec", spec}};
    EXPECT_TRUE(jobs.Create(kCtx, j).has_value());
    return Unstructured(j);
  };
  Unstructured a = make("dup-a");
  int deletes = relay().Count("DELETE", "/apis/batch/v1/namespaces/default/jobs/dup-a");
  // The same job twice is deleted once, and the trailing 1 is sent as gracePeriodSeconds.
  ASSERT_FALSE(DeleteJobs(kCtx, {a, a}, "Background", 1));
  EXPECT_EQ(relay().Count("DELETE", "/apis/batch/v1/namespaces/default/jobs/dup-a") - deletes, 1);
  EXPECT_EQ(base::Dynamic::parse(relay().Bodies().back())["gracePeriodSeconds"], 1);

  Unstructured b = make("dup-b"), c = make("dup-c");
  Unstructured blank = b;
  // A name that is only a space is rejected before any request and reported by its index.
  blank.SetName(" ");
  EXPECT_EQ(DeleteJobs(kCtx, {blank}, "Background").message(),
            "cannot delete job at index 0: expected name as a non-nil string");
  // dup-a is already gone, so deletion stops at index 1: dup-b before it is deleted, and dup-c
  // after it is left in place.
  auto err = DeleteJobs(kCtx, {b, a, c}, "Background");
  EXPECT_EQ(err.message(),
            "failed to delete job 'dup-a' (namespace='default') at index 1: jobs.batch \"dup-a\" not found");
  EXPECT_TRUE(GetJob(kCtx, "dup-c", "default")->has_value());
  EXPECT_FALSE(GetJob(kCtx, "dup-b", "default")->has_value());
  // GetJob gives an empty optional for a missing job, but an error for an empty name.
  EXPECT_EQ(GetJob(kCtx, "", "default").error().message(), "cannot get job: a job name is required");
  EXPECT_FALSE(DeleteJobs(kCtx, {}, "Background"));
  // Surrounding spaces in the name are trimmed, as the removal of dup-c confirms.
  ASSERT_FALSE(DeleteJob(kCtx, " dup-c ", "default", "Orphan"));
  EXPECT_FALSE(GetJob(kCtx, "dup-c", "default")->has_value());
  // Force-deleting a pod that does not exist reports an error.
  ASSERT_FALSE(DeletePodWithForce(kCtx, "no-such-pod", "default").message().empty());
}

}  // namespace
}  // namespace k8sutils
