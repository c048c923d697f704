/*
 * Builds per-kind summary lists of an inventory and moves them between the current and legacy
 * overview shapes and their JSON forms. NewOverview unions each row's reference sets, drops
 * members its filter rejects and summarizes the rest, failing on the first summary error.
 * Lists<T>() is the single field table: CopyLists pairs the fields of two types by position, and
 * WriteJSON and ReadJSON take their keys and key order from it. Both JSON forms share keys and the
 * certificate entry and differ only in how each summary list is encoded.
 */
#include "si/entity/kinds.h"
#include "si/entity/summary.h"

namespace si::entity {

namespace {

// One output list: its name for error text, the Overview member it fills, an optional filter, and
// the sets whose union feeds it.
struct overviewHelper {
  const char* name;
  SummaryList Overview::*dest;
  std::function<bool(const EntityPtr&)> filter;
  std::vector<const ReferenceSet*> sources;
};

bool IsTemplateVM(const EntityPtr& e) {
  auto vm = std::dynamic_pointer_cast<VM>(e);
  return vm && (vm->IsTemplate() || vm->IsPseudoTemplate());
}

template <class T>
struct ListField {
  const char* key;
  SummaryList T::*list;
};

// Key order of both JSON forms.
template <class T>
std::vector<ListField<T>> Lists() {
  // Both types must list matching fields in the same order, since CopyLists pairs entries by
  // index.
  return {{"serviceInstances", &T::ServiceInstances}, {"clusters", &T::Clusters}, {"datacenters", &T::Datacenters},
          {"datastores", &T::Datastores},             {"hosts", &T::Hosts},       {"resourcePools", &T::ResourcePools},
          {"networks", &T::Networks},                 {"switches", &T::Switches}, {"templates", &T::Templates},
          {"folders", &T::Folders},                   {"vapps", &T::VApps},       {"vms", &T::VMs}};
}

template <class From, class To>
void CopyLists(const From& from, To& to) {
  to.Certificate = from.Certificate;
  auto f = Lists<From>();
  auto t = Lists<To>();
  for (std::size_t i = 0; i < f.size(); ++i) to.*(t[i].list) = from.*(f[i].list);
}

template <class T>
Json WriteJSON(const T& ov, bool legacy) {
  Json o = Json::object();
  // The certificate is written only when present and empty lists are left out, so reading back
  // gives empty lists for the absent keys.
  if (ov.Certificate) {
    nlohmann::ordered_json c;
    pki::to_json(c, *ov.Certificate);
    o["certificate"] = c;
  }
  for (const auto& f : Lists<T>()) {
    const SummaryList& l = ov.*(f.list);
    if (l.empty()) continue;
    o[f.key] = legacy ? LegacySummaryListJSON(l) : SummaryListJSON(l);
  }
  return o;
}

template <class T>
base::Result<T> ReadJSON(std::string_view text, bool legacy) {
  // Parsed without exceptions: malformed text and a non-object top level fail with the same
  // message.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return base::Errorf("cannot decode %s: not a JSON object", "entity.Overview");
  T out;
  if (auto it = j.find("certificate"); it != j.end() && !it->is_null()) {
    try {
      pki::Discovery d;
      pki::from_json(*it, d);
      out.Certificate = d;
    } catch (const std::exception& e) {
      return base::Errorf("cannot decode %s: certificate: %s", "entity.Overview", std::string(e.what()));
    }
  }
  for (const auto& f : Lists<T>()) {
    auto it = j.find(f.key);
    // Missing and null keys leave the list empty; in the current form any element that fails
    // summaryFromMap aborts the whole read.
    if (it == j.end() || it->is_null()) continue;
    if (legacy) {
      auto l = LegacySummaryListFromJSON(*it);
      if (!l) return l.error();
      out.*(f.list) = *l;
      continue;
    }
    if (!it->is_array()) return base::Errorf("cannot decode %s: key '%s' is not a list", "entity.Overview", f.key);
    for (const auto& x : *it) {
      auto s = summaryFromMap(x);
      if (!s) return s.error();
      (out.*(f.list)).push_back(*s);
    }
  }
  return out;
}

}  // namespace

base::Result<Overview> NewOverview(const std::shared_ptr<Inventory>& inv) {
  Overview ov;
  ov.inventory = inv;
  if (!inv) return base::Errorf("%s is nil", Inventory::kTypeName);
  // VMs and templates read the same set and split it with IsTemplateVM.
  const std::vector<overviewHelper> rows = {
      {"serviceInstances", &Overview::ServiceInstances, nullptr, {&inv->ServiceInstance()}},
      {"clusters", &Overview::Clusters, nullptr, {&inv->Cluster()}},
      {"datacenters", &Overview::Datacenters, nullptr, {&inv->Datacenter()}},
      {"datastores", &Overview::Datastores, nullptr, {&inv->Datastore()}},
      {"switches", &Overview::Switches, nullptr, {&inv->DVS()}},
      {"folders", &Overview::Folders,
       [](const EntityPtr& e) { return e->Reference().Value.rfind("group-v", 0) == 0; }, {&inv->Folder()}},
      {"hosts", &Overview::Hosts, nullptr, {&inv->Host()}},
      {"networks", &Overview::Networks, nullptr, {&inv->Network(), &inv->OpaqueNetwork(), &inv->Portgroup()}},
      {"resourcePools", &Overview::ResourcePools,
       [](const EntityPtr& e) {
         auto p = std::dynamic_pointer_cast<ResourcePool>(e);
         return !(p && p->IsRoot());
       },
       {&inv->ResourcePool()}},
      {"vapps", &Overview::VApps, nullptr, {&inv->VApp()}},
      {"vms", &Overview::VMs, [](const EntityPtr& e) { return !IsTemplateVM(e); }, {&inv->VM()}},
      {"templates", &Overview::Templates, IsTemplateVM, {&inv->VM()}},
  };
  for (const auto& row : rows) {
    if (row.sources.empty()) {
      return base::Errorf("failure while summarizing %s: %s", row.name,
                          base::Errorf("expected a minimum of %d arg(s), but got %d", 1, 0));
    }
    ReferenceSet all;
    // The union keys by value, so an entity reached through two network sets is summarized once;
    // iteration then follows natural value order, e.g. vm-9 before vm-10.
    for (const auto* src : row.sources) all = all.Union(*src);
    SummaryList& dest = ov.*(row.dest);
    for (const auto& [k, r] : all) {
      auto e = std::dynamic_pointer_cast<Object>(r);
      // Filters see only Objects; a member that is not an Object is summarized unfiltered.
      if (e && row.filter && !row.filter(e)) continue;
      auto s = toSummary(r);
      if (!s) {
        return base::Errorf("failure while summarizing %s: %s", row.name,
                            base::Errorf("error while handling '%s': %s", k, s.error()));
      }
      dest.push_back(*s);
    }
  }
  return ov;
}

LegacyOverview LegacyFormat(const Overview& ov) {
  LegacyOverview out;
  CopyLists(ov, out);
  return out;
}

// Only the certificate and the lists carry over; the inventory is left unset.
Overview LegacyOverview::ToOverview() const {
  Overview out;
  CopyLists(*this, out);
  return out;
}

Json OverviewJSON(const Overview& ov) { return WriteJSON(ov, false); }
Json LegacyOverviewJSON(const LegacyOverview& ov) { return WriteJSON(ov, true); }
base::Result<Overview> OverviewFromJSON(std::string_view text) { return ReadJSON<Overview>(text, false); }
base::Result<LegacyOverview> LegacyOverviewFromJSON(std::string_view text) {
  return ReadJSON<LegacyOverview>(text, true);
}

}  // namespace si::entity
