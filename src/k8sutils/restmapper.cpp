/*
 * Maps a group, version and kind to its resource name by reading the server's discovery list for
 * that group version. CachedDiscovery keeps one list per group version in a map behind a mutex,
 * and Forget and Invalidate drop one entry or all so that the next Resources call asks the server
 * again. DeferredRESTMapper::Mapping asks the cache, scans the list for the kind, and on a miss in
 * a list learnt earlier forgets that entry and asks once more.
 */
#include "k8sutils/restmapper.h"

#include "base/format.h"

namespace k8sutils {

// The lock is not held during the discovery request, so two threads missing the same group version
// may both ask the server; the later write to cache_ stays.
base::Result<base::Dynamic> CachedDiscovery::Resources(const base::Context& ctx, const std::string& gv, bool* fetched) {
  if (fetched) *fetched = false;
  {
    std::lock_guard lock(mu_);
    if (auto it = cache_.find(gv); it != cache_.end()) return it->second;
  }
  auto list = discovery_.ServerResourcesForGroupVersion(ctx, gv);
  base::Dynamic resources = base::Dynamic::array();
  if (list) {
    resources = (*list)["resources"];
  } else if (!IsNotFound(list.error())) {
    return list.error();
  }
  if (fetched) *fetched = true;
  std::lock_guard lock(mu_);
  cache_[gv] = resources;
  return resources;
}

void CachedDiscovery::Forget(const std::string& gv) {
  std::lock_guard lock(mu_);
  cache_.erase(gv);
}

void CachedDiscovery::Invalidate() {
  std::lock_guard lock(mu_);
  cache_.clear();
}

namespace {
std::optional<RESTMapping> Find(const base::Dynamic& resources, const GroupVersionKind& gvk) {
  for (const auto& r : resources) {
    if (!r.is_object()) continue;
    auto name = r.value("name", base::Dynamic());
    auto kind = r.value("kind", base::Dynamic());
    if (!name.is_string() || !kind.is_string() || kind.get<std::string>() != gvk.Kind) continue;
    // Subresources ("neutrons/status") share the kind of their parent.
    if (name.get<std::string>().find('/') != std::string::npos) continue;
    auto ns = r.value("namespaced", base::Dynamic());
    return RESTMapping{{gvk.Group, gvk.Version, name.get<std::string>()}, gvk, ns.is_boolean() && ns.get<bool>()};
  }
  return std::nullopt;
}
}  // namespace

base::Result<RESTMapping> DeferredRESTMapper::Mapping(const base::Context& ctx, const std::string& group, const std::string& kind,
                                                      const std::string& version) {
  GroupVersionKind gvk{group, version, kind};
  // A version is needed to form the "group/version" key, and an empty kind could never match an
  // entry.
  if (kind.empty() || version.empty()) {
    return base::Errorf("cannot map kind %q in version %q", kind, gvk.GroupVersion());
  }
  const std::string gv = gvk.GroupVersion();
  bool fetched = false;
  auto resources = discovery_->Resources(ctx, gv, &fetched);
  if (!resources) return resources.error();
  auto m = Find(*resources, gvk);
  // When fetched is true the list came from the server in this call, so a second request would add
  // nothing. Example: "g/v1" cached without kind Foo, so Forget, fetch again and search the new
  // list.
  if (!m && !fetched) {
    // Learnt before this call: the server may serve the kind by now.
    discovery_->Forget(gv);
    resources = discovery_->Resources(ctx, gv);
    if (!resources) return resources.error();
    m = Find(*resources, gvk);
  }
  if (!m) return base::KindErrorf(std::string(kNoKindMatch), "no matches for kind %q in version %q", kind, gv);
  return *m;
}

void DeferredRESTMapper::Reset() { discovery_->Invalidate(); }

}  // namespace k8sutils
