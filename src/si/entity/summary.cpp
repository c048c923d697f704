/*
 * Builds summaries from entities or from decoded JSON, matches and filters lists of them, and
 * writes those lists in a plain form and a legacy keyed form. NewSummary takes the stub with its
 * ancestors from NewStub, the statistics from Summarize and the related stubs from Relationships.
 * summaryFromMap reads back the keys ToJSON writes and decodes stats last, because their record
 * type depends on the stub's reference type. The filters drop repeats by QualifiedReference, and
 * the single-result filters fail unless exactly one summary is left.
 */
#include "si/entity/summary.h"

#include <set>
#include <utility>
#include <vector>

#include "si/entity/kinds.h"
#include "utils/strings.h"

namespace si::entity {

namespace {

// Only set members that are entities become stubs; anything else in the set is dropped. No
// ancestor flag is passed, so these stubs have no parent chain and no service instance.
std::vector<StubPtr> StubsOf(const ReferenceSet& set) {
  std::vector<StubPtr> out;
  for (const auto& [k, r] : set) {
    if (auto e = std::dynamic_pointer_cast<Object>(r)) out.push_back(NewStub(e));
  }
  return out;
}

// Both sides are lowercased before comparing, so "VM-12" matches "vm-12".
bool EqualFold(std::string_view a, std::string_view b) {
  return utils::unicode::ToLower(a) == utils::unicode::ToLower(b);
}

Json StubsJSON(const std::vector<StubPtr>& l) {
  Json a = Json::array();
  for (const auto& s : l) a.push_back(s->ToJSON());
  return a;
}

}  // namespace

// The stub is built with ancestors, so the summary's JSON carries the parent chain and the service
// instance stub at its top level.
base::Result<SummaryPtr> NewSummary(const EntityPtr& e) {
  if (!e) return base::Errorf("cannot produce object of type %s from object of type %s", Summary::kTypeName, "<nil>");
  auto s = std::make_shared<Summary>();
  s->stub = NewStub(e, {true});
  s->Stats = e->Summarize();
  Relation rel = e->Relationships();
  s->Cluster = StubsOf(rel.Cluster);
  s->Datastore = StubsOf(rel.Datastore);
  s->Host = StubsOf(rel.Host);
  s->ResourcePool = StubsOf(rel.ResourcePool);
  // The three network kinds end up in one list, in this order: plain networks, opaque networks,
  // then portgroups.
  for (const auto* set : {&rel.Network, &rel.OpaqueNetwork, &rel.Portgroup}) {
    auto l = StubsOf(*set);
    s->Network.insert(s->Network.end(), l.begin(), l.end());
  }
  s->Switch = StubsOf(rel.DVS);
  s->VM = StubsOf(rel.VM);
  s->VApp = StubsOf(rel.VApp);
  // Only the first member of the datacenter set is kept, and only when it is an entity.
  if (rel.Datacenter.Len() != 0) {
    if (auto dc = std::dynamic_pointer_cast<Object>(rel.Datacenter.begin()->second)) s->Datacenter = NewStub(dc);
  }
  return s;
}

base::Result<SummaryPtr> toSummary(const RefPtr& x) {
  if (auto s = std::dynamic_pointer_cast<Summary>(x)) return s;
  if (auto e = std::dynamic_pointer_cast<Object>(x)) return NewSummary(e);
  return base::Errorf("cannot produce object of type %s from object of type %s", Summary::kTypeName,
                      x ? x->TypeName() : std::string("<nil>"));
}

// The service instance only qualifies the value when its reference has a value and a valid type; a
// service instance moref that did not parse leaves the plain value.
std::string Summary::QualifiedReference() const {
  if (stub->ServiceInstance && !stub->ServiceInstance->Reference().Value.empty() &&
      stub->ServiceInstance->Reference().Type != kInvalidType) {
    return stub->ServiceInstance->Reference().Value + ":" + Reference().Value;
  }
  return Reference().Value;
}

bool Summary::MatchName(std::string_view name) const { return EqualFold(stub->Name, name); }

// Three spellings are accepted, all case-insensitive: the bare value, the RefString form and the
// qualified form, so "vm-7" and "SI:vm-7" both find the same summary.
bool Summary::MatchMoRef(std::string_view text) const {
  const MoRef r = Reference();
  return EqualFold(text, r.Value) || EqualFold(text, RefString(r)) || EqualFold(text, QualifiedReference());
}

// Empty lists and null stats are left out, and summaryFromMap reads a missing key as an empty
// list, so a write followed by a read keeps those lists empty.
Json Summary::ToJSON() const {
  Json o = stub->ToJSON();
  auto list = [&](const char* key, const std::vector<StubPtr>& l) {
    if (!l.empty()) o[key] = StubsJSON(l);
  };
  list("cluster", Cluster);
  list("datastore", Datastore);
  if (Datacenter) o["datacenter"] = Datacenter->ToJSON();
  list("host", Host);
  list("resourcePool", ResourcePool);
  list("network", Network);
  list("switch", Switch);
  list("vapp", VApp);
  list("vm", VM);
  if (Stats) o["stats"] = Stats->ToJSON();
  return o;
}

// A null value leaves Stats unset. Types without a known record keep their raw JSON, so their
// stats still write back unchanged.
void unmarshalSummaryStats(Summary& s, const nlohmann::json& v) {
  if (v.is_null()) return;
  const std::string type = s.Reference().Type;
  auto decode = [&](auto rec) {
    FromJSON(v, rec);
    s.Stats = MakeStats(std::move(rec));
  };
  if (type == "Network") decode(NetworkStats{});
  else if (type == "Datastore") decode(DatastoreStats{});
  else if (type == "HostSystem") decode(HostStats{});
  else if (type == "VirtualApp") decode(VAppStats{});
  else if (type == "ResourcePool") decode(ResourcePoolStats{});
  else if (type == "OpaqueNetwork") decode(OpaqueNetworkStats{});
  else if (type == "VirtualMachine") decode(VMStats{});
  else if (type == "ServiceInstance") decode(ServiceInstanceStats{});
  else if (type == "ClusterComputeResource") decode(ClusterStats{});
  else if (type == "DistributedVirtualPortgroup") decode(PortgroupStats{});
  else if (type == "KorvaneDistributedVirtualSwitch") decode(DVSStats{});
  else s.Stats = std::make_shared<RawStats>(Json(v));
}

// Stub fields are read from the same top-level object. List keys that are missing or null are
// skipped, but one malformed list fails the whole summary.
base::Result<SummaryPtr> summaryFromMap(const nlohmann::json& j) {
  auto stub = stubFromMap(j);
  if (!stub) return stub.error();
  auto s = std::make_shared<Summary>();
  s->stub = *stub;
  const std::pair<const char*, std::vector<StubPtr>*> lists[] = {
      {"vm", &s->VM},       {"host", &s->Host},           {"vapp", &s->VApp},
      {"switch", &s->Switch}, {"cluster", &s->Cluster},   {"datastore", &s->Datastore},
      {"resourcePool", &s->ResourcePool}, {"network", &s->Network}};
  for (const auto& [key, dest] : lists) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) continue;
    auto l = stubListFromMap(*it);
    if (!l) return l.error();
    *dest = *l;
  }
  if (auto it = j.find("datacenter"); it != j.end() && !it->is_null()) {
    auto dc = stubFromMap(*it);
    if (!dc) return dc.error();
    s->Datacenter = *dc;
  }
  // The stub must be set before this call, since the record type for the stats is chosen from its
  // reference type.
  if (auto it = j.find("stats"); it != j.end()) unmarshalSummaryStats(*s, *it);
  return s;
}

