// The real kubectl against the fake API server, through the kubeconfig the server
// writes: discovery, get, apply (create and update) and delete, for built-in kinds
// and for a custom resource of a definition loaded at start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fake_kube/client.h"
#include "support/child.h"
#include "support/fake_kube.h"

namespace fakekube_test {
namespace {

// The tests skip rather than fail when this file is not executable.
constexpr const char* kKubectl = "/usr/bin/kubectl";

using testsupport::Outcome;

// The stream truncates the file and is flushed and closed when the temporary dies at the end of
// the statement.
void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Each test gets its own server, started with the Widget definition loaded from a scratch
// directory.
class KubectlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here still runs TearDown; scratch_ is empty then, so nothing is removed.
    if (access(kKubectl, X_OK) != 0) GTEST_SKIP() << "kubectl is not installed";
    std::string pattern = std::filesystem::temp_directory_path().string() + "/kubectl-test-XXXXXX";
    // mkdtemp fills in the XXXXXX in place, which is why the buffer is passed.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    scratch_ = pattern;
    std::string crd = scratch_ + "/crd.yaml";
    WriteFile(crd, WidgetDefinitionYaml());
    // The definition file must exist before the server starts, since it is given as a start
    // manifest.
    server_ = std::make_unique<testsupport::FakeKube>(testsupport::FakeKube::Options{.manifests = {crd}});
    ASSERT_TRUE(server_->ok()) << server_->error();
  }

  // Runs kubectl against the server only: its kubeconfig, a fresh home and cache
  // (no user state), no proxies, nothing but loopback.
  Outcome Kubectl(std::vector<std::string> args) {
    // The binary and its --kubeconfig go first; args[0] becomes the program and the rest its
    // arguments.
    args.insert(args.begin(), {kKubectl, "--kubeconfig", server_->kubeconfig_path()});
    std::string home = server_->dir() + "/home";
    std::filesystem::create_directories(home);
    // Both spellings of the no-proxy variable are set because tools read one or the other.
    return testsupport::Run(args[0], std::vector<std::string>(args.begin() + 1, args.end()),
                            {{"PATH", "/usr/bin:/bin"},
                             {"HOME", home},
                             {"KUBECACHEDIR", server_->dir() + "/cache"},
                             {"NO_PROXY", "127.0.0.1,localhost"},
                             {"no_proxy", "127.0.0.1,localhost"}});
  }

  // Rewriting the same name overwrites the file, which is how a test changes a manifest between
  // applies while keeping its path.
  std::string Manifest(const std::string& name, const std::string& text) {
    std::string path = server_->dir() + "/" + name;
    WriteFile(path, text);
    return path;
  }

  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    if (!scratch_.empty()) std::filesystem::remove_all(scratch_, ec);
  }

  testsupport::FakeKube& kube() { return *server_; }

  std::string scratch_;  // holds the definition loaded at start
  std::unique_ptr<testsupport::FakeKube> server_;
};

// Three documents, a ConfigMap, a Job and a Widget, each carrying one placeholder that Objects
// fills.
const char* kObjects = R"(apiVersion: v1
kind: ConfigMap
metadata:
  name: settings
  labels: {app: demo}
data:
  mode: "%MODE%"
---
apiVersion: batch/v1
kind: Job
metadata:
  name: check
spec:
  template:
    spec:
      restartPolicy: Never
      containers:
      - name: check
        image: "%IMAGE%"
---
apiVersion: example.org/v1alpha1
kind: Widget
metadata:
  name: w1
spec:
  size: %SIZE%
)";

std::string Objects(const std::string& mode, const std::string& image, const std::string& size) {
  std::string text = kObjects;
  // Only the first occurrence is replaced, and every key must be present: a missing key makes find
  // return npos, and replace then throws out_of_range.
  auto put = [&](const std::string& key, const std::string& value) { text.replace(text.find(key), key.size(), value); };
  put("%MODE%", mode);
  put("%IMAGE%", image);
  // SIZE is unquoted in the template, so "3" becomes the integer 3 in the Widget's spec.
  put("%SIZE%", size);
  return text;
}

