// Process start-up shared by every program of the library: the command line
// (the "kubeconfig" option beside the leveled logger's options) is registered and
// parsed before the program's own work begins.
#pragma once

#include <memory>
#include <string>

#include "common/secrets.h"

namespace orvik {

// Remembers argv and runs the start-up initialisers of every linked module in
// their order (startup/initializers.h); among them, the Kubernetes access step
// registers the options, parses the whole command line, makes the clients and
// installs ClusterSecrets() as the credentials record's Secret reader. An unknown option, -h
// or -help writes the message and the usage to standard error and ends the process
// with status 2 -- before the program reads its environment. A failing initialiser
// is logged at fatal level (status 1). Call first thing in main().
struct StartupOptions {
  // Make the process-wide Kubernetes clients in the Kubernetes access step. A
  // program that makes them only for the commands that use them says false and
  // calls k8sutils::InitClientsWithConfig itself (orvikctl).
  bool kubernetes_clients = true;
};
void Startup(int argc, char** argv, StartupOptions options = {});

// The value of the "kubeconfig" option (its default is $HOME/.kube/config, or ""
// when no home directory is known).
const std::string& KubeconfigPath();

// Secrets of the cluster the process-wide Kubernetes clients reach (k8sutils::GetSecret),
// read when asked, so clients made after it are used too.
std::shared_ptr<const common::SecretReader> ClusterSecrets();

}  // namespace orvik
