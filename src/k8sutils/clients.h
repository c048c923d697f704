// The Kubernetes clients: a resource client for one kind of object (get, list,
// create, update, update status, delete), the typed client set for the built-in
// kinds we use (Secrets, ConfigMaps, Pods, Jobs), the API-extensions client for
// custom resource definitions, the dynamic client for any resource, and discovery.
// Objects travel as base::Dynamic, exactly as the API server sends them. Every call
// takes the caller's context first; a context that is done sends nothing.
//
//   auto jobs = clientset->Jobs("orvik");
//   auto list = jobs.List(ctx, {.LabelSelector = "validation-job=neutron-main"});
//   for (auto& item : (*list)["items"]) ...
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/dynamic.h"
#include "base/error.h"
#include "k8sutils/rest_client.h"
#include "k8sutils/unstructured.h"

namespace k8sutils {

struct GetOptions {
  std::string ResourceVersion;
};

struct ListOptions {
  std::string Kind, APIVersion;  // type information, not sent
  std::string LabelSelector;
  std::string FieldSelector;
  bool Watch = false;  // a list call cannot watch: refused when set
  bool AllowWatchBookmarks = false;
  std::string ResourceVersion;
  std::optional<std::int64_t> TimeoutSeconds;
  std::int64_t Limit = 0;
  std::string Continue;
};

struct DeletePreconditions {
  std::optional<std::string> UID;
  std::optional<std::string> ResourceVersion;
};

struct DeleteOptions {
  std::string Kind, APIVersion;
  std::optional<std::int64_t> GracePeriodSeconds;
  std::optional<DeletePreconditions> Preconditions;
  std::optional<bool> OrphanDependents;
  // "Foreground", "Background" or "Orphan", passed on unchanged; empty for none.
  std::string PropagationPolicy;
  std::vector<std::string> DryRun;
};

// The request body of a deletion.
base::Dynamic DeleteOptionsBody(const DeleteOptions& opts);

// Client of one resource, optionally bound to a namespace. Cheap to copy. Names are
// checked to be usable as one path segment before any request.
class ResourceClient {
 public:
  ResourceClient(std::shared_ptr<RestClient> rest, GroupVersionResource gvr, bool namespaced = true,
                 std::string ns = {});

  // The same resource bound to ns.
  ResourceClient Namespace(const std::string& ns) const;

  base::Result<base::Dynamic> Get(const base::Context& ctx, const std::string& name, const GetOptions& opts = {}) const;
  // The list object; its "items" is always an array.
  base::Result<base::Dynamic> List(const base::Context& ctx, const ListOptions& opts = {}) const;
  base::Result<base::Dynamic> Create(const base::Context& ctx, const base::Dynamic& obj) const;
  // Replaces the object named in obj's metadata (resource version checked by the server).
  base::Result<base::Dynamic> Update(const base::Context& ctx, const base::Dynamic& obj) const;
  base::Result<base::Dynamic> UpdateStatus(const base::Context& ctx, const base::Dynamic& obj) const;
  base::Error Delete(const base::Context& ctx, const std::string& name, const DeleteOptions& opts = {}) const;

  const GroupVersionResource& Resource() const { return gvr_; }
  const std::string& GetNamespace() const { return ns_; }

 protected:
  base::Result<std::string> Path(const std::string& name, const std::string& sub = {}) const;
  std::shared_ptr<RestClient> rest_;

 private:
  base::Result<base::Dynamic> Write(const base::Context& ctx, const char* method, const base::Dynamic& obj, const std::string& sub) const;

  GroupVersionResource gvr_;
  bool namespaced_;
  std::string ns_;
};

struct PodLogOptions {
  std::string Container;
  bool Previous = false;
  std::optional<std::int64_t> TailLines;
};

class PodsClient : public ResourceClient {
 public:
  using ResourceClient::ResourceClient;
  // The whole log of a pod's container.
  base::Result<std::string> GetLogs(const base::Context& ctx, const std::string& name, const PodLogOptions& opts = {}) const;
};

// A Secret with its data decoded.
struct Secret {
  base::Dynamic Object;
  std::map<std::string, std::string> Data;
};
// Decodes the Base64 "data" of a Secret object; an entry that is not Base64 is an error
// naming the key (never the value).
base::Result<Secret> DecodeSecret(base::Dynamic obj);

class SecretsClient : public ResourceClient {
 public:
  using ResourceClient::ResourceClient;
  base::Result<Secret> GetSecret(const base::Context& ctx, const std::string& name) const;
};

// What the server offers, one group version at a time.
class DiscoveryClient {
 public:
  explicit DiscoveryClient(std::shared_ptr<RestClient> rest) : rest_(std::move(rest)) {}
  // The APIResourceList of "v1" or "group/version"; its "resources" is an array.
  base::Result<base::Dynamic> ServerResourcesForGroupVersion(const base::Context& ctx,
                                                              const std::string& group_version) const;

 private:
  std::shared_ptr<RestClient> rest_;
};

// The typed client set of the built-in kinds.
class Clientset {
 public:
  explicit Clientset(std::shared_ptr<RestClient> rest) : rest_(std::move(rest)) {}
  SecretsClient Secrets(const std::string& ns) const;
  ResourceClient ConfigMaps(const std::string& ns) const;
  PodsClient Pods(const std::string& ns) const;
  ResourceClient Jobs(const std::string& ns) const;
  DiscoveryClient Discovery() const { return DiscoveryClient(rest_); }
  const std::shared_ptr<RestClient>& Rest() const { return rest_; }

 private:
  std::shared_ptr<RestClient> rest_;
};

// The API-extensions group: custom resource definitions.
class ApiextensionsClient {
 public:
  explicit ApiextensionsClient(std::shared_ptr<RestClient> rest) : rest_(std::move(rest)) {}
  // The definitions' list object ("items").
  base::Result<base::Dynamic> ListCustomResourceDefinitions(const base::Context& ctx, const ListOptions& opts = {}) const;

 private:
  std::shared_ptr<RestClient> rest_;
};

// Any resource, by group, version and resource name.
class DynamicClient {
 public:
  explicit DynamicClient(std::shared_ptr<RestClient> rest) : rest_(std::move(rest)) {}
  ResourceClient Resource(const GroupVersionResource& gvr, bool namespaced = true) const {
    return ResourceClient(rest_, gvr, namespaced);
  }

 private:
  std::shared_ptr<RestClient> rest_;
};

}  // namespace k8sutils
