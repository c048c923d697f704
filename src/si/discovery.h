// Topology discovery: one collection of what the lifecycle manager needs to place
// its workloads (datacenters and their folders, clusters with hosts and resource
// pools, datastores, networks, switches, port groups, and the management VM with
// its vApp), with the management VM's surroundings marked to sort first.
#pragma once

#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "si/collector.h"
#include "si/entity/kinds.h"
#include "si/entity/summary.h"

namespace si {

class Session;

class DiscoveryHelper {
 public:
  static constexpr std::string_view kTypeName = "*si.DiscoveryHelper";
  std::optional<entity::Overview> Overview;
  std::unique_ptr<EntityCollector> Collector;

  // The overview, or none when the collection or the overview failed (logged).
  std::optional<entity::Overview> Discover(const std::vector<CollectorSpec>& specs = {});
  base::log::Entry Log() const;

  // Steps, exposed for tests.
  struct Selections {
    std::vector<dv::ManagedObjectReference> objects;
    std::vector<dv::SelectionSpec> selections;
    std::vector<dv::PropertySpec> props;
  };
  Selections createSelections() const;
  base::Error createFilter(const base::Context& ctx);
  base::Error setPriorityOf(const entity::EntityPtr& e, int priority);
  base::Error associateDatastores();
  base::Error associateNetworks();
  base::Error associateVApp();
  base::Error associateResourcePool();
  base::Error associateFolder();
  int associateTemplates();

 private:
  friend base::Result<std::unique_ptr<DiscoveryHelper>> NewDiscoveryHelper(Session* session);
  DiscoveryHelper() = default;
  std::shared_ptr<entity::VM> vm_;
  std::shared_ptr<entity::VApp> vApp_;
  Session* session_ = nullptr;
};

base::Result<std::unique_ptr<DiscoveryHelper>> NewDiscoveryHelper(Session* session);

}  // namespace si
