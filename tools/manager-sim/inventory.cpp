/*
 * Keeps an in-memory set of simulated managed objects, each a type plus an ordered list of named
 * properties stored both parsed and pre-rendered as changeSet XML. Put, Delete and Apply convert
 * JSON property maps while holding mu_, log each change in a bounded journal under a rising
 * sequence number, bump topology_ when reference-bearing properties change, and keep the
 * parent-to-children index and the VM UUID indexes in step. After each change changed_ is
 * notified, waking the task thread among any other waiters. CreateDVPortgroupTask records a
 * running Task object and either finishes it at once or queues it in due_, where TaskLoop finishes
 * it once its deadline passes.
 */
#include "manager-sim/inventory.h"

#include <algorithm>
#include <cctype>

#include "base/format.h"
#include "manager-sim/store.h"

namespace managersim {
namespace {

// The journal keeps this many changes; a collector that fell further behind gets
// every object it watches again.
constexpr std::size_t kJournalMax = 1'000'000;

// Lowercases byte by byte; the cast to unsigned char keeps tolower away from negative char values.
// Used for the UUID index keys so lookups ignore case.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Yields an empty string when j is not an object, lacks the key, or holds a non-string there; e.g.
// {"op": 5} gives "", which Apply then reports as an unknown op.
std::string JsonText(const nlohmann::json& j, const char* key) {
  return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : "";
}

}  // namespace

// Returns a pointer to the stored value, or null when no property has that name.
const Value* Inventory::Object::Find(std::string_view name) const {
  int i = IndexOf(name);
  return i < 0 ? nullptr : &props[static_cast<std::size_t>(i)].second;
}

// Searches cyclically from `from`, wrapping to 0 and visiting each of the n entries once; a start
// past the end counts as 0. E.g. names [a, b, a]: from 2 finds 2, from 5 finds 0. Returns -1 on no
// match or no properties.
int Inventory::Object::IndexOf(std::string_view name, std::size_t from) const {
  const std::size_t n = props.size();
  if (from >= n) from = 0;
  for (std::size_t k = 0, i = from; k < n; ++k, i = i + 1 == n ? 0 : i + 1) {
    if (props[i].first == name) return static_cast<int>(i);
  }
  return -1;
}

// Rebuilds changes as one changeSet per property in props order, and spans holds each one's
// [begin, end) byte offsets so a single property's XML can be sliced out by index.
void Inventory::Object::Serialize() {
  // sizeof counts the terminating NUL, hence the -1; this fixed tag length makes the reserve below
  // cover each entry.
  constexpr std::size_t kMarkup = sizeof("<changeSet><name></name><op>assign</op><val xsi:type=\"\"></val></changeSet>") - 1;
  std::size_t size = 0;
  for (const auto& [name, v] : props) size += kMarkup + name.size() + v.type.size() + v.attrs.size() + v.inner.size();
  // Swapping with an empty string drops the old capacity too, so an object that shrank does not
  // keep its larger buffer.
  std::string().swap(changes);
  changes.reserve(size);
  spans.clear();
  spans.reserve(props.size());
  for (const auto& [name, v] : props) {
    const auto begin = static_cast<std::uint32_t>(changes.size());
    WriteChange(changes, name, &v);
    spans.emplace_back(begin, static_cast<std::uint32_t>(changes.size()));
  }
}

// TaskLoop starts here and uses mu_, due_, changed_ and stopping_, so those members must be
// constructed before task_thread_.
Inventory::Inventory() : task_thread_([this] { TaskLoop(); }) {}

// stopping_ is set under mu_ so TaskLoop cannot miss it between its check and its wait; join
// precedes member destruction.
Inventory::~Inventory() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  task_thread_.join();
}

// Caller holds mu_. Each prefix has its own counter, and ids already present are skipped: with
// "task-1" taken and the counter at 0, it tries task-1 then returns task-2. Counters never go
// back, even after deletions.
std::string Inventory::NewId(const std::string& prefix) {
  std::uint64_t& n = id_counters_[prefix];
  std::string id;
  do {
    id = prefix + std::to_string(++n);
  } while (objects_.count(id));
  return id;
}

// An empty prop marks a whole-object change. seq_ keeps rising when the oldest entry is dropped,
// so the front entry's number is seq_ - size + 1.
void Inventory::Journal(const std::string& id, const std::string& prop) {
  journal_.push_back({++seq_, id, prop});
  if (journal_.size() > kJournalMax) journal_.pop_front();
}

