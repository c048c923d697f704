// Figures of a controller pass over custom resources on the fake cluster: for each
// resource the wrapper is loaded, its checksum taken, its configuration secret kept
// in step and its validation decided (RunValidation), as a controller's loop does.
// The resources are prepared first (secret written, validation job done, result
// reported), so the measured pass sees unchanged resources.
//
// Printed: requests per resource (goal <= 4), discovery and definition requests
// after the first resource (goal 0), and time per resource.
// Usage: resources_bench [--count N]   (default 1000)
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "base/log.h"
#include "common/customresource.h"
#include "k8sutils/jobs.h"
#include "k8sutils/kubeclient.h"
#include "support/fake_kube.h"
#include "support/kube_relay.h"

namespace {

// Group and namespace match the manifest written below: the neutrons.orvik.example.org definition
// and the lcm namespace.
constexpr const char* kGroup = "orvik.example.org";
constexpr const char* kNS = "lcm";

// Sorts the requests that the relay to the fake server sees.
class Counter {
 public:
  // total counts every relayed request. discovery counts API-listing paths, and definitions counts
  // paths naming customresourcedefinitions.
  struct Counts {
    long total = 0, discovery = 0, definitions = 0;
  };
  // Called from the relay's handler, possibly from several server threads, hence the lock.
  bool See(const httplib::Request& req) {
    std::lock_guard lock(mu_);
    ++counts_.total;
    const std::string& p = req.path;
    // A core path needs more than 2 slashes to name a resource, a group path more than 3. For
    // example, /api/v1 (2) and /apis/orvik.example.org/v1alpha1 (3) count as discovery, while
    // .../namespaces/lcm/neutrons/n1 counts as named.
    const bool named_resource = std::count(p.begin(), p.end(), '/') > (p.rfind("/api/", 0) == 0 ? 2 : 3);
    // Checked first, so any path mentioning customresourcedefinitions counts as a definition
    // request, never as discovery.
    if (p.find("customresourcedefinitions") != std::string::npos) ++counts_.definitions;
    else if (p == "/api" || p == "/apis" || !named_resource) ++counts_.discovery;
    return false;  // relayed
  }
  Counts Get() {
    std::lock_guard lock(mu_);
    return counts_;
  }

