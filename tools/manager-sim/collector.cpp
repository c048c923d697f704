// The property collector of the simulated manager: collectors, views, filters,
// selection by traversal rules, and update sets from the change journal.
#include <algorithm>

#include "base/format.h"
#include "manager-sim/store.h"
#include "manager-sim/inventory.h"

namespace managersim {
namespace {

// Used when the caller gives no update limit or one that is not positive.
constexpr int kDefaultMaxObjectUpdates = 100;
// What an answer reserves per object update (a generated VM takes about 2 KiB; some
// hosts and datastores much more, and growing a reply of megabytes copies it; pages
// reserved but not written cost nothing).
constexpr std::size_t kBytesPerUpdate = 4096;
// A wait without its own limit ends after this long without changes.
constexpr std::chrono::seconds kLongestWait{60};

// The single fault returned for unknown collectors, views, filters, containers and objects alike.
const SoapFault kNotFound{"ManagedObjectNotFound",
                          "The object has already been deleted or has not been completely created"};

// Names the offending field in the message, e.g. Invalid("version") reports "A specified parameter
// was not correct: version".
SoapFault Invalid(const std::string& field) {
  return {"InvalidArgument", "A specified parameter was not correct: " + field};
}

// Both the type attribute and the text are escaped, so WriteRef(out, "obj", "VirtualMachine",
// "vm-1") appends <obj type="VirtualMachine">vm-1</obj>.
void WriteRef(std::string& out, const char* element, const std::string& type, const std::string& value) {
  out += '<';
  out += element;
  out += " type=\"";
  AppendXmlText(out, type);
  out += "\">";
  AppendXmlText(out, value);
  out += "</";
  out += element;
  out += '>';
}

// Does a change of property `prop` touch the requested path `path`?
bool Touches(const std::string& prop, const std::string& path) {
  // "*" asks for everything, so any change touches it.
  if (path == "*" || prop == path) return true;
  // A prefix counts only up to a dot boundary: "summary" and "summary.runtime" touch each other in
  // either order, but "summaryX" does not touch "summary".
  auto prefix = [](const std::string& a, const std::string& b) {
    return a.size() > b.size() && a.compare(0, b.size(), b) == 0 && a[b.size()] == '.';
  };
  return prefix(path, prop) || prefix(prop, path);
}

// Gathers named traversal entries from every nesting level so that a name-only entry can refer to
// one declared anywhere in the spec; emplace keeps the first of duplicate names, and the depth cap
// bounds the recursion.
void CollectNamed(const std::vector<SelectionIn>& list, std::map<std::string, const SelectionIn*>& named, int depth) {
  if (depth > 64) return;
  for (const auto& s : list) {
    if (!s.traversal) continue;
    if (!s.name.empty()) named.emplace(s.name, &s);
    CollectNamed(s.select, named, depth + 1);
  }
}

}  // namespace

// Creates the session on first use; the sid joins the map size after insertion with six characters
// of a random secret.
Inventory::Session& Inventory::SessionOf(const std::string& key) {
  Session& s = sessions_[key];
  if (s.sid.empty()) s.sid = std::to_string(sessions_.size()) + RandomSecret().substr(0, 6);
  return s;
}

// "propertyCollector" is every session's default collector and is made lazily on first lookup; any
// other id must already exist through CreatePropertyCollector.
std::shared_ptr<Inventory::Collector> Inventory::FindCollector(const std::string& session, const std::string& value) {
  Session& s = SessionOf(session);
  auto it = s.collectors.find(value);
  if (it != s.collectors.end()) return it->second;
  if (value != "propertyCollector") return nullptr;
  auto c = std::make_shared<Collector>();
  s.collectors[value] = c;
  return c;
}

// The new id shares the per-session counter with views and filters, so ids of the form
// "session[sid]N" never repeat within a session.
SoapOutcome<std::string> Inventory::CreatePropertyCollector(const std::string& session, const std::string& this_value) {
  std::lock_guard lock(mu_);
  if (!FindCollector(session, this_value)) return std::unexpected(kNotFound);
  Session& s = SessionOf(session);
  std::string id = "session[" + s.sid + "]" + std::to_string(++s.counter);
  s.collectors[id] = std::make_shared<Collector>();
  return id;
}

SoapOutcome<void> Inventory::DestroyPropertyCollector(const std::string& session, const std::string& collector) {
  {
    std::lock_guard lock(mu_);
    Session& s = SessionOf(session);
    auto it = s.collectors.find(collector);
    if (it == s.collectors.end()) return std::unexpected(kNotFound);
    // Dropping the owner entries makes later DestroyPropertyFilter calls on these filters fail
    // with not found.
    for (const auto& f : it->second->filters) filter_owner_.erase(f->id);
    // A WaitForUpdatesEx that still holds this collector through its shared_ptr sees the flag when
    // it wakes and returns not found.
    it->second->destroyed = true;
    s.collectors.erase(it);
  }
  // Notified after the lock is released so that waiters can take mu_ at once.
  changed_.notify_all();
  return {};
}

// Ends every collector of the session as DestroyPropertyCollector does for one; an unknown session
// is a no-op.
void Inventory::EndSession(const std::string& session) {
  {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(session);
    if (it == sessions_.end()) return;
    for (auto& [id, c] : it->second.collectors) {
      for (const auto& f : c->filters) filter_owner_.erase(f->id);
      c->destroyed = true;
    }
    sessions_.erase(it);
  }
  changed_.notify_all();
}

SoapOutcome<std::string> Inventory::CreateContainerView(const std::string& session, const Ref& container,
                                                        const std::vector<std::string>& types, bool recursive) {
  std::lock_guard lock(mu_);
  auto it = objects_.find(container.value);
  // Only managed entities can contain a view; the view keeps the type list and recursion flag and
  // reads children_ only when followed.
  if (it == objects_.end() || !IsManagedEntity(it->second.type)) return std::unexpected(kNotFound);
  Session& s = SessionOf(session);
  std::string id = "session[" + s.sid + "]" + std::to_string(++s.counter);
  s.views[id] = View{"ContainerView", container.value, types, recursive, {}};
  return id;
}

SoapOutcome<std::string> Inventory::CreateListView(const std::string& session, const std::vector<Ref>& objects) {
  std::lock_guard lock(mu_);
  Session& s = SessionOf(session);
  View v{"ListView", "", {}, false, {}};
  for (const auto& o : objects) {
    // Unknown references and duplicates are dropped without comment here, unlike in
    // ModifyListView, which returns them.
    if (objects_.count(o.value) && std::find(v.list.begin(), v.list.end(), o.value) == v.list.end()) {
      v.list.push_back(o.value);
    }
  }
  std::string id = "session[" + s.sid + "]" + std::to_string(++s.counter);
  s.views[id] = std::move(v);
  return id;
}

SoapOutcome<std::vector<Ref>> Inventory::ModifyListView(const std::string& session, const std::string& view,
                                                        const std::vector<Ref>& add, const std::vector<Ref>& remove) {
  std::vector<Ref> unresolved;
  {
    std::lock_guard lock(mu_);
    Session& s = SessionOf(session);
    auto it = s.views.find(view);
    if (it == s.views.end() || it->second.type != "ListView") return std::unexpected(kNotFound);
    auto& list = it->second.list;
    // Additions are handled before removals, so a reference in both lists ends up absent.
    for (const auto& r : add) {
      if (!objects_.count(r.value)) {
        unresolved.push_back(r);
      } else if (std::find(list.begin(), list.end(), r.value) == list.end()) {
        list.push_back(r.value);
      }
    }
    for (const auto& r : remove) std::erase(list, r.value);
    // Bumping topology_ makes every filter select again in its next Diff, since the view's
    // contents changed.
    topology_++;
  }
  changed_.notify_all();
  return unresolved;
}

SoapOutcome<void> Inventory::DestroyView(const std::string& session, const std::string& view) {
  {
    std::lock_guard lock(mu_);
    Session& s = SessionOf(session);
    if (!s.views.erase(view)) return std::unexpected(kNotFound);
    // Filters that started from or traversed this view select again, and what is no longer
    // reachable leaves.
    topology_++;
  }
  changed_.notify_all();
  return {};
}

// Reads sessions_ and objects_ without locking, so the caller must hold mu_; both callers do.
std::optional<SoapFault> Inventory::CheckSpec(const std::string& session, const FilterSpecIn& spec) const {
  if (spec.props.empty()) return Invalid("spec.propSet");
  for (const auto& p : spec.props) {
    if (p.type.empty()) return Invalid("spec.propSet.type");
    for (const auto& path : p.paths) {
      if (path.empty()) return Invalid("spec.propSet.pathSet");
    }
  }
  if (spec.objects.empty()) return Invalid("spec.objectSet");
  std::map<std::string, const SelectionIn*> named;
  // Names are collected before any check so that references are resolved against the whole spec.
  for (const auto& o : spec.objects) CollectNamed(o.select, named, 0);
  // Every entry, at any depth: traversals need a type and a path, names must resolve.
  std::vector<const std::vector<SelectionIn>*> todo;
  for (const auto& o : spec.objects) {
    if (o.obj.value.empty()) return Invalid("spec.objectSet.obj");
    auto s = sessions_.find(session);
    bool view = s != sessions_.end() && s->second.views.count(o.obj.value);
    // An object may be a view of this session or an inventory object; anything else is not found.
    if (!view && !objects_.count(o.obj.value)) return kNotFound;
    todo.push_back(&o.select);
  }
  // A worklist over nested select lists that grows as it goes; the cap of 100000 lists bounds the
  // work on very large specs.
  for (std::size_t i = 0; i < todo.size() && i < 100000; ++i) {
    for (const auto& s : *todo[i]) {
      if (s.traversal) {
        if (s.type.empty()) return Invalid("spec.objectSet.selectSet.type");
        if (s.path.empty()) return Invalid("spec.objectSet.selectSet.path");
        todo.push_back(&s.select);
      } else if (!named.count(s.name)) {
        return Invalid("spec.objectSet.selectSet.name");
      }
    }
  }
  return std::nullopt;
}

SoapOutcome<std::string> Inventory::CreateFilter(const std::string& session, const std::string& collector,
                                                 const FilterSpecIn& spec, bool) {
  std::string id;
  {
    std::lock_guard lock(mu_);
    auto c = FindCollector(session, collector);
    if (!c) return std::unexpected(kNotFound);
    if (auto fault = CheckSpec(session, spec)) return std::unexpected(*fault);
    Session& s = SessionOf(session);
    id = "session[" + s.sid + "]" + std::to_string(++s.counter);
    // The filter starts uninitialized, so the next Diff selects its objects and queues enters for
    // all of them.
    auto f = std::make_unique<Filter>();
    f->id = id;
    f->spec = spec;
    c->filters.push_back(std::move(f));
    filter_owner_[id] = {session, collector};
  }
  // Wakes waiting WaitForUpdatesEx calls so that the new filter's initial objects are reported
  // without delay.
  changed_.notify_all();
  return id;
}

SoapOutcome<void> Inventory::DestroyPropertyFilter(const std::string& session, const std::string& filter) {
  std::lock_guard lock(mu_);
  auto owner = filter_owner_.find(filter);
  // A filter can only be destroyed from the session that created it.
  if (owner == filter_owner_.end() || owner->second.first != session) return std::unexpected(kNotFound);
  auto c = FindCollector(session, owner->second.second);
  if (c) {
    for (auto& f : c->filters) {
      // The filter stays in the vector, only marked dead, because pending updates refer to filters
      // by index, and erasing it would shift those indices.
      if (f->id == filter) f->alive = false;
    }
    // Queued updates for this filter are dropped at once, so a wait in progress no longer reports
    // them.
    std::erase_if(c->pending, [&](const Pending& p) { return c->filters[p.filter]->id == filter; });
  }
  filter_owner_.erase(owner);
  return {};
}

// ---- Selection ---------------------------------------------------------------------

Value Inventory::ChildEntity(const std::string& folder) const {
  // childEntity is computed, not stored: it lists the children_ entries whose own "parent"
  // property still names this folder first, each as a typed reference.
  Value v{"ArrayOfManagedObjectReference", "", "", {}};
  auto it = children_.find(folder);
  if (it == children_.end()) return v;
  for (const auto& [child, o] : it->second) {
    const Value* p = o->Find("parent");
    if (p == nullptr || p->refs.empty() || p->refs.front() != folder) continue;
    WriteRef(v.inner, "ManagedObjectReference", o->type, child);
    v.refs.push_back(child);
  }
  return v;
}

std::optional<Value> Inventory::GetPath(const std::string& id, const Object& o, const std::string& path) const {
  // A stored property, even a dotted one, wins over the computed childEntity and over walking into
  // a property.
  if (const Value* v = o.Find(path)) return *v;
  if (path == "childEntity" && IsA(o.type, "Folder")) return ChildEntity(id);
  auto dot = path.find('.');
  if (dot == std::string::npos) return std::nullopt;
  // For "summary.runtime.powerState", finds the stored "summary" and hands "runtime.powerState" to
  // SubValue.
  const Value* top = o.Find(std::string_view(path).substr(0, dot));
  if (top == nullptr) return std::nullopt;
  return SubValue(*top, path.substr(dot + 1));
}

Inventory::Targets Inventory::ViewContents(const View& v) const {
  Targets out;
  auto wanted = [&](const Object& o) {
    if (!IsManagedEntity(o.type)) return false;
    if (v.types.empty()) return true;
    return std::any_of(v.types.begin(), v.types.end(), [&](const std::string& t) { return IsA(o.type, t); });
  };
  // A list view yields its listed objects in list order, with no type filter, skipping those that
  // no longer exist.
  if (v.type == "ListView") {
    for (const auto& id : v.list) {
      if (auto o = objects_.find(id); o != objects_.end()) out.emplace_back(id, &o->second);
    }
    return out;
  }
  // Every object sits in one parent's children, so only objects with children of
  // their own can come round again (through a loop of parents): only they are
  // remembered, which spares a set of the whole inventory.
  auto top = children_.find(v.container);
  if (top == children_.end()) return out;
  // Depth first from the container's children; the container itself is never reported, and without
  // recursion only its direct children are.
  std::vector<const Children*> stack{&top->second};
  std::unordered_set<const Children*> seen{&top->second};
  while (!stack.empty()) {
    const Children* children = stack.back();
    stack.pop_back();
    // Reverse, so that the stack hands out children in their set order.
    for (auto c = children->rbegin(); c != children->rend(); ++c) {
      auto own = children_.find(c->first);
      const bool parent = own != children_.end() && !own->second.empty();
      // A child whose children list was already visited is skipped whole, which ends loops of
      // parents.
      if (c->first == v.container || (parent && !seen.insert(&own->second).second)) continue;
      if (wanted(*c->second)) out.emplace_back(c->first, c->second);
      if (v.recursive && parent) stack.push_back(&own->second);
    }
  }
  return out;
}

Inventory::Targets Inventory::Follow(const std::string& session, const std::string& id, const std::string& path) const {
  auto s = sessions_.find(session);
  if (s != sessions_.end()) {
    if (auto v = s->second.views.find(id); v != s->second.views.end()) {
      // On a view only the "view" path leads anywhere; any other path yields nothing.
      return path == "view" ? ViewContents(v->second) : Targets{};
    }
  }
  Targets out;
  auto o = objects_.find(id);
  if (o == objects_.end()) return out;
  auto refs = [&](const std::vector<std::string>& ids) {
    // Targets carry no object pointer here, so add looks each one up and drops references to
    // objects that are gone.
    for (const auto& r : ids) out.emplace_back(r, nullptr);
  };
  if (const Value* v = o->second.Find(path)) {
    refs(v->refs);
  } else if (auto v = GetPath(id, o->second, path)) {
    refs(v->refs);
  }
  return out;
}

const std::vector<std::string>* Inventory::PathsFor(Filter& f, const std::string& type) const {
  // A one-entry cache, since consecutive objects often share a type; a type with no match is
  // cached as nullptr too.
  if (!f.last_type.empty() && f.last_type == type) return f.last_paths;
  const std::vector<std::string>* paths = PathsOfType(f, type);
  f.last_type = type;
  f.last_paths = paths;
  return paths;
}

const std::vector<std::string>* Inventory::PathsOfType(Filter& f, const std::string& type) const {
  // Results are kept per type, with unmatched types kept apart, and the pointer stays valid
  // because insertions into a map do not move existing elements.
  if (auto it = f.paths_by_type.find(type); it != f.paths_by_type.end()) return &it->second;
  if (f.unmatched.count(type)) return nullptr;
  // An object is reported when some property selection names its type or a supertype
  // (even with no paths); the paths are the union of theirs.
  bool matched = false;
  std::vector<std::string> paths;
  for (const auto& p : f.spec.props) {
    if (!IsA(type, p.type)) continue;
    matched = true;
    // "*" is recorded once, however many matching selections ask for all properties.
    if (p.all && std::find(paths.begin(), paths.end(), "*") == paths.end()) paths.push_back("*");
    for (const auto& path : p.paths) {
      if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
    }
  }
  if (!matched) {
    f.unmatched.insert(type);
    return nullptr;
  }
  return &f.paths_by_type.emplace(type, std::move(paths)).first->second;
}

std::vector<Inventory::Selected> Inventory::Select(const std::string& session, Filter& f) const {
  std::vector<Selected> out;
  // Each run gets a fresh stamp, and an object whose selected_in already equals it was reported in
  // this run; this avoids keeping a set of ids.
  const std::uint64_t run = ++select_runs_;
  std::map<std::string, const SelectionIn*> named;
  for (const auto& o : f.spec.objects) CollectNamed(o.select, named, 0);
  auto type_of = [&](const std::string& id) -> std::string {
    if (auto o = objects_.find(id); o != objects_.end()) return o->second.type;
    auto s = sessions_.find(session);
    if (s != sessions_.end()) {
      if (auto v = s->second.views.find(id); v != s->second.views.end()) return v->second.type;
    }
    return "";
  };
  auto add = [&](const std::string& id, const Object* o) {
    if (o == nullptr) {
      auto it = objects_.find(id);
      if (it == objects_.end()) return;  // views and vanished objects are not reported
      o = &it->second;
    }
    if (o->selected_in == run) return;
    o->selected_in = run;
    if (const auto* paths = PathsFor(f, o->type)) out.push_back({id, paths, o});
  };
  std::unordered_set<std::string> followed;  // (object, traversal) pairs
  std::vector<std::pair<std::string, const std::vector<SelectionIn>*>> stack;
  for (const auto& o : f.spec.objects) {
    // Object set entries that name neither an object nor a view of this session are ignored.
    if (type_of(o.obj.value).empty()) continue;
    // With skip set, the starting object is traversed but not reported.
    if (!o.skip) add(o.obj.value, nullptr);
    stack.emplace_back(o.obj.value, &o.select);
  }
  while (!stack.empty()) {
    auto [id, select] = stack.back();
    stack.pop_back();
    const std::string type = type_of(id);
    for (const auto& entry : *select) {
      const SelectionIn* t = &entry;
      if (!entry.traversal) {
        auto n = named.find(entry.name);
        if (n == named.end()) continue;
        t = n->second;
      }
      // A traversal applies only when the current object's type is its type or a subtype of it.
      if (!IsA(type, t->type)) continue;
      // The key joins the object id with the traversal's address, separated by a NUL, so each
      // traversal runs at most once from each object, which ends cycles.
      std::string key = id;
      key += '\0';
      key += std::to_string(reinterpret_cast<std::uintptr_t>(t));
      if (!followed.insert(std::move(key)).second) continue;
      Targets targets = Follow(session, id, t->path);
      // Grows geometrically rather than by exactly the new targets, so that many small traversals
      // do not reallocate each time.
      if (out.capacity() < out.size() + targets.size()) {
        out.reserve(std::max(out.capacity() * 2, out.size() + targets.size()));
      }
      for (auto& [target, object] : targets) {
        if (!t->skip) add(target, object);
        if (!t->select.empty()) stack.emplace_back(std::move(target), &t->select);
      }
    }
  }
  return out;
}

// ---- Updates -----------------------------------------------------------------------

void Inventory::Diff(const std::string& session, Collector& c) {
  // Answer compares this with erased_ to learn whether the object pointers now queued may point at
  // erased objects.
  c.erased_at = erased_;
  for (std::size_t fi = 0; fi < c.filters.size(); ++fi) {
    Filter& f = *c.filters[fi];
    if (!f.alive) continue;
    // The first look reports every selected object as an enter with its selected paths.
    if (!f.initialized) {
      auto sel = Select(session, f);
      f.reported.clear();
      f.reported.reserve(sel.size());
      for (auto& [id, paths, object] : sel) {
        f.reported.emplace(id, paths);
        c.pending.push_back({fi, std::move(id), 'e', {}, paths, object});
      }
      f.initialized = true;
      f.seen_seq = seq_;
      f.seen_topology = topology_;
      continue;
    }
    // Nothing in the journal or in the views changed since this filter last looked.
    if (f.seen_seq == seq_ && f.seen_topology == topology_) continue;
    // The objects changed since this filter last looked, in journal order.
    std::vector<std::pair<std::string, std::vector<std::string>>> changed;
    std::unordered_map<std::string, std::size_t> at;
    // The journal was trimmed past what this filter saw (seen at 10, front at 15), so the
    // individual changes are lost.
    const bool lost = !journal_.empty() && journal_.front().seq > f.seen_seq + 1;
    // The journal is ordered by seq, so a binary search finds the first unseen entry.
    auto from = std::lower_bound(journal_.begin(), journal_.end(), f.seen_seq + 1,
                                 [](const JournalEntry& e, std::uint64_t s) { return e.seq < s; });
    for (auto e = from; e != journal_.end(); ++e) {
      // Groups the changed properties by object, keeping objects in the order of their first
      // change.
      auto [slot, fresh] = at.emplace(e->id, changed.size());
      if (fresh) changed.emplace_back(e->id, std::vector<std::string>{});
      changed[slot->second].second.push_back(e->prop);
    }
    std::unordered_set<std::string> entered;
    // Views or references changed: select again, queue an enter for newcomers and a leave for each
    // object no longer reached, sorted by id.
    if (f.seen_topology != topology_) {
      auto sel = Select(session, f);
      std::unordered_map<std::string, const std::vector<std::string>*> now;
      now.reserve(sel.size());
      for (auto& [id, paths, object] : sel) {
        now.emplace(id, paths);
        if (!f.reported.count(id)) {
          c.pending.push_back({fi, id, 'e', {}, paths, object});
          entered.insert(id);
        }
      }
      std::vector<std::string> left;
      for (const auto& [id, _] : f.reported) {
        if (!now.count(id)) left.push_back(id);
      }
      std::sort(left.begin(), left.end());
      for (auto& id : left) c.pending.push_back({fi, id, 'l', {}});
      f.reported = std::move(now);
    }
    // When changes were lost, every reported object gets a modify carrying all its paths, except
    // those that just entered.
    if (lost) {
      std::vector<std::string> all;
      for (const auto& [id, _] : f.reported) {
        if (!entered.count(id)) all.push_back(id);
      }
      std::sort(all.begin(), all.end());
      for (auto& id : all) c.pending.push_back({fi, id, 'm', *f.reported[id]});
    } else {
      for (const auto& [id, props] : changed) {
        auto r = f.reported.find(id);
        // Objects that just entered are skipped because their enter already carries current
        // values.
        if (r == f.reported.end() || entered.count(id)) continue;
        std::vector<std::string> paths;
        for (const auto& path : *r->second) {
          bool touched = std::any_of(props.begin(), props.end(),
                                     [&](const std::string& p) { return !p.empty() && Touches(p, path); });
          if (touched) paths.push_back(path);
        }
        if (!paths.empty()) c.pending.push_back({fi, id, 'm', std::move(paths)});
      }
    }
    f.seen_seq = seq_;
    f.seen_topology = topology_;
  }
}

void Inventory::WriteObjectUpdate(std::string& out, const Pending& p, const Object* o) const {
  out += "<objectSet><kind>";
  out += p.kind == 'e' ? "enter" : p.kind == 'm' ? "modify" : "leave";
  out += "</kind>";
  // A leave whose object is gone is written with the generic type ManagedEntity.
  WriteRef(out, "obj", o == nullptr ? std::string("ManagedEntity") : o->type, p.id);
  if (p.kind != 'l' && o != nullptr) {
    static const std::vector<std::string> none;
    // An enter carries the selected paths, and a modify only the touched ones.
    const std::vector<std::string>& paths = p.kind == 'e' ? (p.enter_paths ? *p.enter_paths : none) : p.paths;
    std::size_t next = 0;  // where the property after the last one found sits
    for (const auto& path : paths) {
      if (path == "*") {
        // "*" copies the object's whole serialised property text.
        out += o->changes;
        continue;
      }
      // Properties are looked up from just after the last one found, which suits paths that follow
      // the stored order.
      if (int i = o->IndexOf(path, next); i >= 0) {
        next = static_cast<std::size_t>(i) + 1;
        const auto [begin, end] = o->spans[static_cast<std::size_t>(i)];
        out.append(o->changes, begin, end - begin);
        continue;
      }
      auto v = GetPath(p.id, *o, path);
      // A modify still writes a path that is no longer set, so the client learns it was removed.
      if (!v && p.kind == 'e') continue;  // unset paths are left out of an enter
      WriteChange(out, path, v ? &*v : nullptr);
    }
  }
  out += "</objectSet>";
}

bool Inventory::Answer(Collector& c, std::size_t max, bool initial, std::string& out) {
  // The version comes first; it is only taken when something is reported.
  const std::size_t start = out.size();
  // With 3 updates pending and max 100, this reserves 3 × 4096 = 12288 bytes beyond what out
  // already holds.
  out.reserve(start + std::min<std::size_t>(max, c.pending.size()) * kBytesPerUpdate);
  // The next version is written up front and removed again below when nothing is reported.
  out.append("<version>").append(std::to_string(c.version + 1)).append("</version>");
  std::size_t n = 0;
  std::size_t open_filter = SIZE_MAX;
  while (!c.pending.empty() && n < max) {
    Pending p = std::move(c.pending.front());
    c.pending.pop_front();
    const Filter& f = *c.filters[p.filter];
    // Updates of dead filters and of objects that have since vanished are consumed without
    // counting toward max.
    if (!f.alive) continue;
    const Object* o = p.object;
    // Cached pointers are trusted only if nothing has been erased since the Diff that queued them.
    if (o == nullptr || c.erased_at != erased_) {
      auto it = objects_.find(p.id);
      o = it == objects_.end() ? nullptr : &it->second;
    }
    if (p.kind != 'l' && o == nullptr) continue;  // gone since; its leave follows
    // Consecutive updates of one filter share one filterSet element.
    if (p.filter != open_filter) {
      if (open_filter != SIZE_MAX) out += "</filterSet>";
      out += "<filterSet>";
      WriteRef(out, "filter", "PropertyFilter", f.id);
      open_filter = p.filter;
    }
    WriteObjectUpdate(out, p, o);
    n++;
  }
  // Truncates back to start, so a non-initial call that found nothing leaves out untouched.
  if (n == 0 && !initial) {
    out.resize(start);
    return false;
  }
  ++c.version;
  if (n > 0) out += "</filterSet>";
  // The rest stay pending; the next call with this version reports them before any new Diff.
  if (!c.pending.empty()) out += "<truncated>true</truncated>";
  c.reported_once = true;
  return true;
}

SoapOutcome<bool> Inventory::WaitForUpdatesEx(const std::string& session, const std::string& collector,
                                              const std::optional<std::string>& version,
                                              std::optional<int> max_wait_seconds,
                                              std::optional<int> max_object_updates, std::string& out) {
  std::unique_lock lock(mu_);
  auto c = FindCollector(session, collector);
  if (!c) return std::unexpected(kNotFound);
  // A version must be the collector's current one, and there must have been an answer before.
  if (version && !version->empty()) {
    if (*version != std::to_string(c->version) || !c->reported_once) return std::unexpected(Invalid("version"));
  } else if (c->reported_once) {
    // Starting over: every object again.
    c->pending.clear();
    for (auto& f : c->filters) f->initialized = false;
  }
  const bool initial = !version || version->empty();
  // For example, a max_object_updates of 0 or less falls back to 100.
  const std::size_t max = max_object_updates && *max_object_updates > 0 ? static_cast<std::size_t>(*max_object_updates)
                                                                        : kDefaultMaxObjectUpdates;
  // A negative wait counts as 0 and a missing one as 60 seconds, and no wait goes beyond 600
  // seconds, so 900 is cut to 600.
  const auto wait = max_wait_seconds ? std::chrono::seconds(std::max(0, *max_wait_seconds)) : kLongestWait;
  const auto deadline = std::chrono::steady_clock::now() + std::min<std::chrono::seconds>(wait, kLongestWait * 10);
  for (;;) {
    // Checked on every round, since the collector may be destroyed while this call waits.
    if (c->destroyed) return std::unexpected(kNotFound);
    // Diffs only once the pending updates are used up, so a truncated answer finishes before new
    // changes are looked at.
    if (c->pending.empty()) Diff(session, *c);
    // The first call answers at once, with a version even when nothing is selected.
    if ((!c->pending.empty() || initial) && Answer(*c, max, initial, out)) return true;
    if (stopping_ || std::chrono::steady_clock::now() >= deadline) return false;
    // Releases mu_ while waiting; changes, new filters and destroyed collectors notify changed_.
    changed_.wait_until(lock, deadline);
  }
}

SoapOutcome<std::vector<std::string>> Inventory::RetrieveProperties(const std::string& session,
                                                                    const std::string& collector,
                                                                    const std::vector<FilterSpecIn>& specs) {
  std::lock_guard lock(mu_);
  // The collector is only checked to exist; each spec runs through a temporary filter that is
  // never stored.
  if (!FindCollector(session, collector)) return std::unexpected(kNotFound);
  std::vector<std::string> out;
  for (const auto& spec : specs) {
    // Specs are checked one at a time, so a bad later spec discards the results of earlier ones.
    if (auto fault = CheckSpec(session, spec)) return std::unexpected(*fault);
    Filter f;
    f.spec = spec;
    for (const auto& [id, paths, object] : Select(session, f)) {
      const Object& o = *object;
      std::string content;
      WriteRef(content, "obj", o.type, id);
      auto prop_set = [&content](const std::string& name, const Value& v) {
        content += "<propSet><name>";
        AppendXmlText(content, name);
        content += "</name>";
        v.Write(content, "val");
        content += "</propSet>";
      };
      for (const auto& path : *paths) {
        if (path == "*") {
          // "*" lists the stored properties only, without the computed childEntity; paths that are
          // not set are left out.
          for (const auto& [name, v] : o.props) prop_set(name, v);
        } else if (auto v = GetPath(id, o, path)) {
          prop_set(path, *v);
        }
      }
      out.push_back(std::move(content));
    }
  }
  return out;
}

}  // namespace managersim