base::Result<SummaryPtr> SummaryFromJSON(std::string_view text) {
  // Parsing with exceptions off turns malformed text into an error instead of a throw.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return base::Errorf("cannot decode %s: malformed JSON", Summary::kTypeName);
  return summaryFromMap(j);
}

// ---- Summary lists ---------------------------------------------------------

namespace {
// The list is sorted as plain references so SortReferences can be reused, then each element is
// cast back, since every element started out as a summary.
void SortList(SummaryList& l, const std::vector<LessFunc>& less, bool reverse) {
  std::vector<RefPtr> refs(l.begin(), l.end());
  SortReferences(refs, less, reverse);
  for (std::size_t i = 0; i < refs.size(); ++i) l[i] = std::static_pointer_cast<Summary>(refs[i]);
}
}  // namespace

void SortSummaries(SummaryList& l, const std::vector<LessFunc>& less) { SortList(l, less, false); }
void ReverseSortSummaries(SummaryList& l, const std::vector<LessFunc>& less) { SortList(l, less, true); }

ReferenceList ToReferenceList(const SummaryList& l) {
  ReferenceList out;
  for (const auto& s : l) out.Add(s).Ignore();
  return out;
}

// The first summary for each qualified reference is kept, in list order; a second match reached
// under the same "SI:vm-1" is dropped.
SummaryList FilterFunc(const SummaryList& l, const std::function<bool(const Summary&)>& pred) {
  SummaryList out;
  std::set<std::string> seen;
  for (const auto& s : l) {
    if (pred(*s) && seen.insert(s->QualifiedReference()).second) out.push_back(s);
  }
  return out;
}