 private:
  std::mutex mu_;
  Counts counts_;
};

int Fail(const std::string& what) {
  std::fprintf(stderr, "resources_bench: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Flags are scanned one step at a time, so --count may appear anywhere, and any other argument
  // is ignored.
  int count = 1000;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--count") count = std::atoi(argv[i + 1]);
  // Discards log lines so that output contains only the figures.
  base::log::SetSink({[](std::string_view) {}, false});
  setenv("OS_VALIDATE_IMAGE", "validator:1", 1);
  setenv("OS_VALID_COMMAND", "/bin/validate", 1);

  // The pid in the name keeps concurrent runs from writing into the same directory.
  auto dir = std::filesystem::temp_directory_path() / ("resources-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // preserve-unknown-fields lets the spec's mtu and auth fields be stored without a schema for
  // them.
  std::ofstream(dir / "crd.yaml")
      << "apiVersion: v1\nkind: Namespace\nmetadata: {name: lcm}\n---\n"
         "apiVersion: apiextensions.k8s.io/v1\nkind: CustomResourceDefinition\n"
         "metadata: {name: neutrons.orvik.example.org}\n"
         "spec:\n  group: orvik.example.org\n  scope: Namespaced\n"
         "  names: {plural: neutrons, singular: neutron, kind: Neutron, listKind: NeutronList}\n"
         "  versions:\n  - name: v1alpha1\n    served: true\n    storage: true\n    subresources: {status: {}}\n"
         "    schema:\n      openAPIV3Schema: {type: object, x-kubernetes-preserve-unknown-fields: true}\n";
  testsupport::FakeKube kube({.manifests = {(dir / "crd.yaml").string()}});
  if (!kube.ok()) return Fail(kube.error());
  Counter counter;
  // The clients are pointed at the relay's URL, so every request passes through counter.See before
  // reaching the fake server.
  testsupport::KubeRelay relay(kube, [&](const httplib::Request& req, httplib::Response&) { return counter.See(req); });
  k8sutils::RestConfig cfg;
  cfg.Host = relay.URL();
  cfg.BearerToken = kube.token();
  if (auto err = k8sutils::InitClientsWithConfig(cfg)) return Fail(err.message());
  const auto ctx = base::Context::Background();

  // Preparation: resources, their secrets, a finished validation of each.
  auto rc = k8sutils::GetResourceClient(ctx, kNS, kGroup, "v1alpha1", "Neutron");
  if (!rc) return Fail(rc.error().message());
  auto jobs = k8sutils::ClientSet()->Jobs(kNS);
  for (int i = 0; i < count; ++i) {
    const std::string name = "n" + std::to_string(i);
    base::Dynamic obj = {{"apiVersion", std::string(kGroup) + "/v1alpha1"},
                         {"kind", "Neutron"},
                         {"metadata", {{"name", name}, {"namespace", kNS}}},
                         {"spec", {{"mtu", 1500 + i}, {"auth", {{"user", "u"}, {"password", "p"}}}}}};
    // Preparation for each resource: create it, then write its secret via UpdateConfiguration.
    // Next start its validation, mark the validation job Complete, and report a Ready validation.
    // The measured pass then finds nothing to change.
    if (auto c = rc->Client.Create(ctx, obj); !c) return Fail(c.error().message());
    auto cr = common::GetCustomResource(ctx, name, kNS, kGroup, "v1alpha1", "Neutron");
    if (!cr) return Fail(cr.error().message());
    if (auto c = (*cr)->UpdateConfiguration(ctx, false); !c) return Fail(c.error().message());
    if (auto err = (*cr)->RunValidation(ctx, false)) return Fail(err.message());
    auto job = jobs.Get(ctx, (*cr)->GetValidationJobName());
    if (!job) return Fail(job.error().message());
    (*job)["status"] = {{"conditions", base::Dynamic::array({{{"type", "Complete"}, {"status", "True"}}})}};
    if (auto w = jobs.UpdateStatus(ctx, *job); !w) return Fail(w.error().message());
    common::Status st;
    st.UpdateCondition("Ready", "True", "CheckSucceeded", "");
    if (auto err = st.UpdateValidation(ctx, name, "Neutron", kNS)) return Fail(err.message());
  }

  // The measured pass.
  Counter::Counts before = counter.Get(), after_first{};
  // Largest request count of a single resource after the first.
  long max_later = 0;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    // Snapshot before each resource, so the per-resource request count is the difference after it.
    const Counter::Counts at = counter.Get();
    const std::string name = "n" + std::to_string(i);
    auto cr = common::GetCustomResource(ctx, name, kNS, kGroup, "v1alpha1", "Neutron");
    if (!cr) return Fail(cr.error().message());
    if (auto err = (*cr)->UpdateCheckSum()) return Fail(err.message());
    auto changed = (*cr)->UpdateConfiguration(ctx, false);
    if (!changed) return Fail(changed.error().message());
    // In the measured pass the secret was already written during preparation, so a reported change
    // makes the figures meaningless and aborts the run.
    if (*changed) return Fail(name + ": configuration reported changed");
    if (auto err = (*cr)->RunValidation(ctx, false)) return Fail(err.message());
    const Counter::Counts now = counter.Get();
    // The first resource is kept apart because discovery and definition lookups are allowed there.
    // The goal of 0 applies only to later resources.
    if (i == 0) after_first = now;
    else max_later = std::max(max_later, now.total - at.total);
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const Counter::Counts end = counter.Get();
  std::printf("resources: %d\n", count);
  std::printf("requests per resource: %.2f (first %ld, most for a later one %ld; goal <= 4)\n",
              double(end.total - before.total) / count, after_first.total - before.total, max_later);
  std::printf("discovery requests after the first resource: %ld, definition requests: %ld (goal 0)\n",
              end.discovery - after_first.discovery, end.definitions - after_first.definitions);
  std::printf("time per resource: %.3f ms (pass %.2f s)\n", secs * 1000 / count, secs);
  std::filesystem::remove_all(dir);
  return 0;
}