TEST_F(KubectlTest, DiscoveryShowsBuiltinKindsAndLoadedDefinition) {
  // Matched as substrings, so each kind only has to appear somewhere in the listing.
  Outcome r = Kubectl({"api-resources", "--no-headers"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* want : {"configmaps", "secrets", "pods", "jobs", "customresourcedefinitions", "widgets"})
    EXPECT_NE(r.out.find(want), std::string::npos) << want << " missing from:\n" << r.out;
  // Exit status 0 is enough; with no widgets yet the listing is empty.
  r = Kubectl({"get", "wd", "-o", "name"});  // the short name resolves through discovery
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(KubectlTest, ApplyCreatesThenUpdatesThenDeleteRemoves) {
  std::string file = Manifest("objects.yaml", Objects("one", "busybox:1", "3"));
  Outcome r = Kubectl({"apply", "-f", file});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("configmap/settings created"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("job.batch/check created"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("widget.example.org/w1 created"), std::string::npos) << r.out;

  // A new object starts at generation 1, so "3 1".
  r = Kubectl({"get", "widget", "w1", "-o", "jsonpath={.spec.size} {.metadata.generation}"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "3 1");

  // Applying the same file again changes nothing; a changed file is patched in.
  r = Kubectl({"apply", "-f", file});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("configmap/settings unchanged"), std::string::npos) << r.out;
  // Same path as `file`, so the next apply reads the changed manifest.
  Manifest("objects.yaml", Objects("two", "busybox:1", "4"));
  r = Kubectl({"apply", "-f", file});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("configmap/settings configured"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("widget.example.org/w1 configured"), std::string::npos) << r.out;
  // Only the ConfigMap's data and the Widget's size changed, so the Job is left as it was.
  EXPECT_NE(r.out.find("job.batch/check unchanged"), std::string::npos) << r.out;

  r = Kubectl({"get", "configmap", "settings", "-o", "jsonpath={.data.mode}"});
  EXPECT_EQ(r.out, "two") << r.err;
  r = Kubectl({"get", "widget", "w1", "-o", "jsonpath={.spec.size} {.metadata.generation}"});
  // The spec change from 3 to 4 bumps the Widget's generation from 1 to 2.
  EXPECT_EQ(r.out, "4 2") << r.err;
  r = Kubectl({"get", "configmaps", "-l", "app=demo", "-o", "name"});
  EXPECT_EQ(r.out, "configmap/settings\n") << r.err;

  // The job's pod template cannot change, as on a real cluster.
  Manifest("objects.yaml", Objects("two", "busybox:2", "4"));
  r = Kubectl({"apply", "-f", file});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("field is immutable"), std::string::npos) << r.err;

  r = Kubectl({"delete", "-f", file});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("widget.example.org \"w1\" deleted"), std::string::npos) << r.out;
  for (const char* what : {"configmap/settings", "job/check", "widget/w1"}) {
    r = Kubectl({"get", what});
    // kubectl exits with 1 when the object is not found.
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_NE(r.err.find("NotFound"), std::string::npos) << r.err;
  }
}

TEST_F(KubectlTest, AppliesDefinitionThenItsResources) {
  std::string def = Manifest("gadgets.yaml", R"(apiVersion: apiextensions.k8s.io/v1
kind: CustomResourceDefinition
metadata:
  name: gadgets.example.org
spec:
  group: example.org
  scope: Cluster
  names: {plural: gadgets, singular: gadget, kind: Gadget}
  versions:
  - {name: v1, served: true, storage: true, schema: {openAPIV3Schema: {type: object, x-kubernetes-preserve-unknown-fields: true}}}
)");
  Outcome r = Kubectl({"apply", "-f", def});
  ASSERT_EQ(r.status, 0) << r.err;
  // The new kind must be established before an object of it can be applied.
  r = Kubectl({"wait", "--for=condition=Established", "crd/gadgets.example.org", "--timeout=30s"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string obj = Manifest("g1.yaml", "apiVersion: example.org/v1\nkind: Gadget\nmetadata: {name: g1}\nspec: {enabled: true}\n");
  r = Kubectl({"apply", "-f", obj});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Kubectl({"get", "gadgets", "-o", "jsonpath={.items[0].metadata.name} {.items[0].spec.enabled}"});
  EXPECT_EQ(r.out, "g1 true") << r.err;
  // Deleting the definition takes its resources with it.
  r = Kubectl({"delete", "-f", def});
  ASSERT_EQ(r.status, 0) << r.err;
  // Checked with a direct GET; a cluster-scoped kind has no namespace segment in its path.
  Client api(kube());
  EXPECT_EQ(api.Get("/apis/example.org/v1/gadgets/g1").status, 404);
}

// Typed commands send protobuf bodies; get asks for the Table form. Both as a person
// at a terminal would use them.
TEST_F(KubectlTest, TypedCreateCommandsAndTheColumnsOfGet) {
  struct Step {
    std::vector<std::string> args;
    std::string out;
  } steps[] = {
      {{"create", "secret", "generic", "s1", "--from-literal=password=hunter2", "--from-literal=user=admin"},
       "secret/s1 created"},
      {{"create", "configmap", "c1", "--from-literal=mode=fast", "--from-literal=empty="}, "configmap/c1 created"},
      {{"create", "job", "j1", "--image=busybox:1.36", "--", "sh", "-c", "echo hi"}, "job.batch/j1 created"},
      {{"create", "namespace", "team-a"}, "namespace/team-a created"},
      {{"run", "p1", "--image=busybox", "--env=A=B", "--labels=app=demo"}, "pod/p1 created"},
  };
  for (const Step& s : steps) {
    Outcome r = Kubectl(s.args);
    // The second argument labels a failure: the kind for create, the pod's name for run.
    EXPECT_EQ(r.status, 0) << s.args[1] << ": " << r.err;
    EXPECT_NE(r.out.find(s.out), std::string::npos) << r.out;
  }
  // What the protobuf bodies carried arrived whole.
  struct Read {
    std::vector<std::string> args;
    std::string want;
  } reads[] = {
      {{"get", "secret", "s1", "-o", "jsonpath={.data.password} {.data.user} {.type}"}, "aHVudGVyMg== YWRtaW4= Opaque"},
      {{"get", "cm", "c1", "-o", "jsonpath={.data}"}, R"({"empty":"","mode":"fast"})"},
      {{"get", "job", "j1", "-o", "jsonpath={.spec.template.spec.containers[0].command}"}, R"(["sh","-c","echo hi"])"},
      {{"get", "pod", "p1", "-o", "jsonpath={.metadata.labels.app} {.spec.containers[0].env[0].value}"}, "demo B"},
  };
  for (const Read& rd : reads) {
    Outcome r = Kubectl(rd.args);
    EXPECT_EQ(r.out, rd.want) << rd.args[1] << ": " << r.err;
  }
  struct Columns {
    std::string what;
    std::string header;
    // Each row ends with a space, so "c1 2 " cannot match a line that begins "c1 20".
    std::string row;  // how the row starts, spaces collapsed
  } columns[] = {
      {"secrets", "NAME TYPE DATA AGE", "s1 Opaque 2 "},
      {"configmaps", "NAME DATA AGE", "c1 2 "},
      {"jobs", "NAME STATUS COMPLETIONS DURATION AGE", "j1 Running 0/1 "},
      {"pods", "NAME READY STATUS RESTARTS AGE", "p1 0/1 Pending 0 "},
      {"namespaces", "NAME STATUS AGE", "default Active "},
  };
  for (const Columns& c : columns) {
    Outcome r = Kubectl({"get", c.what});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string collapsed;
    for (char ch : r.out)
      if (ch != ' ' || (!collapsed.empty() && collapsed.back() != ' ')) collapsed += ch;
    // The header must be the very first line of the output.
    EXPECT_TRUE(collapsed.starts_with(c.header + "\n")) << r.out;
    // The leading newline makes the row match only at the start of a line.
    EXPECT_NE(collapsed.find("\n" + c.row), std::string::npos) << r.out;
  }
  // The wide form adds the containers' images, so the Job's image must appear.
  Outcome wide = Kubectl({"get", "jobs", "-o", "wide"});
  EXPECT_NE(wide.out.find("busybox:1.36"), std::string::npos) << wide.out;
}

}  // namespace
}  // namespace fakekube_test
