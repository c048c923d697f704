// How to reach the Kubernetes API server: from a kubeconfig file (its current
// context) or from the service account of the pod we run in.
//
//   auto cfg = k8sutils::LoadKubeconfig("/home/me/.kube/config");
//   if (!cfg) cfg = k8sutils::InClusterConfig();
//
// Credential plugins (exec, auth-provider) are refused, never run. A RestConfig holds
// secrets (token, key): it has no text form and must never be logged.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace k8sutils {

struct RestConfig {
  // Base address of the API server: scheme, host, port and an optional path prefix.
  std::string Host;
  // Trusted authority (PEM). Empty: the system roots.
  std::string CAData;
  bool Insecure = false;
  // Client certificate and key (PEM), both or neither.
  std::string CertData;
  std::string KeyData;
  // Bearer token; when TokenFile is set the token is read from it (and re-read as
  // it rotates) instead.
  std::string BearerToken;
  std::string TokenFile;
  // HTTP Basic credentials, when the kubeconfig user has them.
  std::string Username;
  std::string Password;
  // The namespace of the current context (empty when it names none).
  std::string Namespace;
};

// Reads the kubeconfig file at path. Relative file names inside it are taken
// relative to the file's directory. Errors name the path and the problem.
base::Result<RestConfig> LoadKubeconfig(const std::string& path);
// Parses kubeconfig text; dir resolves relative file names.
base::Result<RestConfig> ParseKubeconfig(std::string_view text, const std::string& dir);

// Where a pod finds its service account; tests point these at a fake directory.
struct InClusterPaths {
  std::string TokenFile = "/var/run/secrets/kubernetes.io/serviceaccount/token";
  std::string CAFile = "/var/run/secrets/kubernetes.io/serviceaccount/ca.crt";
};
// Resolves a host name to its addresses in text form.
using Resolver = std::function<base::Result<std::vector<std::string>>(const std::string& host)>;
// The system resolver.
base::Result<std::vector<std::string>> ResolveHost(const std::string& host);
// Name of the API service inside every cluster.
inline constexpr std::string_view kInClusterServiceName = "kubernetes.default.svc";

// The in-cluster configuration. The service account's token file must be readable
// (checked first, so that outside a pod no name is looked up). When
// KUBERNETES_SERVICE_HOST is empty it is set to the first address of the API
// service's name (a resolver error is returned as it is); an empty
// KUBERNETES_SERVICE_PORT is set to "443". A CA file that cannot be read is logged
// and skipped.
base::Result<RestConfig> InClusterConfig();
base::Result<RestConfig> InClusterConfig(const InClusterPaths& paths, const Resolver& resolve);

}  // namespace k8sutils
