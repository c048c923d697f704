/*
 * Implements the network kinds and distributed switches. Typed reads try the full record first and
 * fall back to single property paths. Relationships add clusters derived from hosts through
 * ClustersOf, and Summarize fills a stats record for each kind. Switch hosts come from the
 * summary's host members, resolved through Associate.
 */
#include "si/entity/kinds.h"
#include "utils/versions.h"

namespace si::entity {

// Only Portgroup entries contribute, each switch appears once, and port groups without a switch
// add nothing.
ReferenceList SwitchesOf(const std::vector<EntityPtr>& networks) {
  ReferenceList out;
  for (const auto& n : networks) {
    if (auto pg = std::dynamic_pointer_cast<Portgroup>(n)) {
      if (auto d = pg->DVS()) out.AddIfMissing(d).Ignore();
    }
  }
  return out;
}

// ---- Network, OpaqueNetwork ------------------------------------------------

ReferenceList Network::Cluster() const { return ClustersOf(Host()); }

Relation Network::Relationships() {
  Relation rel = Object::Relationships();
  // Adds the cluster of each connected host on top of the base relationships.
  for (const auto& c : Cluster()) rel.Associate(c);
  return rel;
}

StatsPtr Network::Summarize() {
  NetworkStats s;
  // ConnectedHosts counts the "host" list; a plain network is always reported as "standard".
  s.ConnectedHosts = static_cast<std::int64_t>(ListOf("host").size());
  s.Type = "standard";
  return MakeStats(std::move(s));
}

StatsPtr OpaqueNetwork::Summarize() {
  OpaqueNetworkStats s;
  s.ConnectedHosts = static_cast<std::int64_t>(ListOf("host").size());
  // Without a summary, UUID and Type keep their defaults.
  if (auto* sum = Summary()) {
    s.UUID = sum->OpaqueNetworkId;
    s.Type = sum->OpaqueNetworkType;
  }
  return MakeStats(std::move(s));
}

// ---- Portgroup -------------------------------------------------------------

const dv::KorvaneDVSPortSetting* Portgroup::DefaultPortConfig() const {
  // Uses the config record's setting only if it holds a KorvaneDVSPortSetting; otherwise it reads
  // the single property path.
  if (auto* c = Config()) {
    if (auto* s = c->DefaultPortConfig.As<dv::KorvaneDVSPortSetting>()) return s;
  }
  return Rec<dv::KorvaneDVSPortSetting>("config.defaultPortConfig");
}

std::string Portgroup::Type() const {
  if (auto* c = Config()) return c->Type;
  if (auto* t = Rec<std::string>("config.type")) return *t;
  return "";
}

bool Portgroup::IsUplink() const {
  if (auto* c = Config()) return c->Uplink;
  if (auto* u = Rec<bool>("config.uplink")) return *u;
  return false;
}

std::optional<std::vector<VLANRange>> Portgroup::VLANs() const {
  const auto* setting = DefaultPortConfig();
  if (setting == nullptr) return std::nullopt;
  std::vector<VLANRange> out;
  // A single id becomes a one-element range (VLAN 100 gives [{100,100}]), a trunk gives one range
  // per entry, and any other VLAN setting gives an empty list rather than none.
  if (auto* id = setting->Vlan.As<dv::VlanIdSetting>()) {
    out.push_back({id->VlanId, id->VlanId});
  } else if (auto* trunk = setting->Vlan.As<dv::TrunkVlanSetting>()) {
    for (const auto& r : trunk->VlanId) out.push_back({r.Start, r.End});
  }
  return out;
}

std::int32_t Portgroup::NumAccessibleVLANs() const {
  auto v = VLANs();
  if (!v) return -1;
  std::int64_t n = 0;
  // The sum is done in 64 bits: {10,20} and {30,30} give 11 + 1 = 12.
  for (const auto& r : *v) n += static_cast<std::int64_t>(r.End) - r.Start + 1;
  return static_cast<std::int32_t>(n);
}

ReferenceList Portgroup::Cluster() const { return ClustersOf(Host()); }

std::shared_ptr<entity::DVS> Portgroup::DVS() const {
  // An empty switch value, a missing record or an Associate miss falls back to the property path;
  // anything that is not a DVS casts to null.
  if (auto* c = Config(); c != nullptr && !c->DistributedVirtualSwitch.Value.empty()) {
    if (auto e = Associate(c->DistributedVirtualSwitch)) return std::dynamic_pointer_cast<entity::DVS>(e);
  }
  return std::dynamic_pointer_cast<entity::DVS>(EntityAt("config.distributedVirtualSwitch"));
}

Relation Portgroup::Relationships() {
  Relation rel = Object::Relationships();
  rel.Associate(DVS());
  for (const auto& c : Cluster()) rel.Associate(c);
  return rel;
}

StatsPtr Portgroup::Summarize() {
  PortgroupStats s;
  s.ConnectedHosts = static_cast<std::int64_t>(ListOf("host").size());
  auto vlans = VLANs();
  if (vlans) s.VLANs = *vlans;
  s.Type = Type();
  s.NumAccessibleVLANs = NumAccessibleVLANs();
  s.IsTrunk = s.NumAccessibleVLANs > 1;
  s.IsUplink = IsUplink();
  // PrimaryVLAN is set only for one range of size one: [{100,100}] gives 100, while [{100,101}]
  // counts 2 and leaves it unset.
  if (vlans && vlans->size() == 1 && s.NumAccessibleVLANs == 1) s.PrimaryVLAN = vlans->front().Start;
  return MakeStats(std::move(s));
}

// ---- DVS -------------------------------------------------------------------

const dv::DistributedVirtualSwitchProductSpec* DVS::ProductInfo() const {
  if (auto* s = Summary()) return &s->ProductInfo;
  return Rec<dv::DistributedVirtualSwitchProductSpec>("summary.productInfo");
}

std::string DVS::UUID() const {
  // The "uuid" property is preferred over the summary's value.
  if (auto* u = Rec<std::string>("uuid")) return *u;
  if (auto* s = Summary()) return s->Uuid;
  return "";
}

ReferenceList DVS::Host() const {
  ReferenceList out;
  // Hosts come only from the summary's members; without a summary the list is empty.
  if (auto* s = Summary()) {
    for (const auto& m : s->HostMember) {
      if (auto e = Associate(m)) out.AddIfMissing(e).Ignore();
    }
  }
  return out;
}

ReferenceList DVS::Cluster() const { return ClustersOf(Host()); }

Relation DVS::Relationships() {
  Relation rel = Object::Relationships();
  for (const auto& p : Portgroup()) rel.Associate(p);
  // The host list is built once and reused for the cluster lookup.
  ReferenceList hosts = Host();
  for (const auto& h : hosts) rel.Associate(h);
  for (const auto& c : ClustersOf(hosts)) rel.Associate(c);
  return rel;
}

StatsPtr DVS::Summarize() {
  DVSStats s;
  if (auto* sum = Summary()) {
    s.NumPorts = sum->NumPorts;
    s.NumHosts = sum->NumHosts;
  }
  if (auto* p = ProductInfo()) {
    s.BuildNumber = p->Build;
    s.Vendor = p->Vendor;
    s.Version = p->Version;
  }
  s.UUID = UUID();
  // Both version fields keep their defaults when Version is empty or does not parse.
  if (auto m = utils::ParseVersionMajor(s.Version)) s.VersionMajor = static_cast<std::int32_t>(*m);
  if (auto m = utils::ParseVersionMajorMinor(s.Version)) s.VersionMajorMinor = *m;
  return MakeStats(std::move(s));
}

}  // namespace si::entity
