// The simulated manager's inventory and its property collector.
//
// Objects (managed entities, and tasks) are held by reference value ("vm-12") with
// their type and properties; every property is kept in the form the SOAP service
// sends (schema.h). Every change is numbered and written to a journal, so that a
// later WaitForUpdatesEx costs what changed since the caller's version, not the
// whole inventory. Folders' "childEntity" is derived from the objects' "parent".
//
// Property collectors, views and filters belong to one SOAP session (the default
// collector "propertyCollector" is distinct per session). One lock guards it all;
// waits release it while they sleep and wake when anything changes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "manager-sim/schema.h"

namespace managersim {

struct Ref {
  std::string type, value;
};

// A SOAP fault to answer: the fault's name and its text.
struct SoapFault {
  std::string name, text;
};
template <class T>
using SoapOutcome = std::expected<T, SoapFault>;

// The property collector's selection records, as a request carries them.
struct SelectionIn {
  bool traversal = false;  // false: a reference by name (SelectionSpec)
  std::string name, type, path;
  bool skip = false;
  std::vector<SelectionIn> select;
};
struct PropertySpecIn {
  std::string type;
  bool all = false;
  std::vector<std::string> paths;
};
struct ObjectSpecIn {
  Ref obj;
  bool skip = false;
  std::vector<SelectionIn> select;
};
struct FilterSpecIn {
  std::vector<PropertySpecIn> props;
  std::vector<ObjectSpecIn> objects;
  bool report_missing = false;
};
struct PortgroupSpecIn {
  std::string name, description, type;
  std::string port_config_type, port_config_xml;  // xsi:type and content of defaultPortConfig
};

struct MethodStats {
  std::uint64_t count = 0;
  std::uint64_t micros = 0;
};

class Inventory {
 public:
  Inventory();
  ~Inventory();
  Inventory(const Inventory&) = delete;
  Inventory& operator=(const Inventory&) = delete;

  // ---- Building and changing ----------------------------------------------------

  // Adds the object or sets the given properties of an existing one (a null value
  // unsets the property). Journaled, so waiting collectors see it.
  base::Error Put(const std::string& type, const std::string& id, const nlohmann::json& props);
  base::Error Delete(const std::string& id);
  // One change of /_sim/inventory, or an array of them, applied in order:
  //   {"op":"add","type":T,"id":ID,"props":{...}}  {"op":"change","id":ID,"props":{...}}
  //   {"op":"delete","id":ID}
  base::Error Apply(const nlohmann::json& ops);
  // The object as JSON ({"type", "id", "props": {name: {"type": xsi:type, "xml": ...}}}),
  // or null when there is none.
  nlohmann::json Describe(const std::string& id);
  // Counts by type and the change number.
  nlohmann::json Summary();
  // Builds a tree of about `entities` managed entities (see Usage()).
  base::Error Generate(int entities);

  // How long a port group creation task runs before it ends.
  void SetTaskDuration(std::chrono::milliseconds d);

  // ---- SOAP methods (session = the caller's session key) -------------------------

  SoapOutcome<std::optional<Ref>> FindByUuid(const std::string& uuid, bool vm_search, bool instance_uuid);
  SoapOutcome<std::string> CreatePropertyCollector(const std::string& session, const std::string& this_value);
  SoapOutcome<void> DestroyPropertyCollector(const std::string& session, const std::string& collector);
  SoapOutcome<std::string> CreateContainerView(const std::string& session, const Ref& container,
                                               const std::vector<std::string>& types, bool recursive);
  SoapOutcome<std::string> CreateListView(const std::string& session, const std::vector<Ref>& objects);
  // The references that could not be resolved.
  SoapOutcome<std::vector<Ref>> ModifyListView(const std::string& session, const std::string& view,
                                               const std::vector<Ref>& add, const std::vector<Ref>& remove);
  SoapOutcome<void> DestroyView(const std::string& session, const std::string& view);
  SoapOutcome<std::string> CreateFilter(const std::string& session, const std::string& collector,
                                        const FilterSpecIn& spec, bool partial_updates);
  SoapOutcome<void> DestroyPropertyFilter(const std::string& session, const std::string& filter);
  // Appends the content of the UpdateSet's returnval to `out` and gives true, or
  // gives false (leaving `out` as it was) when the wait ended without changes.
  // `version` none: the first call.
  SoapOutcome<bool> WaitForUpdatesEx(const std::string& session, const std::string& collector,
                                     const std::optional<std::string>& version, std::optional<int> max_wait_seconds,
                                     std::optional<int> max_object_updates, std::string& out);
  // The returnval contents (one ObjectContent each).
  SoapOutcome<std::vector<std::string>> RetrieveProperties(const std::string& session, const std::string& collector,
                                                           const std::vector<FilterSpecIn>& specs);
  SoapOutcome<Ref> CreateDVPortgroupTask(const std::string& dvs, const std::vector<PortgroupSpecIn>& specs);

  // Drops the collectors and views of a session that ended.
  void EndSession(const std::string& session);

  // Per-method counts and time spent serving them.
  void Count(const std::string& method);
  void Spent(const std::string& method, std::chrono::microseconds spent);
  nlohmann::json MethodCounts();

