// The kind tables, filled once at start-up and only read afterwards.
#include <map>

#include "discovery/discovery.h"
#include "k8sutils/kubeclient.h"
#include "startup/initializers.h"

namespace discovery {

namespace {

// Both lookup tables and the default group-version-kind, all written only by Fill.
struct Tables {
  std::map<std::string, DiscoverFunc> funcs;
  std::map<std::string, common::ConditionType> conditions;
  k8sutils::GroupVersionKind default_kind;
};

Tables& TheTables() {
  // Allocated once and never freed, so the references handed out by DiscoverFuncs and
  // ConditionTypes stay valid for the rest of the process, static destruction included.
  static Tables* t = new Tables();
  return *t;
}

// Replaces both tables as a whole; it always returns no error.
base::Error Fill() {
  Tables& t = TheTables();
  t.default_kind = k8sutils::NewDefaultGVK("Discovery");
  // "" (no kind) has a condition type but no function.
  t.funcs = {{"plexat", DiscoverPlexa}, {"plexav", DiscoverPlexa}, {"plexa", DiscoverPlexa},
             {"PLEXA", DiscoverPlexa}, {"dravon", DiscoverDravon}, {"Dravon", DiscoverDravon}};
  t.conditions = {{"plexat", "PlexaTDiscovery"}, {"plexav", "PlexaVDiscovery"}, {"plexa", "PlexaDiscovery"},
                  {"PLEXA", "PlexaDiscovery"},   {"dravon", "DravonDiscovery"}, {"Dravon", "DravonDiscovery"},
                  {"", "Discovery"}};
  return {};
}

}  // namespace

// Registers Fill to run at start-up in the discovery slot; until it runs, both tables are empty.
ORVIK_INITIALIZER(discovery_tables, startup::kOrderDiscovery, Fill);

const std::map<std::string, DiscoverFunc>& DiscoverFuncs() { return TheTables().funcs; }
const std::map<std::string, common::ConditionType>& ConditionTypes() { return TheTables().conditions; }

base::Result<DiscoverFunc> GetDiscoverFunc(const std::string& kind) {
  const auto& funcs = DiscoverFuncs();
  auto it = funcs.find(kind);
  // An entry holding an empty function is rejected the same way as a missing kind.
  if (it == funcs.end() || !it->second) return base::Errorf("unknown or unsupported Plexa discovery kind: '%s'", kind);
  return it->second;
}

common::ConditionType GetConditionType(const std::string& kind) {
  const auto& conditions = ConditionTypes();
  auto it = conditions.find(kind);
  // Unknown kinds fall back to the "" entry; the literal "Discovery" covers lookups made before
  // the tables are filled.
  if (it == conditions.end()) it = conditions.find("");
  return it == conditions.end() ? common::ConditionType("Discovery") : it->second;
}

k8sutils::GroupVersionKind DefaultGroupVersionKind() { return TheTables().default_kind; }

}  // namespace discovery
