/*
 * Implements EntityCollector, which keeps a session's Inventory in step with the manager.
 * NewEntityCollector creates a manager-side property collector and, if given a spec, a container
 * view of the root folder with a filter. Otherwise the collector can be backed by a list view
 * through SetListView, which refuses once a container view exists. CreateFilter records spec_ only
 * after the manager created the filter, and SetSpec refuses once spec_ is set. Wait streams update
 * sets, registers and updates each object in the Inventory, and advances version_ so the next call
 * fetches only changes. inView_ mirrors list-view membership as "Type:Value" keys.
 */
#include "si/collector.h"

#include "base/clock.h"
#include "base/format.h"
#include "si/entity/references.h"
#include "si/si.h"

namespace si {

namespace {
// A HostSystem reference with value "host-12" gives "HostSystem:host-12". Both the type and the
// value take part, so equal values of different types stay distinct.
std::string Key(const dv::ManagedObjectReference& r) { return r.Type + ":" + r.Value; }
}  // namespace

const CollectorSpec& DefaultCollectorSpec() {
  // A function-local static, built once on its first call and returned by reference. The same spec
  // object is shared by every caller.
  static const CollectorSpec spec = {
      {"ManagedEntity", {"name", "parent"}},
      {"VirtualMachine", {"summary", "datastore", "network", "parentVApp", "resourcePool"}},
      {"HostSystem", {"summary", "vm", "network", "datastore"}},
      {"Datastore", {"info", "summary", "host", "vm"}},
      {"ResourcePool", {"owner", "config"}},
      {"ClusterComputeResource", {"summary", "host", "network", "resourcePool", "datastore"}},
      {"Network", {"summary", "host", "vm"}},
      {"DistributedVirtualPortgroup",
       {"summary", "portKeys", "host", "vm", "key", "config.defaultPortConfig", "config.type"}},
      {"KorvaneDistributedVirtualSwitch", {"summary", "portgroup", "uuid"}},
  };
  return spec;
}

base::Result<std::unique_ptr<EntityCollector>> NewEntityCollector(Session* session,
                                                                  const std::vector<CollectorSpec>& specs) {
  // Both argument checks run before any manager call, so a bad argument creates nothing on the
  // manager.
  if (session == nullptr) return base::Errorf("session is a nil pointer, cannot create EntityCollector");
  if (specs.size() > 1) {
    return base::Errorf("too many CollectorSpec types provided; expected at most 1 spec, got %d", specs.size());
  }
  if (!session->Client()) return base::Errorf("session is a nil pointer, cannot create EntityCollector");
  auto pc = session->Client()->CreatePropertyCollector(base::Context::Background());
  if (!pc) return pc.error();
  // The constructor is private, so the object is made with new inside this friend function.
  std::unique_ptr<EntityCollector> c(new EntityCollector());
  c->Collector = *pc;
  c->Inventory = session->Inventory;
  c->session_ = session;
  // With a spec, the container view and filter are created now. Without one, Wait falls back to
  // DefaultCollectorSpec on its first call.
  if (specs.size() == 1) {
    if (base::Error err = c->SetSpec(specs[0]); err) return err;
  }
  return c;
}

base::log::Entry EntityCollector::Log() const {
  // Works even without a session, so Log can be called on any collector.
  base::log::Entry e = session_ ? session_->Log() : base::log::Entry();
  return e.WithField("collector", Key(Collector));
}

std::string EntityCollector::BackingTypeName() const {
  // The container view is checked first and would be reported if both views were set.
  if (containerView_) return "*view.ContainerView";
  if (listView_) return "*view.ListView";
  return "<nil>";
}

base::Error EntityCollector::CreateFilter(const base::Context& ctx, const dv::PropertyFilterSpec& spec) {
  // One filter per collector: a second call fails before contacting the manager.
  if (spec_) return base::Errorf("property filter has already been set");
  auto f = session_->Client()->CreateFilter(ctx, Collector, spec, true);
  if (!f) return f.error();
  spec_ = spec;
  return {};
}

base::Error EntityCollector::SetSpec(const CollectorSpec& spec) {
  if (spec_) return base::Errorf("property filter has already been set");
  const base::Context ctx = base::Context::Background();
  auto client = session_->Client();
  auto view = client->CreateContainerView(ctx, client->ServiceContent().RootFolder, {}, true);
  if (!view) return base::Errorf("encountered failure while building property filter: %s", view.error());
  // Recorded before the filter exists. If CreateFilter then fails, the container view stays
  // recorded and SetListView will refuse.
  containerView_ = *view;
  Log().Debugf("created new view %s around root folder to back EntityCollector", view->Value);
  dv::PropertyFilterSpec filter;
  // Each (type, paths) pair becomes one PropertySpec, in the spec's order.
  for (const auto& [type, paths] : spec) {
    dv::PropertySpec ps;
    ps.Type = type;
    ps.PathSet = paths;
    filter.PropSet.push_back(std::move(ps));
  }
  dv::ObjectSpec os;
  os.Obj = *view;
  os.Skip = false;
  // The object spec starts at the view, and its one traversal follows the view's "view" property
  // to the objects the view holds.
  dv::TraversalSpec ts;
  ts.Type = view->Type;
  ts.Path = "view";
  ts.Skip = false;
  os.SelectSet.push_back(dv::SelectionSpec::Of(ts));
  filter.ObjectSet.push_back(std::move(os));
  if (base::Error err = CreateFilter(ctx, filter); err) return err;
  Log().Info("successfully created new PropertyFilter");
  return {};
}

base::Result<dv::ManagedObjectReference> EntityCollector::SetListView(const std::vector<dv::ManagedObjectReference>& refs) {
  if (containerView_) return base::Errorf("cannot set list view; collector already initialized with a container view");
  if (listView_) {
    // With an existing list view, an empty refs gets a different message from a non-empty one;
    // neither touches the manager.
    if (refs.empty()) return base::Errorf("list view already exists; use GetListView");
    return base::Errorf("list view backing this collector already exists, but %d objects were provided", refs.size());
  }
  auto view = session_->Client()->CreateListView(base::Context::Background(), refs);
  if (!view) return view.error();
  // inView_ is rebuilt only after the manager created the view. Duplicate references in refs
  // collapse into one key.
  inView_.clear();
  for (const auto& r : refs) inView_.insert(Key(r));
  Log().Infof("created new %s with %d objects in initial view", "*view.ListView", refs.size());
  listView_ = *view;
  return *view;
}

base::Result<int> EntityCollector::AddToView(const std::vector<dv::ManagedObjectReference>& refs) {
  if (!listView_) return base::Errorf("cannot add entities to view; backing view is a %s", BackingTypeName());
  if (refs.empty()) return 0;
  std::vector<dv::ManagedObjectReference> fresh;
  std::set<std::string> keys;
  for (const auto& r : refs) {
    // Drops references already in view and duplicates within refs. For example, refs [A, B, A]
    // with A already in view gives fresh [B]. ModifyListView is still called when fresh ends up
    // empty.
    if (!inView_.count(Key(r)) && keys.insert(Key(r)).second) fresh.push_back(r);
  }
  Log().Debugf("adding %d new references of %d provided references to ListView", fresh.size(), refs.size());
  auto unresolved = session_->Client()->ModifyListView(base::Context::Background(), *listView_, fresh, {});
  if (!unresolved) {
    // The view did not change: record nothing, so a retry sends them again.
    Log().Error(unresolved.error().message());
    return unresolved.error();
  }
  Log().Info("successfully added entities to ListView");
  std::set<std::string> refused;
  // The manager returns the references it could not add. These stay out of inView_ and the count,
  // so 3 fresh references with 1 refused returns 2.
  for (const auto& r : *unresolved) refused.insert(Key(r));
  int added = 0;
  for (const auto& r : fresh) {
    if (refused.count(Key(r))) continue;
    inView_.insert(Key(r));
    ++added;
  }
  return added;
}

base::Result<int> EntityCollector::RemoveFromView(const std::vector<dv::ManagedObjectReference>& refs) {
  if (!listView_) return base::Errorf("cannot remove entities from view; backing view is a %s", BackingTypeName());
  if (refs.empty()) return 0;
  std::vector<dv::ManagedObjectReference> present;
  std::set<std::string> keys;
  for (const auto& r : refs) {
    // Only references recorded as present are sent. Unknown ones are ignored and not counted.
    if (inView_.count(Key(r)) && keys.insert(Key(r)).second) present.push_back(r);
  }
  Log().Debugf("removing %d references of %d provided references from ListView", present.size(), refs.size());
  auto res = session_->Client()->ModifyListView(base::Context::Background(), *listView_, {}, present);
  if (!res) {
    Log().Error(res.error().message());
    return res.error();
  }
  Log().Info("successfully removed entities from ListView");
  // Keys are cleared only after the manager accepted the removal, so a failed call leaves inView_
  // as it was.
  for (const auto& r : present) inView_.erase(Key(r));
  return static_cast<int>(present.size());
}

// Replaces any earlier options; the values are passed to the manager unchecked.
void EntityCollector::SetWaitOptions(std::int32_t max_wait_seconds, std::int32_t max_object_updates) {
  dv::WaitOptions o;
  o.MaxWaitSeconds = max_wait_seconds;
  o.MaxObjectUpdates = max_object_updates;
  WaitOptions = o;
}

base::Result<std::optional<dv::UpdateSet>> EntityCollector::waitForUpdatesEx(const base::Context& ctx,
                                                                             const std::string& version) {
  return session_->Client()->WaitForUpdatesEx(ctx, Collector, version, WaitOptions);
}

base::Result<std::shared_ptr<entity::Inventory>> EntityCollector::Wait(const base::Context& ctx) {
  // A non-empty version_ means an earlier Wait applied at least one update set. Only the first
  // collection can pick the default spec.
  if (!version_.empty()) {
    Log().WithField("version", version_).Info("retrieving changes for entities");
  } else {
    Log().Info("preparing to perform initial entity collection");
    if (!spec_) {
      Log().Warn("no collector spec was set, using default");
      // The default spec is used only while no filter has been recorded. A filter made through
      // CreateFilter or SetSpec is kept.
      if (base::Error err = SetSpec(DefaultCollectorSpec()); err) return err;
    }
  }
  const auto start = base::Now();
  int count = 0;
  // Each set is applied while the next one is on its way.
  base::Error err = session_->Client()->WaitForUpdateSets(
      ctx, Collector, version_, WaitOptions, [this, &count](const dv::UpdateSet& us) {
        for (const auto& fu : us.FilterSet) {
          for (const auto& ou : fu.ObjectSet) {
            // A registration failure skips only that object. The rest of the set is still applied,
            // and the version still advances past it.
            auto e = Inventory->Register(ou.Obj);
            if (!e) {
              Log().Errorf("encountered error while processing entity %s (type: %s): %s", ou.Obj.Value, ou.Obj.Type,
                           e.error());
              continue;
            }
            std::vector<entity::PropertyChange> changes;
            changes.reserve(ou.ChangeSet.size());
            for (const auto& c : ou.ChangeSet) changes.push_back({c.Name, c.Op, entity::Value(c.Val)});
            (*e)->HandleUpdates(changes, ou.Kind);
            // Called after the entity has applied its changes, and only for objects that
            // registered.
            if (observer_) observer_(ou);
            ++count;
          }
        }
        // The version moves only once the whole update set is applied.
        version_ = us.Version;
      });
  // version_ is not rolled back on error. The version of the last fully applied set is kept, so
  // the next Wait resumes from there.
  if (err) {
    Log().Errorf("encountered non-nil err during WaitForUpdates: %s", err);
    return err;
  }
  Log()
      .WithField("numEntities", count)
      .WithField("duration", std::chrono::duration_cast<std::chrono::nanoseconds>(base::Now() - start))
      .Info("finished retrieving updates");
  // The Inventory pointer copied from the session at construction, now holding all applied
  // changes.
  return Inventory;
}

}  // namespace si
