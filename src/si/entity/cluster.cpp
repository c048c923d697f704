/*
 * Cluster reads: the clusters of a host list, the switches of a cluster, an average CPU figure,
 * related objects and a statistics record. Figures taken from hosts walk the entity list under
 * "host" and skip entries that are not Host records, so a partly loaded inventory gives smaller
 * totals rather than an error.
 */
#include "si/entity/kinds.h"

namespace si::entity {

// ---- Cluster ---------------------------------------------------------------

ReferenceList ClustersOf(const ReferenceList& hosts) {
  // Each host's cluster enters once. Hosts whose parent is not a cluster add nothing, and neither
  // do entries that are not hosts.
  ReferenceList out;
  for (const auto& h : hosts) {
    if (auto host = std::dynamic_pointer_cast<Host>(h)) {
      if (auto c = host->Cluster()) out.AddIfMissing(c).Ignore();
    }
  }
  return out;
}

ReferenceList Cluster::DVS() const { return SwitchesOf(ListOf("network")); }

double Cluster::AverageCPUSpeed() const {
  double capacity = 0, cores = 0;
  for (const auto& h : ListOf("host")) {
    auto host = std::dynamic_pointer_cast<entity::Host>(h);
    if (!host) continue;
    capacity += host->CPUCapacity();
    cores += host->CPUCores();
  }
  // Total capacity over total cores across hosts: 48000 over 16 cores gives 3000. With no cores,
  // for example with no hosts, the result is 0 instead of a division by zero.
  return cores == 0 ? 0 : capacity / cores;
}

Relation Cluster::Relationships() {
  Relation rel = Object::Relationships();
  for (const auto& d : Datastore()) rel.Associate(d);
  for (const auto& h : Host()) rel.Associate(h);
  for (const auto& n : Network()) rel.Associate(n);
  for (const auto& d : DVS()) rel.Associate(d);
  return rel;
}

StatsPtr Cluster::Summarize() {
  ClusterStats s;
  // Summary figures are copied only when the summary record was received; otherwise those fields
  // keep their defaults.
  if (auto* sum = Summary()) {
    s.NumHosts = sum->NumHosts;
    s.CPUCores = sum->NumCpuCores;
    s.EVCMode = sum->CurrentEVCModeKey;
    const auto& u = sum->UsageSummary;
    s.CPUCapacityMHz = u.TotalCpuCapacityMhz;
    s.CPUDemandMHz = u.CpuDemandMhz;
    s.CPUEntitledMHz = u.CpuEntitledMhz;
    s.CPUReservationMHz = u.CpuReservationMhz;
    s.MemCapacityMB = u.TotalMemCapacityMB;
    s.MemEntitledMB = u.MemEntitledMB;
    s.MemDemandMB = u.MemDemandMB;
    s.MemReservationMB = u.MemReservationMB;
  }
  s.CPUAverageMHz = static_cast<std::int32_t>(AverageCPUSpeedMHz());
  int packages = 0;
  // Packages are summed per host, so two hosts with 2 packages each give 4, and the total is then
  // narrowed to 16 bits.
  for (const auto& h : ListOf("host")) {
    if (auto host = std::dynamic_pointer_cast<entity::Host>(h)) packages += host->CPUPackages();
  }
  s.CPUPackages = static_cast<std::int16_t>(packages);
  return MakeStats(std::move(s));
}

}  // namespace si::entity