// The first ref of "parent" wins, then the first of "parentVApp"; empty when neither has refs.
std::string Inventory::TreeParent(const Object& o) const {
  for (const char* key : {"parent", "parentVApp"}) {
    if (const Value* v = o.Find(key); v && !v->refs.empty()) return v->refs.front();
  }
  return "";
}

// Moves id between children_ sets; the stored pointer into objects_ holds until the object is
// erased, and Delete unlinks before erasing. Folders log childEntity because Describe derives it
// from children_.
void Inventory::SetTreeParent(const std::string& id, const std::string& old_parent, const std::string& new_parent) {
  if (old_parent == new_parent) return;
  auto folder = [&](const std::string& p) {
    auto it = objects_.find(p);
    return it != objects_.end() && IsA(it->second.type, "Folder");
  };
  if (!old_parent.empty()) {
    children_[old_parent].erase(id);
    if (folder(old_parent)) Journal(old_parent, "childEntity");
  }
  if (!new_parent.empty()) {
    children_[new_parent].emplace(id, &objects_.at(id));
    if (folder(new_parent)) Journal(new_parent, "childEntity");
  }
}

void Inventory::IndexUuids(const std::string& id, const nlohmann::json& props) {
  // The BIOS and instance UUIDs of a VM: from "config", "summary".config or the
  // single paths "config.uuid" and "config.instanceUuid".
  std::string bios, instance;
  // Later sources overwrite earlier ones: the dotted paths beat "config", which beats
  // "summary".config.
  auto take = [&](const nlohmann::json& config) {
    if (!config.is_object()) return;
    if (auto u = JsonText(config, "uuid"); !u.empty()) bios = u;
    if (auto u = JsonText(config, "instanceUuid"); !u.empty()) instance = u;
  };
  if (props.contains("summary") && props["summary"].is_object()) take(props["summary"].value("config", nlohmann::json()));
  if (props.contains("config")) take(props["config"]);
  if (props.contains("config.uuid") && props["config.uuid"].is_string()) bios = props["config.uuid"];
  if (props.contains("config.instanceUuid") && props["config.instanceUuid"].is_string()) {
    instance = props["config.instanceUuid"];
  }
  // Props naming no UUID leave the indexes alone, so changing other properties keeps a VM
  // findable.
  if (bios.empty() && instance.empty()) return;
  // uuids_of_ remembers the lowercase keys last indexed for id, so a new UUID removes the old
  // mapping instead of leaving both.
  auto& [old_bios, old_instance] = uuids_of_[id];
  if (!bios.empty()) {
    if (!old_bios.empty()) bios_uuid_.erase(old_bios);
    old_bios = Lower(bios);
    bios_uuid_[old_bios] = id;
  }
  if (!instance.empty()) {
    if (!old_instance.empty()) instance_uuid_.erase(old_instance);
    old_instance = Lower(instance);
    instance_uuid_[old_instance] = id;
  }
}

// Caller holds mu_. Merges props into the object: a null value removes the property, an empty type
// keeps the existing one and is only an error on creation, and journal=false writes no journal
// entries.
base::Error Inventory::PutLocked(const std::string& type, const std::string& id, const nlohmann::json& props,
                                 bool journal) {
  if (id.empty()) return base::Errorf("an object needs an id");
  if (!props.is_object() && !props.is_null()) return base::Errorf("%s: props must be an object", id);
  // Convert everything first, so a bad value changes nothing.
  std::vector<std::pair<std::string, std::optional<Value>>> values;
  if (props.is_object()) {
    for (const auto& [name, j] : props.items()) {
      if (name.empty()) return base::Errorf("%s: a property needs a name", id);
      // childEntity is computed from children_, so storing it would conflict with Describe.
      if (name == "childEntity") return base::Errorf("%s: childEntity follows the children's parent", id);
      if (j.is_null()) {
        values.emplace_back(name, std::nullopt);
        continue;
      }
      auto v = ValueFromJson(j);
      if (!v) return base::Errorf("%s.%s: %s", id, name, v.error().message());
      values.emplace_back(name, std::move(*v));
    }
  }
  auto it = objects_.find(id);
  const bool created = it == objects_.end();
  if (created) {
    if (type.empty()) return base::Errorf("%s: a new object needs a type", id);
    it = objects_.emplace(id, Object{type, {}}).first;
    // A new object gets one whole-object entry; the per-property entries below are skipped for it.
    if (journal) Journal(id, "");
    topology_++;
  } else if (!type.empty() && type != it->second.type) {
    return base::Errorf("%s is a %s, not a %s", id, it->second.type, type);
  }
  Object& o = it->second;
  // Captured before any change so SetTreeParent below can move the object when parent or
  // parentVApp changed.
  const std::string old_parent = TreeParent(o);
  for (auto& [name, v] : values) {
    auto slot = std::find_if(o.props.begin(), o.props.end(), [&](const auto& p) { return p.first == name; });
    // topology_ moves when a property that held or now holds references changes, including
    // removal: setting "name" leaves it, replacing "parent" bumps it.
    bool had_refs = slot != o.props.end() && !slot->second.refs.empty();
    if (!v) {
      if (slot != o.props.end()) o.props.erase(slot);
    } else if (slot != o.props.end()) {
      slot->second = std::move(*v);
    } else {
      o.props.emplace_back(name, std::move(*v));
      slot = o.props.end() - 1;
    }
    bool has_refs = v && !v->refs.empty();
    if (had_refs || has_refs) topology_++;
    if (journal && !created) Journal(id, name);
  }
  // Re-rendered once after all changes, and for a new object even with no properties.
  if (!values.empty() || created) o.Serialize();
  SetTreeParent(id, old_parent, TreeParent(o));
  // The UUID index reads the raw JSON, not the converted values.
  if (o.type == "VirtualMachine" && props.is_object()) IndexUuids(id, props);
  return {};
}

