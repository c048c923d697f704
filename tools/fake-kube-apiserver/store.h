// The state of the fake API server: every stored object, the resource types (built-in
// and from stored CustomResourceDefinitions), the global resourceVersion counter, the
// recent change events that watches replay, and the pod logs that tests provide.
// One mutex guards all of it, so every request sees and leaves a consistent state.
//
// Objects keep the real API's bookkeeping: metadata.uid, resourceVersion (one counter
// for all objects; a stale one on update gives 409 Conflict), creationTimestamp,
// generation (bumped when anything but metadata and the status subresource changes),
// deletionTimestamp and finalizers (an object with finalizers stays until the last one
// is removed), ownerReferences (without controllers, deletion cascades or orphans
// dependents at once; with them, see EnableControllers).
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake-kube-apiserver/registry.h"
#include "fake-kube-apiserver/selectors.h"
#include "fake-kube-apiserver/status.h"

namespace fakekube {

template <class T>
using ApiResult = std::expected<T, ApiError>;

// What a request addresses: a resource of GROUP/VERSION, in a namespace or not.
struct Target {
  std::string group;
  std::string version;
  std::string plural;
  std::string ns;    // empty for cluster-scoped resources and all-namespace lists
  std::string name;  // empty for collections
};

struct ListOptions {
  std::string label_selector;
  std::string field_selector;
  long long limit = 0;
  std::string continue_token;
};

struct DeleteOptions {
  std::optional<long long> grace_period_seconds;
  std::string propagation_policy;  // "", "Orphan", "Background", "Foreground"
  std::optional<bool> orphan_dependents;
  std::string precondition_uid;
  std::string precondition_resource_version;
  bool dry_run = false;
};

enum class PatchType { kMerge, kStrategic, kJson };

// One change, as watches report it.
struct Event {
  uint64_t rv;
  std::string type_key;  // "GROUP/PLURAL"
  std::string type;      // ADDED, MODIFIED, DELETED
  json object;
  json previous;  // the object before a MODIFIED change
};

class Store {
 public:
  Store();

  // Type lookups, copied out so that later definition changes cannot affect callers.
  std::optional<ResourceType> FindType(const std::string& group, const std::string& version,
                                       const std::string& plural) const;
  // The type an object's apiVersion ("batch/v1") and kind name, if it is served.
  std::optional<ResourceType> FindKindType(const std::string& api_version, const std::string& kind) const;
  json Discovery(const std::string& which, const std::string& group, const std::string& version,
                 const std::string& server_address, bool* found) const;

  // The additionalPrinterColumns a definition declares for a custom resource's version.
  json PrinterColumns(const ResourceType& t, const std::string& version) const;

  ApiResult<json> Get(const Target& t) const;
  ApiResult<json> List(const Target& t, const ListOptions& opts) const;
  // `dry_run` checks and answers as if the object were written, without writing it.
  ApiResult<json> Create(const Target& t, json obj, bool dry_run = false);
  // `status` writes the status subresource (only "status" changes).
  ApiResult<json> Update(const Target& t, json obj, bool status, bool dry_run = false);
  ApiResult<json> Patch(const Target& t, PatchType type, const json& patch, bool status, bool dry_run = false);
  ApiResult<json> Delete(const Target& t, const DeleteOptions& opts);
  ApiResult<json> DeleteCollection(const Target& t, const ListOptions& list, const DeleteOptions& opts);

  // Pod logs: the text stored for a container of an existing pod. `container` may be
  // empty when the pod has exactly one container.
  ApiResult<std::string> Log(const std::string& ns, const std::string& pod, const std::string& container,
                             bool previous = false) const;
  ApiResult<bool> SetLog(const std::string& ns, const std::string& pod, const std::string& container,
                         std::string text);

  // Watches: the events after `*position` for the type key, without waiting; moves
  // `*position` to the newest resourceVersion looked at. Gives an Expired error when
  // `*position` is older than the oldest event kept.
  ApiResult<std::vector<Event>> TakeEvents(const std::string& type_key, uint64_t* position);
  // A descriptor that becomes readable after every change (and at shutdown); a watch
  // waits on it. Drain it with DrainSubscription before looking for events.
  int Subscribe();
  void Unsubscribe(int fd);
  static void DrainSubscription(int fd);
  // A subscription for the length of a scope (a watch or a followed log).
  class Subscription {
   public:
    explicit Subscription(Store& store) : store_(store), fd_(store.Subscribe()) {}
    ~Subscription() { store_.Unsubscribe(fd_); }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    // The descriptor to wait on; negative when none could be made.
    int fd() const { return fd_; }

