// A fake cluster with the lifecycle manager's definitions for the wrapper tests,
// plus helpers to create resources and read back what the library wrote.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "common/customresource.h"
#include "k8sutils/jobs.h"
#include "k8sutils/kubeclient.h"
#include "support/fake_kube.h"

namespace common::testing {

// API group shared by all three definitions; Client, Wrap and Create address resources under it at
// version v1alpha1.
inline constexpr const char* kGroup = "orvik.example.org";
// Namespace created by the manifests; every helper reads and writes objects only here.
inline constexpr const char* kNS = "lcm";

// Builds one CustomResourceDefinition for kind and lowercases the kind for its names, so
// "OSDeployment" becomes plural "osdeployments" and singular "osdeployment". extra_labels is
// pasted verbatim into a YAML flow map, so it must already read like "key: value". The schema
// preserves unknown fields, so any spec is accepted, and the status subresource lets UpdateStatus
// write status apart from the spec. The trailing "---" lets definitions be concatenated into one
// manifest.
inline std::string Definition(const std::string& kind, const std::string& extra_labels = "") {
  std::string lower;
  for (char c : kind) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return "apiVersion: apiextensions.k8s.io/v1\nkind: CustomResourceDefinition\n"
         "metadata: {name: " + lower + "s.orvik.example.org" + (extra_labels.empty() ? "" : ", labels: {" + extra_labels + "}") + "}\n"
         "spec:\n  group: orvik.example.org\n  scope: Namespaced\n"
         "  names: {plural: " + lower + "s, singular: " + lower + ", kind: " + kind + ", listKind: " + kind + "List}\n"
         "  versions:\n  - name: v1alpha1\n    served: true\n    storage: true\n    subresources: {status: {}}\n"
         "    schema:\n      openAPIV3Schema: {type: object, x-kubernetes-preserve-unknown-fields: true}\n---\n";
}

class Cluster : public ::testing::Test {
 protected:
  // The Neutron definition alone carries the helmChart label, which the Helm tests expect back
  // from GetHelmChart; the helm-update-script ConfigMap is the script volume that the Helm update
  // job test checks.
  static std::string Manifests() {
    return "apiVersion: v1\nkind: Namespace\nmetadata: {name: lcm}\n---\n" + Definition("Neutron", "helmChart: neutron-chart") +
           Definition("OSDeployment") + Definition("KestrumCluster") +
           "apiVersion: v1\nkind: ConfigMap\nmetadata: {name: helm-update-script, namespace: lcm}\ndata: {run.sh: echo}\n";
  }
  // Runs once per suite. The directory name holds the pid so concurrent test processes keep apart.
  // Failures are not raised here but kept in kube_ and init_error_, so that SetUp fails each test
  // with the reason instead of the whole suite aborting.
  static void SetUpTestSuite() {
    dir_ = std::filesystem::temp_directory_path() / ("resources-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    // The temporary stream is flushed and closed at the end of this statement, before FakeKube
    // reads the file.
    std::ofstream(dir_ / "objects.yaml") << Manifests();
    kube_ = new testsupport::FakeKube({.manifests = {(dir_ / "objects.yaml").string()}});
    // Without a running cluster there is no kubeconfig to load; init_error_ stays empty and SetUp
    // stops at the kube_->ok() check first.
    if (!kube_->ok()) return;
    auto cfg = k8sutils::LoadKubeconfig(kube_->kubeconfig_path());
    init_error_ = cfg ? k8sutils::InitClientsWithConfig(*cfg) : cfg.error();
  }
  // The cluster is deleted before the directory that holds its manifests is removed.
  static void TearDownTestSuite() {
    delete kube_;
    kube_ = nullptr;
    std::filesystem::remove_all(dir_);
  }
  // The order of the two checks matters: a client error only means something once the cluster is
  // up. The environment set below feeds the validation job builder; tests that unset a variable
  // depend on this reset for the tests that run after them.
  void SetUp() override {
    ASSERT_TRUE(kube_->ok()) << kube_->error();
    ASSERT_FALSE(init_error_) << init_error_.message();
    // Every log line of the current test is captured for Logged; the previous sink is kept so
    // TearDown can put it back.
    old_sink_ = base::log::SetSink({[this](std::string_view l) { logs_.emplace_back(l); }, false});
    setenv("OS_VALIDATE_IMAGE", "validator:1", 1);
    setenv("OS_VALID_COMMAND", "/bin/validate --all", 1);
    setenv("ORVIK_CONFIG_MAP_NAME", "orvik-config", 1);
  }
  void TearDown() override { base::log::SetSink(old_sink_); }

  // Substring match over the lines captured so far; logs_ belongs to the fixture instance, so
  // lines from earlier tests never count.
  bool Logged(const std::string& text) const {
    for (const auto& l : logs_)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

  // A failed lookup is recorded as a non-fatal test failure; callers always get the client out of
  // the result.
  static k8sutils::ResourceClient Client(const std::string& kind) {
    auto rc = k8sutils::GetResourceClient(ctx_, kNS, kGroup, "v1alpha1", kind);
    EXPECT_TRUE(rc.has_value()) << rc.error().message();
    return rc->Client;
  }
  // Creates a resource and returns the server's copy.
  static k8sutils::Unstructured Create(const std::string& kind, const std::string& name, base::Dynamic spec,
                                       const std::map<std::string, std::string>& labels = {},
                                       const base::Dynamic& status = nullptr) {
    base::Dynamic obj = {{"apiVersion", std::string(kGroup) + "/v1alpha1"},
                         {"kind", kind},
                         {"metadata", {{"name", name}, {"namespace", kNS}}}};
    // Spec and labels are only set when given, so a null spec yields a resource with no spec at
    // all.
    if (!spec.is_null()) obj["spec"] = std::move(spec);
    if (!labels.empty()) obj["metadata"]["labels"] = labels;
    auto created = Client(kind).Create(ctx_, obj);
    EXPECT_TRUE(created.has_value()) << created.error().message();
    // Status is written in a second call through the status subresource, on the server's copy so
    // that its resourceVersion matches.
    if (!status.is_null() && created) {
      (*created)["status"] = status;
      created = Client(kind).UpdateStatus(ctx_, *created);
      EXPECT_TRUE(created.has_value()) << created.error().message();
    }
    // An empty object stands in after a recorded failure so the test can carry on.
    return k8sutils::Unstructured(created.value_or(base::Dynamic::object()));
  }
  static k8sutils::Unstructured Fetch(const std::string& kind, const std::string& name) {
    auto obj = Client(kind).Get(ctx_, name);
    EXPECT_TRUE(obj.has_value()) << obj.error().message();
    return k8sutils::Unstructured(obj.value_or(base::Dynamic::object()));
  }
  // Null on failure; callers guard with ASSERT_NE before dereferencing.
  static CustomResourcePtr Wrap(const std::string& kind, const std::string& name) {
    auto cr = GetCustomResource(ctx_, name, kNS, kGroup, "v1alpha1", kind);
    EXPECT_TRUE(cr.has_value()) << cr.error().message();
    return cr.value_or(nullptr);
  }
  // what chooses the kind: "jobs", "pods", and anything else lists secrets; selector is a label
  // selector such as "job-name=x".
  static std::vector<k8sutils::Unstructured> List(const std::string& what, const std::string& selector) {
    auto cs = k8sutils::ClientSet();
    k8sutils::ResourceClient rc = what == "jobs"   ? cs->Jobs(kNS)
                                  : what == "pods" ? static_cast<k8sutils::ResourceClient>(cs->Pods(kNS))
                                                   : static_cast<k8sutils::ResourceClient>(cs->Secrets(kNS));
    auto list = rc.List(ctx_, {.LabelSelector = selector});
    EXPECT_TRUE(list.has_value()) << list.error().message();
    std::vector<k8sutils::Unstructured> out;
    if (list) {
      for (const auto& i : (*list)["items"]) out.emplace_back(i);
    }
    return out;
  }
  static std::vector<k8sutils::Unstructured> ValidationJobs(const std::string& name) {
    // Validation jobs are found by the labels the library puts on them: action, kind and the
    // resource's name.
    return List("jobs", "action=validate,kind=Neutron,name=" + name);
  }

  // Static because the suite hooks and the static helpers share them; logs_ and old_sink_ are per
  // test.
  static inline const base::Context ctx_ = base::Context::Background();
  static inline std::filesystem::path dir_;
  static inline testsupport::FakeKube* kube_ = nullptr;
  static inline base::Error init_error_;
  base::log::Sink old_sink_;
  std::vector<std::string> logs_;
};

}  // namespace common::testing