base::Error Inventory::Put(const std::string& type, const std::string& id, const nlohmann::json& props) {
  base::Error err;
  {
    std::lock_guard lock(mu_);
    err = PutLocked(type, id, props, true);
  }
  // Notified after the lock is released, and even on error, so woken threads do not block straight
  // away on mu_.
  changed_.notify_all();
  return err;
}

base::Error Inventory::Delete(const std::string& id) {
  {
    std::lock_guard lock(mu_);
    auto it = objects_.find(id);
    if (it == objects_.end()) return base::Errorf("no object %q", id);
    // Unlinking needs the object's own parent property, so it runs before the erase.
    SetTreeParent(id, TreeParent(it->second), "");
    if (auto u = uuids_of_.find(id); u != uuids_of_.end()) {
      bios_uuid_.erase(u->second.first);
      instance_uuid_.erase(u->second.second);
      uuids_of_.erase(u);
    }
    objects_.erase(it);
    // erased_ counts deletions; the journal entry with an empty prop marks the whole object gone.
    erased_++;
    Journal(id, "");
    topology_++;
  }
  changed_.notify_all();
  return {};
}

base::Error Inventory::Apply(const nlohmann::json& ops) {
  // A single change object is treated as a one-element array. Changes run in order and stop at the
  // first failure; earlier ones stay applied.
  for (const auto& op : ops.is_array() ? ops : nlohmann::json::array({ops})) {
    if (!op.is_object()) return base::Errorf("a change must be an object: %s", op.dump());
    const std::string kind = JsonText(op, "op"), id = JsonText(op, "id");
    base::Error err;
    if (kind == "add") {
      if (JsonText(op, "type").empty()) return base::Errorf("add %q: no type", id);
      {
        std::lock_guard lock(mu_);
        if (objects_.count(id)) return base::Errorf("add %q: it exists", id);
      }
      err = Put(JsonText(op, "type"), id, op.value("props", nlohmann::json::object()));
    } else if (kind == "change") {
      {
        std::lock_guard lock(mu_);
        if (!objects_.count(id)) return base::Errorf("change %q: no such object", id);
      }
      // An empty type keeps the object's existing type.
      err = Put("", id, op.value("props", nlohmann::json::object()));
    } else if (kind == "delete") {
      err = Delete(id);
    } else {
      return base::Errorf("unknown op %q (add, change, delete)", kind);
    }
    if (err) return err;
  }
  return {};
}

// Returns JSON null for an unknown id. Folders also get a childEntity built by ChildEntity rather
// than read from props.
nlohmann::json Inventory::Describe(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = objects_.find(id);
  if (it == objects_.end()) return nullptr;
  nlohmann::json props = nlohmann::json::object();
  for (const auto& [name, v] : it->second.props) props[name] = {{"type", v.type}, {"xml", v.inner}};
  if (IsA(it->second.type, "Folder")) {
    Value c = ChildEntity(id);
    props["childEntity"] = {{"type", c.type}, {"xml", c.inner}};
  }
  return {{"type", it->second.type}, {"id", id}, {"props", props}};
}

nlohmann::json Inventory::Summary() {
  std::lock_guard lock(mu_);
  std::map<std::string, int> counts;
  for (const auto& [id, o] : objects_) counts[o.type]++;
  // "changes" is seq_, the count of journal entries ever written, not the journal's current
  // length.
  return {{"objects", objects_.size()}, {"types", counts}, {"changes", seq_}};
}

