// The Kubernetes cluster of the cluster commands. orvikctl makes the process-wide
// Kubernetes clients only when a command needs them, so a manager command never
// reports on a cluster it does not use.
#pragma once

#include "base/error.h"

namespace orvikctl {

// Makes the clients from -kubeconfig (or the pod's service account) unless they
// exist. The error says once why there is no cluster: "no Kubernetes cluster: ...".
base::Error EnsureCluster();

// The hidden `orvikctl __kinds` of the completion script: the singular names of the
// cluster's custom resource kinds followed by "/", one a line; nothing (status 1)
// without a cluster.
int PrintResourceKinds();

}  // namespace orvikctl
