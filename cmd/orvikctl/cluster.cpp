/*
 * Creates the process-wide Kubernetes clients on first need, and lists the cluster's custom
 * resource kinds for the completion script.
 */
#include "cluster.h"

#include <chrono>
#include <set>
#include <string>

#include "base/context.h"
#include "base/format.h"
#include "commands.h"
#include "k8sutils/crdutils.h"
#include "k8sutils/kubeclient.h"
#include "output.h"

namespace orvikctl {

base::Error EnsureCluster() {
  // When both clients already exist, nothing is rebuilt and no config is read.
  if (k8sutils::GetK8sClient() && k8sutils::ExtClient()) return {};
  auto cfg = k8sutils::GetRestConfig();
  if (!cfg) return base::Errorf("no Kubernetes cluster: %v (name one with -kubeconfig)", cfg.error());
  if (auto err = k8sutils::InitClientsWithConfig(*cfg)) return base::Errorf("no Kubernetes cluster: %v", err);
  return {};
}

int PrintResourceKinds() {
  // Without a cluster the result is status 1 with no output, so completion offers nothing; the
  // error text itself is dropped here.
  if (EnsureCluster()) return kExitFailure;
  const auto ctx = base::Context::WithTimeout(base::Context::Background(), std::chrono::seconds(5));
  auto crds = k8sutils::ListCRDs(ctx);
  if (!crds) return kExitFailure;
  std::set<std::string> kinds;
  for (const auto& crd : *crds) {
    // CRDs lacking spec.names or a string singular are skipped; the set sorts the names and merges
    // duplicates.
    const auto* names = crd.contains("spec") && crd["spec"].contains("names") ? &crd["spec"]["names"] : nullptr;
    if (names && names->contains("singular") && (*names)["singular"].is_string()) {
      kinds.insert((*names)["singular"].get<std::string>());
    }
  }
  for (const auto& k : kinds) Out(k + "/\n");
  return kExitOK;
}

}  // namespace orvikctl
