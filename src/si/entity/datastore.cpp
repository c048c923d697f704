/*
 * Datastore reads: the hosts that mount it, their clusters, size figures, a path-style display
 * name, related objects, a statistics record and an ordering by free space. Host lists come from
 * the mount records. The statistics combine the summary with file-system and NAS details.
 */
#include <algorithm>
#include <set>

#include "si/entity/kinds.h"
#include "utils/versions.h"

namespace si::entity {

ReferenceList Datastore::Host(std::initializer_list<bool> rw_only) const {
  // The last flag counts, and none means true, so Host() lists only read-write mounts while
  // Host({false}) also takes read-only ones. Unmounted entries and keys that cannot be registered
  // are skipped.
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
  // Climbs from the datacenter through its parents and stops at a reference already seen or at a
  // nameless entity. The names are then joined root first: a datacenter "DC1" in folder "Prod"
  // with datastore "ds1" gives "Prod/DC1:ds1".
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
    // Shifting by 30 turns bytes into whole GiB, rounding down: 1610612736 bytes gives 1.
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
  const auto* nas = NASInfo();
  if (nas) {
    s.RemoteHost = nas->Nas.RemoteHost;
    s.RemotePath = nas->Nas.RemotePath;
    s.Username = nas->Nas.UserName;
    s.SecurityType = nas->Nas.SecurityType;
  }
  if (s.Type == "NFS") {
    // The rule goes by the type: without a volume record (discovery does not fetch
    // "info") there is no Kerberos and no second remote host, so it is 3.0.
    const bool v41 = s.SecurityType.starts_with("SEC_KRB5") || (nas && nas->Nas.RemoteHostNames.size() > 1);
    s.Version = v41 ? "4.1" : "3.0";
    s.VersionMajor = v41 ? 4 : 3;
  }
  // The version string, whether from the file-system record or from the NFS rule, becomes the
  // major-minor pair only when it parses.
  if (auto m = utils::ParseVersionMajorMinor(s.Version)) s.VersionMajorMinor = *m;
  return MakeStats(std::move(s));
}

// ---- Orderings -------------------------------------------------------------

bool DatastoreLessAvailable(const RefPtr& a, const RefPtr& b) {
  // Orders by free space, then by capacity. Each comparison also sets both datastores' sort
  // modifier to minus its read-write host count, which lowers the SortPriority value of widely
  // mounted ones. Anything that is not a datastore compares as not less.
  auto da = ToDatastore(a);
  auto db = ToDatastore(b);
  if (!da || !db) return false;
  (*da)->SetSortModifier(-static_cast<int>((*da)->Host().Len()));
  (*db)->SetSortModifier(-static_cast<int>((*db)->Host().Len()));
  const std::int64_t fa = (*da)->FreeSpace(), fb = (*db)->FreeSpace();
  if (fa != fb) return fa < fb;
  return (*da)->Capacity() < (*db)->Capacity();
}

}  // namespace si::entity
