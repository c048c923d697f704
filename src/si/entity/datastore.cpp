#include <algorithm>
#include <set>

#include "si/entity/kinds.h"
#include "utils/versions.h"

namespace si::entity {

ReferenceList Datastore::Host(std::initializer_list<bool> rw_only) const {
  const bool rw = rw_only.size() == 0 || *(rw_only.end() - 1);
  ReferenceList out;
  const auto* mounts = MountInfo();
  if (mounts == nullptr) return out;
  for (const auto& m : *mounts) {
    EntityPtr h = Associate(m.Key);
    if (!h) continue;
    if (!m.MountInfo.Mounted) continue;
    if (rw && m.MountInfo.AccessMode != "readWrite") continue;
    out.AddIfMissing(h).Ignore();
  }
  return out;
}

ReferenceList Datastore::Cluster(std::initializer_list<bool> rw_only) const { return ClustersOf(Host(rw_only)); }

std::string Datastore::Type() const {
  auto* s = Summary();
  return s ? s->Type : "";
}
std::int64_t Datastore::FreeSpace() const {
  auto* s = Summary();
  return s ? s->FreeSpace : 0;
}
std::int64_t Datastore::Capacity() const {
  auto* s = Summary();
  return s ? s->Capacity : 0;
}

std::string Datastore::GlanceName() const {
  EntityPtr dc = Datacenter();
  if (!dc) return Name();
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (EntityPtr p = dc; p; p = p->Parent()) {
    if (!seen.insert(p->Reference().Value).second) break;
    const std::string n = p->Name();
    if (n.empty()) break;
    names.push_back(n);
  }
  std::reverse(names.begin(), names.end());
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += "/";
    out += names[i];
  }
  return out + ":" + Name();
}

Relation Datastore::Relationships() {
  Relation rel = Object::Relationships();
  ReferenceList hosts = Host();
  for (const auto& h : hosts) rel.Associate(h);
  for (const auto& c : ClustersOf(hosts)) rel.Associate(c);
  return rel;
}

StatsPtr Datastore::Summarize() {
  DatastoreStats s;
  s.ConnectedHosts = static_cast<std::int64_t>(Host().Len());
  if (auto* sum = Summary()) {
    s.CapacityGB = static_cast<std::int32_t>(sum->Capacity >> 30);
    s.FreeGB = static_cast<std::int32_t>(sum->FreeSpace >> 30);
    s.Type = sum->Type;
    s.URL = sum->Url;
    s.MaintenanceMode = sum->MaintenanceMode;
    s.MultipleHostAccess = sum->MultipleHostAccess;
  }
  s.GlanceName = GlanceName();
  if (s.Type == "STRAFS" || s.Type == "druse") {
    if (auto* info = STRAFSInfo()) {
      s.Version = info->Strafs.Version;
      s.VersionMajor = info->Strafs.MajorVersion;
      s.UUID = info->Strafs.Uuid;
      s.IsSSD = info->Strafs.Ssd;
      s.IsLocal = info->Strafs.Local;
    }
  }
  if (auto* nas = NASInfo()) {
    s.RemoteHost = nas->Nas.RemoteHost;
    s.RemotePath = nas->Nas.RemotePath;
    s.Username = nas->Nas.UserName;
    s.SecurityType = nas->Nas.SecurityType;
    if (s.Type == "NFS") {
      const bool v41 = nas->Nas.SecurityType.rfind("SEC_KRB5", 0) == 0 || nas->Nas.RemoteHostNames.size() > 1;
      s.Version = v41 ? "4.1" : "3.0";
      s.VersionMajor = v41 ? 4 : 3;
    }
  }
  if (auto m = utils::ParseVersionMajorMinor(s.Version)) s.VersionMajorMinor = *m;
  return MakeStats(std::move(s));
}

// ---- ResourcePool ----------------------------------------------------------

std::shared_ptr<entity::Cluster> ResourcePool::Cluster() const {
  auto o = Owner();
  if (!o || o->Reference().Type != "ClusterComputeResource") return nullptr;
  return std::dynamic_pointer_cast<entity::Cluster>(o);
}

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
bool ResourcePool::CPUExpandable() const { return CPUAllocation() && CPUAllocation()->ExpandableReservation; }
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

const dv::ResourcePoolQuickStats* ResourcePool::QuickStats() const {
  if (auto* q = Rec<dv::ResourcePoolQuickStats>("summary.quickStats")) return q;
  if (auto* s = Summary()) return &s->QuickStats;
  return nullptr;
}

Relation ResourcePool::Relationships() {
  Relation rel = Object::Relationships();
  if (auto c = Cluster()) {
    rel.Associate(c);
    for (const auto& d : c->DVS()) rel.Associate(d);
  }
  return rel;
}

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

std::int32_t SharesOf(const dv::SharesInfo& s) {
  if (s.Level == "high") return 2000;
  if (s.Level == "normal") return 1000;
  if (s.Level == "low") return 500;
  if (s.Level == "custom") return s.Shares;
  return s.Shares;
}

// ---- Orderings -------------------------------------------------------------

bool DatastoreLessAvailable(const RefPtr& a, const RefPtr& b) {
  auto da = ToDatastore(a);
  auto db = ToDatastore(b);
  if (!da || !db) return false;
  (*da)->SetSortModifier(-static_cast<int>((*da)->Host().Len()));
  (*db)->SetSortModifier(-static_cast<int>((*db)->Host().Len()));
  const std::int64_t fa = (*da)->FreeSpace(), fb = (*db)->FreeSpace();
  if (fa != fb) return fa < fb;
  return (*da)->Capacity() < (*db)->Capacity();
}

namespace {
// Unlimited (-1, and any other negative) orders after every limit.
std::int64_t LimitKey(std::int64_t limit) { return limit < 0 ? INT64_MAX : limit; }
}  // namespace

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
  for (std::size_t i = 0; i < std::size(ka); ++i) {
    if (ka[i] != kb[i]) return ka[i] < kb[i];
  }
  return false;
}

}  // namespace si::entity
