// Resource pools and vApps (a vApp is a resource pool of its own).
#include <algorithm>

#include "si/entity/kinds.h"

namespace si::entity {

// ---- ResourcePool ----------------------------------------------------------

std::shared_ptr<entity::Cluster> ResourcePool::Cluster() const {
  // Only an owner whose reference type is ClusterComputeResource counts; a pool with no owner, an
  // owner of another type, or an owner of that type that is not an entity::Cluster object all give
  // null.
  auto o = Owner();
  if (!o || o->Reference().Type != "ClusterComputeResource") return nullptr;
  return std::dynamic_pointer_cast<entity::Cluster>(o);
}

// Root when the parent's reference value equals the owner's; only the values are compared, not the
// types, and a missing parent or owner means not root.
bool ResourcePool::IsRoot() const {
  auto p = Parent();
  auto o = Owner();
  return p && o && p->Reference().Value == o->Reference().Value;
}

const dv::ResourceAllocationInfo* ResourcePool::CPUAllocation() const {
  auto* c = Config();
  return c ? &c->CpuAllocation : nullptr;
}
const dv::ResourceAllocationInfo* ResourcePool::MemoryAllocation() const {
  auto* c = Config();
  return c ? &c->MemoryAllocation : nullptr;
}
// Each getter here falls back to false or 0 when the pool has no config, so an unconfigured pool
// reads as limit 0, which LimitKey keeps at 0 instead of treating as unlimited.
bool ResourcePool::CPUExpandable() const { return CPUAllocation() && CPUAllocation()->ExpandableReservation; }
// Shares go through SharesOf, so a named level gives its fixed count in place of the stored
// number.
std::int32_t ResourcePool::CPUShares() const { return CPUAllocation() ? SharesOf(CPUAllocation()->Shares) : 0; }
std::int64_t ResourcePool::CPUReservation() const { return CPUAllocation() ? CPUAllocation()->Reservation : 0; }
std::int64_t ResourcePool::CPULimit() const { return CPUAllocation() ? CPUAllocation()->Limit : 0; }
bool ResourcePool::MemoryExpandable() const {
  return MemoryAllocation() && MemoryAllocation()->ExpandableReservation;
}
std::int32_t ResourcePool::MemoryShares() const {
  return MemoryAllocation() ? SharesOf(MemoryAllocation()->Shares) : 0;
}
std::int64_t ResourcePool::MemoryReservation() const {
  return MemoryAllocation() ? MemoryAllocation()->Reservation : 0;
}
std::int64_t ResourcePool::MemoryLimit() const { return MemoryAllocation() ? MemoryAllocation()->Limit : 0; }

const dv::ResourcePoolSummary* ResourcePool::Summary() const { return Rec<dv::ResourcePoolSummary>("summary"); }

// A separately fetched summary.quickStats record wins over the copy nested in summary; null only
// when neither is present.
const dv::ResourcePoolQuickStats* ResourcePool::QuickStats() const {
  if (auto* q = Rec<dv::ResourcePoolQuickStats>("summary.quickStats")) return q;
  if (auto* s = Summary()) return &s->QuickStats;
  return nullptr;
}

// Adds the owning cluster and every DVS that cluster reports to the base relations; a pool not
// under a cluster keeps only the base ones.
Relation ResourcePool::Relationships() {
  Relation rel = Object::Relationships();
  if (auto c = Cluster()) {
    rel.Associate(c);
    for (const auto& d : c->DVS()) rel.Associate(d);
  }
  return rel;
}

// Sections with no data leave their fields at the record's zero defaults, which omitempty then
// drops from JSON; IsRoot is set in every case.
StatsPtr ResourcePool::Summarize() {
  ResourcePoolStats s;
  if (auto* c = CPUAllocation()) {
    s.CPULimitMHz = c->Limit;
    s.CPUReservationMHz = c->Reservation;
    s.IsCPUExpandable = c->ExpandableReservation;
  }
  if (auto* m = MemoryAllocation()) {
    s.MemLimitMB = m->Limit;
    s.MemReservationMB = m->Reservation;
    s.IsMemExpandable = m->ExpandableReservation;
  }
  if (auto* q = QuickStats()) {
    s.CPUDemandMHz = q->OverallCpuDemand;
    s.CPUUsedMHz = q->OverallCpuUsage;
    s.MemHostUsedMB = q->HostMemoryUsage;
    s.MemGuestUsedMB = q->GuestMemoryUsage;
    s.MemPrivateMB = q->PrivateMemory;
    s.MemSharedMB = q->SharedMemory;
    s.MemSwappedMB = q->SwappedMemory;
  }
  s.IsRoot = IsRoot();
  return MakeStats(std::move(s));
}

// ---- VApp ------------------------------------------------------------------

std::shared_ptr<entity::VApp> VApp::ParentVApp() const {
  return std::dynamic_pointer_cast<entity::VApp>(EntityAt("parentVApp"));
}

// Unlike ResourcePool::Summarize, copies the raw share count and level as stored instead of going
// through SharesOf, and reads no quick stats or root flag.
StatsPtr VApp::Summarize() {
  VAppStats s;
  if (auto* c = CPUAllocation()) {
    s.CPULimitMHz = c->Limit;
    s.CPUReservationMHz = c->Reservation;
    s.CPUShares = c->Shares.Shares;
    s.CPUSharesLevel = c->Shares.Level;
    s.IsCPUExpandable = c->ExpandableReservation;
  }
  if (auto* m = MemoryAllocation()) {
    s.MemLimitMB = m->Limit;
    s.MemReservationMB = m->Reservation;
    s.MemShares = m->Shares.Shares;
    s.MemSharesLevel = m->Shares.Level;
    s.IsMemExpandable = m->ExpandableReservation;
  }
  return MakeStats(std::move(s));
}

// A named level overrides the stored count: high, normal and low give 2000, 1000 and 500 whatever
// Shares holds, so level low with Shares 8000 yields 500; custom and any other level, empty
// included, give Shares unchanged.
std::int32_t SharesOf(const dv::SharesInfo& s) {
  if (s.Level == "high") return 2000;
  if (s.Level == "normal") return 1000;
  if (s.Level == "low") return 500;
  if (s.Level == "custom") return s.Shares;
  return s.Shares;
}

// ---- Orderings -------------------------------------------------------------

namespace {
// Unlimited (-1, and any other negative) orders after every limit.
std::int64_t LimitKey(std::int64_t limit) { return limit < 0 ? INT64_MAX : limit; }
}  // namespace

// Returns false when either entity is not a ResourcePool, so such an entity orders neither before
// nor after anything.
bool LessFuncResourcePoolByConfiguredCPU(const EntityPtr& a, const EntityPtr& b) {
  auto pa = std::dynamic_pointer_cast<ResourcePool>(a);
  auto pb = std::dynamic_pointer_cast<ResourcePool>(b);
  if (!pa || !pb) return false;
  // The first test that tells the two apart decides, either way.
  const std::int64_t ka[] = {LimitKey(pa->CPULimit()), LimitKey(pa->MemoryLimit()), pa->CPUReservation(),
                             pa->CPUExpandable() ? 1 : 0, pa->MemoryReservation(), pa->MemoryExpandable() ? 1 : 0,
                             pa->CPUShares(), pa->MemoryShares()};
  const std::int64_t kb[] = {LimitKey(pb->CPULimit()), LimitKey(pb->MemoryLimit()), pb->CPUReservation(),
                             pb->CPUExpandable() ? 1 : 0, pb->MemoryReservation(), pb->MemoryExpandable() ? 1 : 0,
                             pb->CPUShares(), pb->MemoryShares()};
  // Keys compare in array order: CPU limit, memory limit, CPU reservation, CPU expandable, memory
  // reservation, memory expandable, CPU shares, memory shares. For CPU limits -1 and 4000 the keys
  // are INT64_MAX and 4000, so the 4000 pool sorts first; with all keys equal neither is less.
  for (std::size_t i = 0; i < std::size(ka); ++i) {
    if (ka[i] != kb[i]) return ka[i] < kb[i];
  }
  return false;
}

}  // namespace si::entity
