/*
 * Holds two process-wide maps, finders by kind and Neutron resource clients by namespace, in one
 * Registry guarded by one mutex. A start-up initializer registers the two built-in finders;
 * RegisterFinder and LookupFinder store and copy out finder functions. Get checks the name,
 * obtains the namespace's client through GetClient, fetches the object and wraps it as a
 * CustomResource.
 */
#include <map>
#include <mutex>

#include "base/format.h"
#include "k8sutils/kubeclient.h"
#include "openstack/neutron/neutron.h"
#include "startup/initializers.h"
#include "utils/utils.h"

namespace neutron {

namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, FinderFunc> finders;
  std::map<std::string, k8sutils::ResourceClient> clients;
};

Registry& R() {
  // The registry is created on first use and never freed, so registrations and cached clients last
  // for the whole process.
  static Registry* r = new Registry();
  return *r;
}

constexpr std::string_view kFinderType = "neutron.FinderFunc";

}  // namespace

// The built-in finders, registered at start-up.
ORVIK_INITIALIZER(neutron_builtin_finders, startup::kOrderNeutron, [] {
  // The initializer stops at the first error, so a failed first registration leaves the second
  // finder unregistered.
  if (auto err = RegisterFinder(std::string(kOSDeploymentKind), FindFromOSDeployment)) return err;
  return RegisterFinder(std::string(kKestrumClusterKind), FindFromKestrumCluster);
});

base::Error RegisterFinder(const std::string& kind, FinderFunc finder, bool replace) {
  // The finder is stored under the trimmed kind, but LookupFinder does not trim, so a lookup must
  // pass the kind without surrounding spaces.
  auto [trimmed, err] = utils::CheckArgString("kind", kind);
  if (err) return err;
  // An empty std::function is refused here instead of failing when a caller invokes it.
  if (!finder) return base::Errorf("finder cannot be a nil %s", kFinderType);
  Registry& r = R();
  std::lock_guard lock(r.mu);
  if (r.finders.count(trimmed) && !replace) {
    return base::Errorf("an existing %s has already been registered for CustomResource kind %s", kFinderType, trimmed);
  }
  r.finders[trimmed] = std::move(finder);
  return {};
}

std::optional<FinderFunc> LookupFinder(const std::string& kind) {
  Registry& r = R();
  std::lock_guard lock(r.mu);
  auto it = r.finders.find(kind);
  if (it == r.finders.end()) return std::nullopt;
  // A copy is returned, so the caller runs the finder after the lock is released.
  return it->second;
}

k8sutils::GroupVersionKind NewDefaultGVK() { return k8sutils::NewDefaultGVK(std::string(kNeutronKind)); }

base::Result<k8sutils::ResourceClient> GetClient(const base::Context& ctx, const std::string& ns) {
  Registry& r = R();
  {
    std::lock_guard lock(r.mu);
    // The lock is released while a client is created, so two threads may both create one for the
    // same namespace; emplace keeps the first, and each caller returns the client it made.
    if (auto it = r.clients.find(ns); it != r.clients.end()) return it->second;
  }
  const auto gvk = NewDefaultGVK();
  auto rc = k8sutils::GetResourceClient(ctx, ns, gvk.Group, gvk.Version, gvk.Kind);
  // Failures are not cached, so the next call for this namespace tries again.
  if (!rc) return rc.error();
  std::lock_guard lock(r.mu);
  r.clients.emplace(ns, rc->Client);
  return rc->Client;
}

base::Result<common::CustomResourcePtr> Get(const base::Context& ctx, const std::string& name, const std::string& ns) {
  auto [trimmed, err] = utils::CheckArgString("name", name);
  if (err) return base::Errorf("cannot get Neutron resource: %s", err);
  auto client = GetClient(ctx, ns);
  if (!client) return base::Errorf("cannot get Neutron resource '%s': %s", trimmed, client.error());
  auto obj = client->Get(ctx, trimmed);
  if (!obj) return base::Errorf("failed to retrieve Neutron resource '%s': %s", trimmed, obj.error());
  // The fetched content becomes an Unstructured whose labels are passed on to the CustomResource.
  k8sutils::Unstructured u(std::move(*obj));
  auto cr = common::NewCustomResource(ctx, &u, u.GetLabels());
  if (!cr) {
    return base::Errorf("failed to create %s from %s Neutron resource '%s': %s", "*common.CustomResource",
                        "*unstructured.Unstructured", trimmed, cr.error());
  }
  return cr;
}

}  // namespace neutron