 private:
  struct Object {
    std::string type;
    std::vector<std::pair<std::string, Value>> props;
    // Every property as the changeSet an update carries, in props' order, with the
    // span of each: an update copies these from one place instead of gathering
    // each value. Rebuilt by Serialize whenever props change.
    std::string changes;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;  // [begin, end) in changes
    // The Select run that last took the object (selection runs under the lock), so
    // that an object reached twice is reported once without a set of the inventory.
    mutable std::uint64_t selected_in = 0;
    const Value* Find(std::string_view name) const;
    // Index of the property in props, or -1. The search starts at `from` and wraps
    // around, so paths asked for in the order of props are found at once.
    int IndexOf(std::string_view name, std::size_t from = 0) const;
    void Serialize();
  };
  struct JournalEntry {
    std::uint64_t seq;
    std::string id;
    std::string prop;  // empty: the object appeared or went away
  };
  struct View {
    std::string type;  // ContainerView or ListView
    std::string container;
    std::vector<std::string> types;
    bool recursive = false;
    std::vector<std::string> list;
  };
  struct Pending {
    std::size_t filter;  // index into the collector's filters
    std::string id;
    char kind;           // 'e'nter, 'm'odify, 'l'eave
    std::vector<std::string> paths;  // modify: the changed requested paths
    const std::vector<std::string>* enter_paths = nullptr;  // enter: the filter's paths for the type
    const Object* object = nullptr;  // valid while the collector's erased_at is the inventory's erased_
  };
  struct Filter {
    std::string id;
    FilterSpecIn spec;
    bool initialized = false;
    std::uint64_t seen_seq = 0, seen_topology = 0;
    std::unordered_map<std::string, const std::vector<std::string>*> reported;  // selected object -> its paths
    std::map<std::string, std::vector<std::string>> paths_by_type;  // std::map: pointers stay valid
    std::set<std::string> unmatched;
    // The last answer of PathsFor: objects of one type mostly come in a row.
    std::string last_type;
    const std::vector<std::string>* last_paths = nullptr;
    bool alive = true;
  };
  struct Collector {
    std::vector<std::unique_ptr<Filter>> filters;
    std::uint64_t version = 0;
    bool reported_once = false;
    std::deque<Pending> pending;
    std::uint64_t erased_at = 0;  // erased_ when the pending updates were queued
    bool destroyed = false;
  };
  struct Session {
    std::string sid;
    std::uint64_t counter = 0;
    std::map<std::string, std::shared_ptr<Collector>> collectors;
    std::map<std::string, View> views;
  };
  struct DueTask {
    std::string task, dvs;
    PortgroupSpecIn spec;
  };

  // All below run with mu_ held.
  base::Error PutLocked(const std::string& type, const std::string& id, const nlohmann::json& props, bool journal);
  void Journal(const std::string& id, const std::string& prop);
  void SetTreeParent(const std::string& id, const std::string& old_parent, const std::string& new_parent);
  std::string TreeParent(const Object& o) const;
  void IndexUuids(const std::string& id, const nlohmann::json& props);
  Session& SessionOf(const std::string& key);
  std::shared_ptr<Collector> FindCollector(const std::string& session, const std::string& value);
  std::optional<Value> GetPath(const std::string& id, const Object& o, const std::string& path) const;
  Value ChildEntity(const std::string& folder) const;
  // The objects that `path` of `id` leads to, each with the object when it was at
  // hand (null: look it up).
  using Targets = std::vector<std::pair<std::string, const Object*>>;
  Targets Follow(const std::string& session, const std::string& id, const std::string& path) const;
  Targets ViewContents(const View& v) const;
  // Selected objects in a stable order, each with its requested paths.
  struct Selected {
    std::string id;
    const std::vector<std::string>* paths;
    const Object* object;
  };
  std::vector<Selected> Select(const std::string& session, Filter& f) const;
  const std::vector<std::string>* PathsFor(Filter& f, const std::string& type) const;
  const std::vector<std::string>* PathsOfType(Filter& f, const std::string& type) const;
  void Diff(const std::string& session, Collector& c);
  // Appends the next answer of at most `max` object updates to `out`; false (and
  // nothing appended) when nothing is pending, except for the first call
  // (`initial`), which always answers with a version.
  bool Answer(Collector& c, std::size_t max, bool initial, std::string& out);
  // One object update of p; o is its object (null when it is gone).
  void WriteObjectUpdate(std::string& out, const Pending& p, const Object* o) const;
  std::optional<SoapFault> CheckSpec(const std::string& session, const FilterSpecIn& spec) const;
  void CompleteTask(const DueTask& t);
  void TaskLoop();
  std::string NewId(const std::string& prefix);

  std::mutex mu_;
  std::condition_variable changed_;
  std::unordered_map<std::string, Object> objects_;
  // Tree parent -> its children by id. An object leaves its parent's children before
  // it is erased, so the pointers stay valid (unordered_map nodes do not move).
  using Children = std::map<std::string, const Object*>;
  std::unordered_map<std::string, Children> children_;
  std::uint64_t seq_ = 0, topology_ = 0;
  std::uint64_t erased_ = 0;  // objects erased so far
  mutable std::uint64_t select_runs_ = 0;
  std::deque<JournalEntry> journal_;
  std::unordered_map<std::string, std::string> bios_uuid_, instance_uuid_;  // lower-case uuid -> VM
  std::unordered_map<std::string, std::pair<std::string, std::string>> uuids_of_;  // VM -> its indexed uuids
  std::map<std::string, Session> sessions_;
  std::map<std::string, std::pair<std::string, std::string>> filter_owner_;  // filter -> session, collector
  std::map<std::string, std::uint64_t> id_counters_;
  std::map<std::string, MethodStats> stats_;
  std::chrono::milliseconds task_duration_{0};
  std::multimap<std::chrono::steady_clock::time_point, DueTask> due_;
  bool stopping_ = false;
  std::thread task_thread_;
};

}  // namespace managersim