// A zero duration makes CreateDVPortgroupTask finish each task before returning.
void Inventory::SetTaskDuration(std::chrono::milliseconds d) {
  std::lock_guard lock(mu_);
  task_duration_ = d;
}

SoapOutcome<std::optional<Ref>> Inventory::FindByUuid(const std::string& uuid, bool vm_search, bool instance_uuid) {
  std::lock_guard lock(mu_);
  // An empty optional means "not found" rather than a fault.
  if (!vm_search) return std::optional<Ref>();  // hosts are not searched by this simulator
  const auto& index = instance_uuid ? instance_uuid_ : bios_uuid_;
  auto it = index.find(Lower(uuid));
  // An index entry whose object is gone also counts as not found.
  if (it == index.end() || !objects_.count(it->second)) return std::optional<Ref>();
  return std::optional<Ref>(Ref{"VirtualMachine", it->second});
}

void Inventory::Count(const std::string& method) {
  std::lock_guard lock(mu_);
  stats_[method].count++;
}

// Kept apart from Count so a call can be counted on arrival and its time added when it ends.
void Inventory::Spent(const std::string& method, std::chrono::microseconds spent) {
  std::lock_guard lock(mu_);
  stats_[method].micros += static_cast<std::uint64_t>(spent.count());
}

nlohmann::json Inventory::MethodCounts() {
  std::lock_guard lock(mu_);
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [m, s] : stats_) out[m] = {{"count", s.count}, {"micros", s.micros}};
  return out;
}

// ---- Port group tasks ------------------------------------------------------------

SoapOutcome<Ref> Inventory::CreateDVPortgroupTask(const std::string& dvs, const std::vector<PortgroupSpecIn>& specs) {
  // Every check runs before NewId or PutLocked, so a fault leaves no Task object behind.
  std::unique_lock lock(mu_);
  auto it = objects_.find(dvs);
  if (it == objects_.end() || !IsA(it->second.type, "DistributedVirtualSwitch")) {
    return std::unexpected(SoapFault{"ManagedObjectNotFound", "The object has already been deleted or has not been completely created"});
  }
  if (specs.empty()) return std::unexpected(SoapFault{"InvalidArgument", "A specified parameter was not correct: spec"});
  for (const auto& s : specs) {
    if (s.name.empty()) return std::unexpected(SoapFault{"InvalidArgument", "A specified parameter was not correct: spec.name"});
  }
  const std::string task = NewId("task-");
  const std::string now = NowRfc3339();
  std::string dvs_name;
  if (const Value* n = it->second.Find("name")) dvs_name = n->inner;
  nlohmann::json info = {{"_type", "TaskInfo"},
                         {"key", task},
                         {"task", {{"_ref", "Task:" + task}}},
                         {"name", "CreateDVPortgroup_Task"},
                         {"entity", {{"_ref", it->second.type + ":" + dvs}}},
                         {"entityName", dvs_name},
                         {"state", "running"},
                         {"cancelled", false},
                         {"queueTime", now},
                         {"startTime", now}};
  if (auto err = PutLocked("Task", task, {{"info", info}}, true)) {
    return std::unexpected(SoapFault{"SystemError", err.message()});
  }
  // Only the first spec is used to build the port group.
  DueTask due{task, dvs, specs.front()};
  if (task_duration_.count() == 0) {
    // Runs with mu_ still held, as CompleteTask expects.
    CompleteTask(due);
  } else {
    // due_ is ordered by deadline; TaskLoop always takes begin(), the earliest.
    due_.emplace(std::chrono::steady_clock::now() + task_duration_, std::move(due));
  }
  // Unlocking first lets the woken task thread take mu_ at once.
  lock.unlock();
  changed_.notify_all();
  return Ref{"Task", task};
}

