/*
 * Maps the manager's infrastructure for a session and, when the session finds its own VM, adjusts
 * the sort priority of the objects around it. NewDiscoveryHelper pairs the introspected VM with a
 * fresh EntityCollector. Discover builds a list-view filter starting at the root folder (and the
 * VM), waits for one full collection, then sets priority -1 or -2 on the VM's datastores,
 * networks, vApp, pool, folder and the vApp's powered-off VMs. It finally builds an Overview from
 * the session's Inventory. Session::Discover sorts that overview's lists and attaches the
 * manager's certificate details.
 */
#include "si/discovery.h"

#include "base/format.h"
#include "pki/discovery.h"
#include "si/si.h"
#include "si/tspec/tspec.h"

namespace si {

base::Result<std::unique_ptr<DiscoveryHelper>> NewDiscoveryHelper(Session* session) {
  if (session == nullptr) return base::Errorf("session is a nil pointer, cannot create EntityCollector");
  std::unique_ptr<DiscoveryHelper> h(new DiscoveryHelper());
  h->session_ = session;
  // vm_ may be null. Every step that reads vm_ without a check runs only inside if (vm_) in
  // Discover.
  h->vm_ = session->Introspect();
  if (h->vm_) h->vm_->SetSortPriority(-1);
  auto c = NewEntityCollector(session);
  if (!c) return c.error();
  h->Collector = std::move(*c);
  return h;
}

base::log::Entry DiscoveryHelper::Log() const { return session_ ? session_->Log() : base::log::Entry(); }

DiscoveryHelper::Selections DiscoveryHelper::createSelections() const {
  Selections s;
  // The list view starts with the root folder and, when a VM is known, the VM itself.
  s.objects.push_back(session_->Client()->ServiceContent().RootFolder);
  if (vm_) s.objects.push_back(vm_->Reference());
  // Both recursors are looked up by name in tspec, and the result of Get is dereferenced, so they
  // must be registered.
  s.selections.push_back(dv::SelectionSpec::Of(*tspec::Get(tspec::kParentRecursor)));
  s.selections.push_back(dv::SelectionSpec::Of(*tspec::Get(tspec::kFolderRecursor)));
  if (vm_) s.selections.push_back(dv::SelectionSpec::Of(tspec::VMRoot()));
  auto prop = [](std::string type, std::vector<std::string> paths) {
    dv::PropertySpec p;
    p.Type = std::move(type);
    p.PathSet = std::move(paths);
    return p;
  };
  // "Network" appears twice with different paths; both PropertySpecs go into the filter as given.
  s.props = {prop("ManagedEntity", {"name", "parent"}),
             prop("ClusterComputeResource", {"summary", "host", "datastore", "resourcePool"}),
             prop("Datacenter", {"name", "parent"}),
             prop("Datastore", {"summary", "host"}),
             prop("KorvaneDistributedVirtualSwitch", {"summary", "portgroup", "uuid"}),
             prop("HostSystem", {"summary", "datastore"}),
             prop("Network", {"host", "summary"}),
             prop("DistributedVirtualPortgroup", {"config"}),
             prop("ResourcePool", {"owner", "config", "summary"}),
             prop("Network", {"name", "summary"})};
  // vApp and VM properties are requested only when the session knows its own VM.
  if (vm_) {
    s.props.push_back(prop("VirtualApp", {"parentFolder", "config", "summary", "vm"}));
    s.props.push_back(prop("VirtualMachine", {"parent", "parentVApp", "resourcePool", "runtime.host",
                                              "runtime.powerState", "datastore", "network", "guest.net",
                                              "config.uuid", "config.instanceUuid"}));
  }
  return s;
}

base::Error DiscoveryHelper::createFilter(const base::Context& ctx) {
  // At most 1 second of waiting and 128 object updates per batch.
  Collector->SetWaitOptions(1, 128);
  Selections s = createSelections();
  // Fails if the collector already has any view. SetListView also records these objects as the
  // view's initial members.
  auto view = Collector->SetListView(s.objects);
  if (!view) return view.error();
  dv::PropertyFilterSpec spec;
  dv::ObjectSpec os;
  os.Obj = *view;
  os.Skip = false;
  dv::TraversalSpec ts;
  ts.Type = view->Type;
  ts.Path = "view";
  ts.Skip = false;
  // Traversal goes from the view's "view" property into the recursors, and the VM root spec is
  // added when a VM is known.
  ts.SelectSet = s.selections;
  os.SelectSet.push_back(dv::SelectionSpec::Of(std::move(ts)));
  spec.ObjectSet.push_back(std::move(os));
  spec.PropSet = s.props;
  // Recorded only once the manager has it: a failed filter leaves the collector
  // to its default spec instead of a filter that does not exist.
  return Collector->CreateFilter(ctx, spec);
}

base::Error DiscoveryHelper::setPriorityOf(const entity::EntityPtr& e, int priority) {
  if (!e) return base::Errorf("nil entity");
  e->SetSortPriority(priority);
  Log().Debugf("marking %s with high sort priority (effective weight: %d)", e->LogName(), e->SortPriority());
  return {};
}

base::Error DiscoveryHelper::associateDatastores() {
  entity::ReferenceList ds = vm_->Datastore();
  // An empty list returns an error so Discover logs a warning. The first failing conversion stops
  // the loop, leaving earlier datastores already marked.
  if (ds.Len() == 0) return base::Errorf("no datastores");
  for (const auto& r : ds) {
    auto d = entity::ToDatastore(r);
    if (!d) return d.error();
    if (auto err = setPriorityOf(*d, -1); err) return err;
  }
  return {};
}

base::Error DiscoveryHelper::associateNetworks() {
  entity::ReferenceList nets = vm_->Network();
  if (nets.Len() == 0) return base::Errorf("no networks associated with %s", vm_->LogName());
  for (const auto& r : nets) {
    auto e = entity::ToEntity(r);
    if (!e) return e.error();
    if (auto err = setPriorityOf(*e, -1); err) return err;
  }
  return {};
}

base::Error DiscoveryHelper::associateVApp() {
  // With no "parentVApp" entity, an invalid reference is passed, so ToVApp returns the error.
  auto [v, found] = vm_->Get("parentVApp");
  entity::EntityPtr e = v.Entity();
  auto va = entity::ToVApp(e ? entity::RefPtr(e) : entity::MakeRef(entity::InvalidReference()));
  if (!va) return va.error();
  // Stored before the priority is set, because associateResourcePool, associateFolder and
  // associateTemplates all read vApp_.
  vApp_ = *va;
  return setPriorityOf(vApp_, -1);
}

base::Error DiscoveryHelper::associateResourcePool() {
  if (!vApp_) return base::Errorf("no VApp was associated, cannot associate a ResourcePool");
  entity::EntityPtr p = vApp_->Parent();
  auto rp = entity::ToResourcePool(p ? entity::RefPtr(p) : entity::MakeRef(entity::InvalidReference()));
  if (!rp) return rp.error();
  return setPriorityOf(*rp, -1);
}

base::Error DiscoveryHelper::associateFolder() {
  if (!vApp_) return base::Errorf("no VApp was associated, cannot associate a Folder");
  entity::EntityPtr f = vApp_->Folder();
  auto folder = entity::ToFolder(f ? entity::RefPtr(f) : entity::MakeRef(entity::InvalidReference()));
  if (!folder) return folder.error();
  return setPriorityOf(*folder, -1);
}

// Returns how many VMs were marked, skipping any not powered off and the helper's own VM. A VM
// named "template-web" gets priority -2; one named "web" gets -1.
int DiscoveryHelper::associateTemplates() {
  if (!vApp_) return 0;
  int count = 0;
  for (const auto& r : vApp_->VM()) {
    auto vm = entity::ToVM(r);
    if (!vm) continue;
    if ((*vm)->PowerState() != "poweredOff") continue;
    if (vm_ && (*vm)->Reference().Value == vm_->Reference().Value) continue;
    (*vm)->SetPseudoTemplate();
    Log().Debugf("%s is powered off and a member of %s, marked it as a pseudo-template", (*vm)->LogName(),
                 vApp_->LogName());
    // The result of setPriorityOf is ignored, and the VM is counted either way.
    setPriorityOf(*vm, (*vm)->Name().rfind("template-", 0) == 0 ? -2 : -1).Ignore();
    ++count;
  }
  return count;
}

std::optional<entity::Overview> DiscoveryHelper::Discover(const std::vector<CollectorSpec>& /*specs*/) {
  Log().Info("discovering infrastructure topology");
  const base::Context ctx = base::Context::Background();
  // A failed filter is logged only at debug level. Since spec_ stays unset, Wait falls back to the
  // default spec.
  if (base::Error err = createFilter(ctx); err) {
    Log().Debugf("property filter for discovery not created: %s", err);
  }
  if (auto inv = Collector->Wait(ctx); !inv) {
    Log().Errorf("encountered error while discovering topology: %s", inv.error());
    return std::nullopt;
  }
  if (vm_) {
    const std::string t = base::Sprintf("%s does not have an associated", vm_->LogName());
    // Each step runs whatever the earlier ones returned. The ResourcePool and Folder steps fail on
    // their own when no vApp was found.
    if (auto err = associateDatastores(); err) Log().Warnf("%s, Datastore(s)", t);
    if (auto err = associateNetworks(); err) Log().Warnf("%s Network(s)", t);
    if (auto err = associateVApp(); err) Log().Warnf("%s VApp", t);
    if (auto err = associateResourcePool(); err) Log().Warnf("%s ResourcePool", t);
    if (auto err = associateFolder(); err) Log().Warnf("%s Folder", t);
    const int n = associateTemplates();
    // Zero marked VMs warns, exactly one is silent, and more than one warns with the count.
    if (n == 0) {
      Log().Warnf("%s template(s)", t);
    } else if (n > 1) {
      Log().Warnf("%d powered off VMs in %s were marked as a template", n, vApp_->LogName());
    }
  }
  Log().Info("finished discovering infrastructure topology");
  auto ov = entity::NewOverview(session_->Inventory);
  if (!ov) {
    Log().Errorf("failed to create an overview describing topology: %s", ov.error());
    return std::nullopt;
  }
  // Without a known VM, the overview carries no vApps.
  if (!vm_) ov->VApps.clear();
  Overview = *ov;
  return Overview;
}

std::tuple<std::optional<entity::Overview>, std::shared_ptr<entity::VM>, base::Error> Session::Discover(
    const std::vector<CollectorSpec>& specs) {
  Introspect();
  auto helper = NewDiscoveryHelper(this);
  // thisVM_ is returned in every outcome, whether or not discovery succeeded.
  if (!helper) return {std::nullopt, thisVM_, helper.error()};
  std::optional<entity::Overview> ov = (*helper)->Discover(specs);
  // Discovery failure returns no overview and no error; the helper has already logged it.
  if (!ov) return {std::nullopt, thisVM_, {}};
  entity::SortSummaries(ov->VMs);
  entity::SortSummaries(ov->Folders);
  entity::SortSummaries(ov->Networks);
  // Pools are ordered in reverse of configured CPU. If either reference does not convert to an
  // entity, the comparison is false and the pair counts as equal.
  entity::ReverseSortSummaries(ov->ResourcePools, {[](const entity::RefPtr& a, const entity::RefPtr& b) {
                                 auto ea = entity::ToEntity(a);
                                 auto eb = entity::ToEntity(b);
                                 return ea && eb && entity::LessFuncResourcePoolByConfiguredCPU(*ea, *eb);
                               }});
  entity::ReverseSortSummaries(ov->Datastores, {entity::DatastoreLessAvailable});
  base::Error err;
  if (client_) {
    utils::URL address = client_->URL();
    auto cert = pki::NewDiscoveryFromURL(&address);
    // On failure the overview is still returned, with an empty Discovery, and the error goes in
    // the third slot.
    if (cert) {
      ov->Certificate = *cert;
    } else {
      ov->Certificate = pki::Discovery{};
      Log().Warnf("certificate discovery failed: %s", cert.error());
      err = cert.error();
    }
  }
  return {ov, thisVM_, err};
}

}  // namespace si
