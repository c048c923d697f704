// Summaries: the serialisable description of one entity (its stub with ancestors,
// the stubs of its related objects, its statistics), lists of them, and the
// Overview of a whole inventory in its current (lists) and legacy (objects keyed
// by reference, with "_order") JSON forms.
//
//   auto ov = entity::NewOverview(*inv);
//   std::string text = entity::OverviewJSON(*ov).dump();
//   auto legacy = entity::LegacyOverviewFromJSON(entity::LegacyOverviewJSON(*ov).dump());
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "pki/discovery.h"
#include "si/entity/entity.h"
#include "si/entity/stats.h"

namespace si::entity {

struct Summary : public Referrer {
  static constexpr std::string_view kTypeName = "*entity.Summary";
  StubPtr stub = std::make_shared<Stub>();  // its fields are the summary's top level
  std::vector<StubPtr> Cluster, Datastore;
  StubPtr Datacenter;
  std::vector<StubPtr> Host, ResourcePool, Network, Switch, VApp, VM;
  StatsPtr Stats;

  MoRef Reference() const override { return stub->Reference(); }
  std::string TypeName() const override { return std::string(kTypeName); }
  EntityPtr Entity() const { return stub->ent; }

  // "SI:value" when the stub names its service instance, else the value.
  std::string QualifiedReference() const;
  bool MatchName(std::string_view name) const;
  bool MatchMoRef(std::string_view text) const;
  bool MatchNameOrMoRef(std::string_view text) const { return MatchName(text) || MatchMoRef(text); }

  Json ToJSON() const;
};

base::Result<SummaryPtr> NewSummary(const EntityPtr& e);
// A summary: itself; an entity: NewSummary; anything else is an error.
base::Result<SummaryPtr> toSummary(const RefPtr& x);
base::Result<SummaryPtr> summaryFromMap(const nlohmann::json& j);
base::Result<SummaryPtr> SummaryFromJSON(std::string_view text);
// Decodes stats by the type of the summary's reference.
void unmarshalSummaryStats(Summary& s, const nlohmann::json& v);

// Operations on SummaryList (a vector of summaries).
void SortSummaries(SummaryList& l, const std::vector<LessFunc>& less = {});
void ReverseSortSummaries(SummaryList& l, const std::vector<LessFunc>& less = {});
ReferenceList ToReferenceList(const SummaryList& l);
SummaryList FilterFunc(const SummaryList& l, const std::function<bool(const Summary&)>& pred);
base::Result<SummaryPtr> FilterOneFunc(const SummaryList& l, const std::function<bool(const Summary&)>& pred);
base::Result<SummaryPtr> FilterName(const SummaryList& l, std::string_view name);
base::Result<SummaryPtr> FilterMoRef(const SummaryList& l, std::string_view moref);
base::Result<SummaryPtr> FilterNameOrMoRef(const SummaryList& l, std::string_view text);
Json SummaryListJSON(const SummaryList& l);
// {key: summary, ..., "_order": [keys]}.
Json LegacySummaryListJSON(const SummaryList& l);
base::Result<SummaryList> LegacySummaryListFromJSON(const nlohmann::json& j);

struct Overview {
  std::shared_ptr<Inventory> inventory;
  std::optional<pki::Discovery> Certificate;
  SummaryList ServiceInstances, Clusters, Datacenters, Datastores, Hosts, ResourcePools, Networks, Switches,
      Templates, Folders, VApps, VMs;
};
// Same lists; written in the legacy form.
struct LegacyOverview {
  std::optional<pki::Discovery> Certificate;
  SummaryList ServiceInstances, Clusters, Datacenters, Datastores, Hosts, ResourcePools, Networks, Switches,
      Templates, Folders, VApps, VMs;
  Overview ToOverview() const;
};

base::Result<Overview> NewOverview(const std::shared_ptr<Inventory>& inv);
LegacyOverview LegacyFormat(const Overview& ov);
Json OverviewJSON(const Overview& ov);
Json LegacyOverviewJSON(const LegacyOverview& ov);
base::Result<Overview> OverviewFromJSON(std::string_view text);
base::Result<LegacyOverview> LegacyOverviewFromJSON(std::string_view text);

}  // namespace si::entity
