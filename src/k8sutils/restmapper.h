// Group, version and kind to resource, learnt from API discovery and kept in memory:
// the first mapping in a group version costs one discovery request, later ones
// none. A kind the cached list lacks is looked up once more (the server may have
// learnt it since) before the mapper gives up.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/context.h"
#include "base/dynamic.h"
#include "base/error.h"
#include "k8sutils/clients.h"
#include "k8sutils/unstructured.h"

namespace k8sutils {

// Kind of the error for a kind the server does not serve.
inline constexpr std::string_view kNoKindMatch = "NoKindMatch";

// Discovery with an in-memory cache per group version. Thread-safe.
class CachedDiscovery {
 public:
  explicit CachedDiscovery(DiscoveryClient discovery) : discovery_(std::move(discovery)) {}
  // The "resources" list of "group/version" ("v1" for the core group); a group
  // version the server does not serve gives an empty list (cached like any other).
  // *fetched tells whether this call asked the server.
  base::Result<base::Dynamic> Resources(const base::Context& ctx, const std::string& group_version, bool* fetched = nullptr);
  void Forget(const std::string& group_version);
  void Invalidate();

 private:
  DiscoveryClient discovery_;
  std::mutex mu_;
  std::map<std::string, base::Dynamic> cache_;
};

struct RESTMapping {
  GroupVersionResource Resource;
  k8sutils::GroupVersionKind GVK;
  bool Namespaced = false;
};

class DeferredRESTMapper {
 public:
  explicit DeferredRESTMapper(std::shared_ptr<CachedDiscovery> discovery) : discovery_(std::move(discovery)) {}
  // The mapping of kind in group at version. Errors: a kind the server does not serve
  // (kind kNoKindMatch: no matches for kind "K" in version "g/v"), discovery failures.
  base::Result<RESTMapping> Mapping(const base::Context& ctx, const std::string& group, const std::string& kind, const std::string& version);
  // Drops everything learnt so far.
  void Reset();

 private:
  std::shared_ptr<CachedDiscovery> discovery_;
};

}  // namespace k8sutils
