// The process-wide Kubernetes clients and the object operations built on them.
//
// InitClients (called once at start-up, after the options are parsed) loads the REST
// configuration from the -kubeconfig file or, failing that, from the pod's service
// account, and builds the clients. It sends no request: discovery happens on the
// first resource lookup. When no configuration can be had it logs
//   "cannot init k8sClient: ..." and "cannot init k8s ext client: ..."
// at error level and leaves the clients absent; every operation below then fails
// with an error saying so. Clients, once built, are never replaced.
#pragma once

#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "k8sutils/clients.h"
#include "k8sutils/rest_config.h"
#include "k8sutils/restmapper.h"
#include "k8sutils/unstructured.h"

namespace k8sutils {

// API group of the lifecycle manager's custom resources when API_GROUP is unset.
inline constexpr std::string_view kDefaultAPIGroup = "orvik.example.org";
inline constexpr std::string_view kDefaultAPIVersion = "v1alpha1";

struct K8sClient {
  std::shared_ptr<DeferredRESTMapper> RestMapper;
  std::shared_ptr<DynamicClient> DynamicInterface;
};

// The clients; null while absent.
std::shared_ptr<Clientset> ClientSet();
std::shared_ptr<ApiextensionsClient> ExtClient();
std::shared_ptr<K8sClient> GetK8sClient();

// The REST configuration, loaded on first success and kept: registers the
// "kubeconfig" option and parses the process's command line when not done yet
// (a bad option ends the process with status 2), reads that kubeconfig, and falls
// back to InClusterConfig, whose error is the one reported.
base::Result<RestConfig> GetRestConfig();
// Builds whichever clients are absent, logging the failures (see above).
void InitClients();
// Uses cfg as the REST configuration (unless one is loaded already) and builds the
// absent clients; for programs and tests that bring their own configuration.
base::Error InitClientsWithConfig(const RestConfig& cfg);

// group, version and kind of a lifecycle manager resource: API_GROUP or
// kDefaultAPIGroup, API_VERSION or "v1alpha1" (empty values count as unset).
GroupVersionKind NewDefaultGVK(const std::string& kind);

struct APIResource {
  std::string Name;  // plural resource name
  bool Namespaced = false;
  std::string Kind;
};
struct ResourceClientAndDescription {
  ResourceClient Client;
  APIResource Resource;
};
// A dynamic client of the kind's resource bound to namespace; the mapper's error
// (kind kNoKindMatch for an unknown kind) is returned.
base::Result<ResourceClientAndDescription> GetResourceClient(const base::Context& ctx, const std::string& ns, const std::string& group,
                                                             const std::string& version, const std::string& kind);

// The Secret with its data decoded; the API's error unchanged (NotFound included).
base::Result<Secret> GetSecret(const base::Context& ctx, const std::string& name, const std::string& ns);

base::Result<Unstructured> GetObject(const base::Context& ctx, const std::string& name, const std::string& ns, const std::string& group,
                                     const std::string& version, const std::string& kind);
// Writes obj and returns it as the server has stored it; a stale resource version
// gives the server's Conflict error.
base::Result<Unstructured> UpdateObject(const base::Context& ctx, const Unstructured& obj, const std::string& ns, const std::string& group,
                                        const std::string& version, const std::string& kind);
// As UpdateObject, through the status subresource.
base::Result<Unstructured> UpdateObjectStatus(const base::Context& ctx, const Unstructured& obj, const std::string& ns,
                                              const std::string& group, const std::string& version,
                                              const std::string& kind);

}  // namespace k8sutils