// Caller holds mu_. If the task object is already gone, nothing happens.
void Inventory::CompleteTask(const DueTask& t) {
  auto task_it = objects_.find(t.task);
  if (task_it == objects_.end()) return;
  nlohmann::json info = {{"_type", "TaskInfo"},
                         {"key", t.task},
                         {"task", {{"_ref", "Task:" + t.task}}},
                         {"name", "CreateDVPortgroup_Task"},
                         {"entity", {{"_ref", "KorvaneDistributedVirtualSwitch:" + t.dvs}}},
                         {"cancelled", false},
                         {"completeTime", NowRfc3339()}};
  auto dvs_it = objects_.find(t.dvs);
  std::vector<std::string> portgroups;
  if (dvs_it != objects_.end()) {
    if (const Value* p = dvs_it->second.Find("portgroup")) portgroups = p->refs;
  }
  bool duplicate = false;
  for (const auto& pg : portgroups) {
    auto pit = objects_.find(pg);
    const Value* n = pit == objects_.end() ? nullptr : pit->second.Find("name");
    // Stored values keep escaped text in inner, so the spec name is escaped before comparing.
    if (n && n->inner == XmlText(t.spec.name)) duplicate = true;
  }
  // A missing switch or a taken name ends the task in the error state with a fault, and no port
  // group is made.
  if (dvs_it == objects_.end() || duplicate) {
    info["state"] = "error";
    info["error"] = {{"fault", {{"_type", duplicate ? "DuplicateName" : "ManagedObjectNotFound"}}},
                     {"localizedMessage", duplicate ? base::Sprintf("The name '%s' already exists.", t.spec.name)
                                                    : std::string("The object has already been deleted or has not "
                                                                  "been completely created")}};
    PutLocked("", t.task, {{"info", info}}, true).Ignore();
    return;
  }
  const std::string pg = NewId("dvportgroup-");
  std::string parent;
  if (const Value* p = dvs_it->second.Find("parent"); p && !p->refs.empty()) parent = p->refs.front();
  nlohmann::json hosts = nlohmann::json::array();
  if (const Value* s = dvs_it->second.Find("summary")) {
    if (auto members = SubValue(*s, "hostMember")) {
      // The new port group lists the switch summary's hostMember refs as its hosts.
      for (const auto& h : members->refs) hosts.push_back({{"_ref", "HostSystem:" + h}});
    }
  }
  nlohmann::json props = {
      {"name", t.spec.name},
      {"key", pg},
      {"summary", {{"_type", "NetworkSummary"}, {"network", {{"_ref", "DistributedVirtualPortgroup:" + pg}}},
                   {"name", t.spec.name}, {"accessible", true}}},
      {"portKeys", nlohmann::json::array()},
      {"host", hosts},
      {"vm", nlohmann::json::array()},
  };
  if (!parent.empty()) props["parent"] = {{"_ref", "Folder:" + parent}};
  if (PutLocked("DistributedVirtualPortgroup", pg, props, true)) return;
  // The configuration carries the port setting exactly as the request gave it.
  std::string config = "<key>" + XmlText(pg) + "</key><name>" + XmlText(t.spec.name) +
                       "</name><numPorts>8</numPorts><distributedVirtualSwitch type=\"" +
                       XmlText(dvs_it->second.type) + "\">" + XmlText(t.dvs) + "</distributedVirtualSwitch>";
  if (!t.spec.port_config_type.empty()) {
    config += "<defaultPortConfig xsi:type=\"" + XmlText(t.spec.port_config_type) + "\">" + t.spec.port_config_xml +
              "</defaultPortConfig>";
  }
  if (!t.spec.description.empty()) config += "<description>" + XmlText(t.spec.description) + "</description>";
  config += "<type>" + XmlText(t.spec.type.empty() ? "earlyBinding" : t.spec.type) + "</type><uplink>false</uplink>";
  // config is already XML, so it is appended directly rather than converted from JSON; Serialize
  // then re-renders changes to include it.
  Object& created = objects_[pg];
  created.props.emplace_back("config", Value{"DVPortgroupConfigInfo", "", config, {}});
  created.Serialize();
  // Putting "portgroup" replaces the whole property, so the list is rebuilt from the earlier refs
  // plus the new one.
  nlohmann::json list = nlohmann::json::array();
  for (const auto& p : portgroups) list.push_back({{"_ref", "DistributedVirtualPortgroup:" + p}});
  list.push_back({{"_ref", "DistributedVirtualPortgroup:" + pg}});
  PutLocked("", t.dvs, {{"portgroup", list}}, true).Ignore();
  info["state"] = "success";
  info["result"] = {{"_ref", "DistributedVirtualPortgroup:" + pg}};
  PutLocked("", t.task, {{"info", info}}, true).Ignore();
}

// Holds mu_ except while waiting. It re-checks after every wake, whether spurious, from Put, or
// from a new task whose deadline is earlier than the one being waited for.
void Inventory::TaskLoop() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    if (due_.empty()) {
      changed_.wait(lock);
      continue;
    }
    auto when = due_.begin()->first;
    if (std::chrono::steady_clock::now() < when) {
      changed_.wait_until(lock, when);
      continue;
    }
    DueTask t = std::move(due_.begin()->second);
    due_.erase(due_.begin());
    // Completes with mu_ held, then notifies so collectors see the task's final state.
    CompleteTask(t);
    changed_.notify_all();
  }
}

}  // namespace managersim