   private:
    Store& store_;
    int fd_;
  };
  uint64_t CurrentVersion() const;

  // With controllers running (cluster.h) deletion works as on a real cluster: pods on
  // a node stay Terminating for their grace period, Foreground and Orphan deletions
  // hold the owner with the "foregroundDeletion" / "orphan" finalizer, and dependents
  // are left to the garbage collector instead of being handled at once.
  void EnableControllers();
  bool ControllersEnabled() const;
  // Every object of a type key ("/pods", "batch/jobs"), or of all types when empty:
  // (type key, object) pairs, copied.
  std::vector<std::pair<std::string, json>> Snapshot(const std::string& type_key = "") const;
  // A controller's own write: `change` edits the stored object (found by type key,
  // namespace, name and uid) and says whether it changed anything. The write bumps the
  // resourceVersion and is seen by watches; an object marked for deletion without
  // finalizers left is removed. False when the object is gone or has another uid.
  bool Mutate(const std::string& type_key, const std::string& ns, const std::string& name, const std::string& uid,
              const std::function<bool(json&)>& change);
  // A controller's delete of an object by type key (with the policy, and a grace
  // period for pods); NotFound when it is gone.
  ApiResult<json> DeleteByKey(const std::string& type_key, const std::string& ns, const std::string& name,
                              const DeleteOptions& opts);
  // Container output kept as the pod's log; `previous` rotates the current text to the
  // previous run's (a restarted container).
  void AppendLog(const std::string& pod_uid, const std::string& container, const std::string& text);
  void RotateLog(const std::string& pod_uid, const std::string& container);
  // Sets an object's creationTimestamp (time control for tests).
  ApiResult<json> SetCreationTimestamp(const Target& t, const std::string& stamp);
  // Bumps an object's resourceVersion without changing it (a concurrent writer).
  ApiResult<json> Touch(const Target& t);
  // Wakes every waiting watch; they end.
  void Shutdown();
  bool ShuttingDown() const;

 private:
  using Objects = std::map<std::pair<std::string, std::string>, json>;  // (namespace, name) -> object

  std::optional<ApiError> ResolveLocked(const Target& t, ResourceType& type) const;
  // A hook's write to a stored object: `change` edits it, the resourceVersion is
  // bumped and watches see a MODIFIED event.
  ApiResult<json> Rewrite(const Target& t, const std::function<void(json&)>& change);
  ApiResult<json> CreateLocked(const ResourceType& rt, const Target& t, json obj, bool dry_run);
  ApiResult<json> UpdateLocked(const ResourceType& rt, const Target& t, json obj, bool status, bool from_patch,
                               bool dry_run);
  ApiResult<json> DeleteLocked(const ResourceType& rt, const Target& t, const DeleteOptions& opts);
  // Removes an object for good (no finalizers left) and handles its dependents.
  void RemoveLocked(const ResourceType& rt, const std::string& ns, const std::string& name,
                    const std::string& policy);
  void HandleDependentsLocked(const std::string& owner_uid, const std::string& owner_ns, const std::string& policy);
  void DeleteNamespaceContentsLocked(const std::string& ns);
  void DefinitionChangedLocked(const json& crd, bool removed);
  std::string NextVersionLocked();
  static void Notify(int fd);
  void RecordLocked(const std::string& type_key, const std::string& type, const json& obj, json previous = nullptr);

  mutable std::mutex mu_;
  bool shutdown_ = false;
  bool controllers_ = false;
  std::set<int> subscribers_;  // eventfds of running watches
  Registry registry_;
  std::map<std::string, Objects> objects_;  // by "GROUP/PLURAL"
  uint64_t rv_ = 0;
  std::deque<Event> events_;
  std::map<std::string, std::string> logs_;  // by pod uid + "/" + container
};

// "GROUP/PLURAL", the key objects are filed under.
inline std::string TypeKey(const ResourceType& t) { return t.group + "/" + t.plural; }

// A copy of the object as served at `version`: apiVersion and kind set.
json ForVersion(const ResourceType& t, const std::string& version, json obj);

// The fields a field selector may name for this type, with their values in `obj`.
std::map<std::string, std::string> SelectableFields(const ResourceType& t, const json& obj);

}  // namespace fakekube