// Zero matches and two distinct matches both fail, and the message gives the count.
base::Result<SummaryPtr> FilterOneFunc(const SummaryList& l, const std::function<bool(const Summary&)>& pred) {
  SummaryList r = FilterFunc(l, pred);
  if (r.size() != 1) return base::Errorf("expected exactly 1 result, but got %d result(s)", r.size());
  return r.front();
}

// Errors name the text searched for and wrap the count error from FilterOneFunc.
base::Result<SummaryPtr> FilterName(const SummaryList& l, std::string_view name) {
  auto r = FilterOneFunc(l, [&](const Summary& s) { return s.MatchName(name); });
  if (!r) return base::Errorf("unable to locate object with name '%s': %s", name, r.error());
  return r;
}

base::Result<SummaryPtr> FilterMoRef(const SummaryList& l, std::string_view moref) {
  auto r = FilterOneFunc(l, [&](const Summary& s) { return s.MatchMoRef(moref); });
  if (!r) return base::Errorf("unable to locate object with moref '%s': %s", moref, r.error());
  return r;
}

base::Result<SummaryPtr> FilterNameOrMoRef(const SummaryList& l, std::string_view text) {
  auto r = FilterOneFunc(l, [&](const Summary& s) { return s.MatchNameOrMoRef(text); });
  if (!r) return base::Errorf("unable to locate object with name or moref '%s': %s", text, r.error());
  return r;
}

Json SummaryListJSON(const SummaryList& l) {
  Json a = Json::array();
  for (const auto& s : l) a.push_back(s->ToJSON());
  return a;
}

namespace {
// The raw moref texts are used here, not the parsed references, so an unparsable moref still gives
// a stable key.
std::string LegacyKey(const Summary& s) {
  if (s.stub->ServiceInstance) return s.stub->ServiceInstance->MoRef + ":" + s.stub->MoRef;
  return s.stub->MoRef;
}
}  // namespace

// The std::map orders keys bytewise, so "_order" lands after keys that start with a digit or an
// uppercase letter and before keys that start with a lowercase letter.
Json LegacySummaryListJSON(const SummaryList& l) {
  // Keys in byte order as an object of the JSON writer has them; "_order" tells
  // the list's own order.
  std::map<std::string, Json> entries;
  Json order = Json::array();
  for (const auto& s : l) {
    const std::string key = LegacyKey(*s);
    order.push_back(key);
    entries[key] = s->ToJSON();
  }
  entries["_order"] = std::move(order);
  // The keys are unique and already in order: append them to the object's entries
  // directly (its operator[] looks every key up from the start, quadratic in size).
  Json o = Json::object();
  auto& fields = static_cast<std::vector<std::pair<const std::string, Json>>&>(o.get_ref<Json::object_t&>());
  fields.reserve(entries.size());
  for (auto& [k, v] : entries) fields.emplace_back(k, std::move(v));
  return o;
}

// The list order comes only from "_order". Object keys not listed there are ignored, and listed
// keys with no entry are skipped.
base::Result<SummaryList> LegacySummaryListFromJSON(const nlohmann::json& j) {
  auto it = j.is_object() ? j.find("_order") : j.end();
  if (!j.is_object() || it == j.end() || !it->is_array()) {
    return base::Errorf("failed to unmarshal JSON blob to %s: missing key '%s'\n\nRAW:\n\n%s",
                        "entity.LegacySummaryList", "_order", j.dump());
  }
  SummaryList out;
  for (const auto& k : *it) {
    // A non-string entry in "_order" fails the whole list instead of being skipped.
    if (!k.is_string()) return base::Errorf("failed to unmarshal JSON blob to %s: key of '%s' is a %s",
                                            "entity.LegacySummaryList", "_order", std::string(k.type_name()));
    auto entry = j.find(k.get<std::string>());
    if (entry == j.end()) continue;
    auto s = summaryFromMap(*entry);
    if (!s) return s.error();
    out.push_back(*s);
  }
  return out;
}

}  // namespace si::entity
