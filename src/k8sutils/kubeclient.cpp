/*
 * Holds the process-wide Kubernetes clients and the REST configuration they are built from, all in
 * one mutex-guarded State that is never destroyed. GetRestConfig and the builders load the
 * configuration once, from the kubeconfig option or in-cluster, and cache only successes.
 * InitClients or InitClientsWithConfig must run before ClientSet, ExtClient and GetK8sClient
 * return anything but null; the object helpers then resolve a kind through the REST mapper and
 * call the dynamic client.
 */
#include "k8sutils/kubeclient.h"

#include <cstdlib>
#include <mutex>
#include <optional>

#include "base/flags.h"
#include "base/format.h"
#include "base/log.h"

namespace k8sutils {

namespace {

// Every field is guarded by mu; the clients are set only on success and never reset.
struct State {
  std::mutex mu;
  std::optional<RestConfig> config;
  std::shared_ptr<RestClient> rest;
  std::shared_ptr<Clientset> clientset;
  std::shared_ptr<ApiextensionsClient> ext;
  std::shared_ptr<K8sClient> k8s;
};

State& S() {
  // Never freeing it keeps the clients usable by code that runs during static destruction.
  static State* s = new State();  // lives to the end of the process, never destroyed
  return *s;
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  // An unset variable reads as empty text.
  return v ? v : "";
}

std::string KubeconfigPath() {
  auto& fs = base::flags::CommandLine();
  // The option is registered and the command line parsed only once; later calls just read the
  // value. The default is $HOME/.kube/config, or empty when HOME is unset.
  if (!fs.Defined("kubeconfig")) {
    std::string home = Env("HOME");
    if (!home.empty()) {
      fs.String("kubeconfig", home + "/.kube/config", "(optional) absolute path to the kubeconfig file");
    } else {
      fs.String("kubeconfig", "", "absolute path to the kubeconfig file");
    }
    base::flags::RegisterLoggerFlags(fs);
    base::flags::ParseProcessArgsOrExit();
  }
  return *fs.String("kubeconfig", "", "");
}

// Caller holds S().mu.
base::Result<RestConfig> LoadConfigLocked() {
  // Only a successful load is kept, so a failed one is retried on the next call.
  State& s = S();
  if (s.config) return *s.config;
  auto cfg = LoadKubeconfig(KubeconfigPath());
  // Any kubeconfig failure falls back to the in-cluster configuration, and only that fallback's
  // error is reported.
  if (!cfg) cfg = InClusterConfig();
  if (!cfg) return cfg.error();
  s.config = *cfg;
  return cfg;
}

base::Result<std::shared_ptr<RestClient>> RestLocked() {
  State& s = S();
  // The REST client is built once and shared by all clients below.
  if (s.rest) return s.rest;
  auto cfg = LoadConfigLocked();
  if (!cfg) return cfg.error();
  auto rest = RestClient::New(*cfg);
  if (!rest) return rest.error();
  s.rest = *rest;
  return s.rest;
}

base::Error BuildK8sClientLocked() {
  State& s = S();
  auto rest = RestLocked();
  if (!rest) return rest.error();
  auto clientset = std::make_shared<Clientset>(*rest);
  // The mapper wraps a cached discovery client; Reset is called before use.
  auto mapper = std::make_shared<DeferredRESTMapper>(std::make_shared<CachedDiscovery>(clientset->Discovery()));
  mapper->Reset();
  auto k8s = std::make_shared<K8sClient>();
  k8s->RestMapper = mapper;
  k8s->DynamicInterface = std::make_shared<DynamicClient>(*rest);
  // Clientset and k8s client are stored together, so both are present or both absent.
  s.clientset = clientset;
  s.k8s = k8s;
  return {};
}

base::Error BuildExtLocked() {
  auto rest = RestLocked();
  if (!rest) return rest.error();
  // Built on the same REST client as the others; a configuration failure here is retried, not
  // taken from the earlier attempt.
  S().ext = std::make_shared<ApiextensionsClient>(*rest);
  return {};
}

}  // namespace

std::shared_ptr<Clientset> ClientSet() {
  // The shared pointer is copied under the lock, so the caller's client stays alive without
  // holding the lock.
  std::lock_guard lock(S().mu);
  return S().clientset;
}

std::shared_ptr<ApiextensionsClient> ExtClient() {
  std::lock_guard lock(S().mu);
  return S().ext;
}

std::shared_ptr<K8sClient> GetK8sClient() {
  std::lock_guard lock(S().mu);
  return S().k8s;
}

base::Result<RestConfig> GetRestConfig() {
  std::lock_guard lock(S().mu);
  return LoadConfigLocked();
}

void InitClients() {
  std::lock_guard lock(S().mu);
  if (!S().k8s) {
    // A failure is only logged, and the ext client is still attempted afterwards.
    if (auto err = BuildK8sClientLocked()) base::log::Errorf("cannot init k8sClient: %v\n", err);
  }
  if (!S().ext) {
    if (auto err = BuildExtLocked()) base::log::Errorf("cannot init k8s ext client: %v", err);
  }
}

base::Error InitClientsWithConfig(const RestConfig& cfg) {
  std::lock_guard lock(S().mu);
  // An already loaded configuration wins over cfg.
  if (!S().config) S().config = cfg;
  if (!S().k8s) {
    // Unlike InitClients, the first failure is returned and the ext client is not attempted.
    if (auto err = BuildK8sClientLocked()) return err;
  }
  if (!S().ext) return BuildExtLocked();
  return {};
}

GroupVersionKind NewDefaultGVK(const std::string& kind) {
  GroupVersionKind gvk{Env("API_GROUP"), Env("API_VERSION"), kind};
  // Empty environment values count as unset.
  if (gvk.Group.empty()) gvk.Group = kDefaultAPIGroup;
  if (gvk.Version.empty()) gvk.Version = kDefaultAPIVersion;
  return gvk;
}

base::Result<ResourceClientAndDescription> GetResourceClient(const base::Context& ctx, const std::string& ns, const std::string& group,
                                                             const std::string& version, const std::string& kind) {
  auto k8s = GetK8sClient();
  if (!k8s) return base::Error("cannot get resource client: k8sClient singleton is nil");
  auto m = k8s->RestMapper->Mapping(ctx, group, kind, version);
  if (!m) return m.error();
  // Name is the mapping's plural resource name, paired with the kind as asked.
  APIResource res{m->Resource.Resource, m->Namespaced, kind};
  // The client is bound to ns; the resource's namespaced flag is passed along with it.
  ResourceClient client = k8s->DynamicInterface->Resource(m->Resource, m->Namespaced).Namespace(ns);
  return ResourceClientAndDescription{std::move(client), std::move(res)};
}

base::Result<Secret> GetSecret(const base::Context& ctx, const std::string& name, const std::string& ns) {
  auto cs = ClientSet();
  if (!cs) return base::Error("cannot get secret: clientSet singleton is nil");
  return cs->Secrets(ns).GetSecret(ctx, name);
}

base::Result<Unstructured> GetObject(const base::Context& ctx, const std::string& name, const std::string& ns, const std::string& group,
                                     const std::string& version, const std::string& kind) {
  auto rc = GetResourceClient(ctx, ns, group, version, kind);
  if (!rc) return rc.error();
  // Errors of the get and the mapping pass up unchanged; a result is wrapped as Unstructured.
  auto obj = rc->Client.Get(ctx, name);
  if (!obj) return obj.error();
  return Unstructured(std::move(*obj));
}

base::Result<Unstructured> UpdateObject(const base::Context& ctx, const Unstructured& obj, const std::string& ns, const std::string& group,
                                        const std::string& version, const std::string& kind) {
  auto rc = GetResourceClient(ctx, ns, group, version, kind);
  if (!rc) return rc.error();
  auto out = rc->Client.Update(ctx, obj.Object());
  if (!out) return out.error();
  return Unstructured(std::move(*out));
}

base::Result<Unstructured> UpdateObjectStatus(const base::Context& ctx, const Unstructured& obj, const std::string& ns,
                                              const std::string& group, const std::string& version,
                                              const std::string& kind) {
  auto rc = GetResourceClient(ctx, ns, group, version, kind);
  if (!rc) return rc.error();
  auto out = rc->Client.UpdateStatus(ctx, obj.Object());
  if (!out) return out.error();
  return Unstructured(std::move(*out));
}

}  // namespace k8sutils
