// validate-standin: a validation container for the fake cluster. It reads the
// environment a validation job hands its container (CR_KIND, CR_NAME, NAMESPACE,
// JOB_NAME, RESOURCE_VERSION), loads the resource with the kubeconfig given by
// -kubeconfig (or the pod's service account), builds a status and reports it with
// UpdateValidation, as a real validation image does. -mode picks the verdict:
//
//   healthy     conditions "Authenticated" and "Ready" true (the default)
//   failed      "Ready" flagged false with UpdateCondition (totals left stale)
//   testfail    AddFailedTestCondition, as after a crashed check
//   noreport    exit 0 without reporting
//   exit=N      exit N without reporting
//   stale       change the resource, then report with the version from before
//   hang        never finish
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/flags.h"
#include "common/customresource.h"
#include "common/status.h"
#include "k8sutils/kubeclient.h"
#include "startup/startup.h"

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "validate-standin: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string* mode = base::flags::CommandLine().String(
      "mode", "healthy", "verdict: healthy, failed, testfail, noreport, exit=N, stale, hang");
  orvik::Startup(argc, argv);
  std::printf("validate-standin: %s %s/%s (job %s, resourceVersion %s), mode %s\n", Env("CR_KIND").c_str(),
              Env("NAMESPACE").c_str(), Env("CR_NAME").c_str(), Env("JOB_NAME").c_str(),
              Env("RESOURCE_VERSION").c_str(), mode->c_str());
  std::fflush(stdout);
  if (*mode == "hang") {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  if (*mode == "noreport") return 0;
  if (mode->rfind("exit=", 0) == 0) return std::atoi(mode->c_str() + 5);

  const std::string kind = Env("CR_KIND"), name = Env("CR_NAME"), ns = Env("NAMESPACE");
  if (kind.empty() || name.empty()) return Fail("CR_KIND and CR_NAME must be set");
  const auto ctx = base::Context::Background();
  const auto gvk = k8sutils::NewDefaultGVK(kind);
  auto cr = common::GetCustomResource(ctx, name, ns, gvk.Group, gvk.Version, kind);
  if (!cr) return Fail("cannot load the resource: " + cr.error().message());

  common::Status status;
  status.UpdateCondition("Authenticated", "True", "LoginSucceeded", "credentials accepted");
  if (*mode == "failed") {
    status.UpdateCondition("Ready", "False", "CheckFailed", "the endpoint did not answer");
  } else if (*mode == "testfail") {
    status.AddFailedTestCondition(argv[0], "ExitStatus", "with status 3");
  } else {
    status.UpdateCondition("Ready", "True", "CheckSucceeded", "");
  }
  if (*mode == "stale") {
    // Someone edits the resource while the check runs.
    k8sutils::Unstructured copy = (*cr)->Object;
    auto ann = copy.GetAnnotations();
    ann["edited-during-validation"] = "yes";
    copy.SetAnnotations(ann);
    auto written = k8sutils::UpdateObject(ctx, copy, ns, gvk.Group, gvk.Version, kind);
    if (!written) return Fail("cannot change the resource: " + written.error().message());
  }
  if (auto err = status.UpdateValidation(ctx, name, kind, ns, Env("RESOURCE_VERSION"))) {
    return Fail("cannot report: " + err.message());
  }
  return 0;
}
