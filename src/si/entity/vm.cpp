/*
 * Answers questions about one virtual machine from the property records cached on the entity. Most
 * getters try a record fetched under a single path, or the full record, and fall back to the
 * summary record. Host, Cluster and VApp turn references into related entities. GuestIPInfoEx
 * turns the guest NIC records into address groups sorted by device id, and PrimaryIP and Summarize
 * build on it. Relationships and Summarize collect these answers into the relation set and the
 * stats record.
 */
#include <arpa/inet.h>

#include <algorithm>
#include <array>

#include "si/entity/kinds.h"

namespace si::entity {

namespace {

// Parsed address in its usual text form; none when it does not parse.
std::optional<std::string> NormalizeIP(const std::string& text, bool v6) {
  // Sixteen bytes hold either an IPv6 address or the four bytes of an IPv4 one, and
  // INET6_ADDRSTRLEN fits the text of either family.
  std::array<unsigned char, 16> buf{};
  char out[INET6_ADDRSTRLEN] = {};
  const int family = v6 ? AF_INET6 : AF_INET;
  // inet_pton returns 1 only on success, so both 0 and -1 give none. The round trip yields the
  // standard text form, so "2001:0DB8::0001" comes back as "2001:db8::1".
  if (inet_pton(family, text.c_str(), buf.data()) != 1) return std::nullopt;
  if (inet_ntop(family, buf.data(), out, sizeof(out)) == nullptr) return std::nullopt;
  return std::string(out);
}

// Any colon marks IPv6, so a malformed text that contains one is parsed as IPv6 and then dropped.
bool IsV6(std::string_view addr) { return addr.find(':') != std::string_view::npos; }

}  // namespace

ReferenceList VM::Datastore() const { return ReferenceList(Host::ToRefs(ListOf("datastore"))); }
ReferenceList VM::Network() const { return ReferenceList(Host::ToRefs(ListOf("network"))); }

// A separately fetched "runtime" record wins over the summary's copy; null when neither was
// fetched.
const dv::VirtualMachineRuntimeInfo* VM::Runtime() const {
  if (auto* r = Rec<dv::VirtualMachineRuntimeInfo>("runtime")) return r;
  if (auto* s = Summary()) return &s->Runtime;
  return nullptr;
}

std::shared_ptr<entity::Host> VM::Host() const {
  // Tries the runtime record, then the summary's runtime, skipping any with an empty host
  // reference. The first one that Associate resolves is returned, so an entity that is not a Host
  // yields null without trying the next source.
  for (const auto* rt : {Rec<dv::VirtualMachineRuntimeInfo>("runtime"), Summary() ? &Summary()->Runtime : nullptr}) {
    if (rt == nullptr || rt->Host.Value.empty()) continue;
    if (auto e = Associate(rt->Host)) return std::dynamic_pointer_cast<entity::Host>(e);
  }
  return std::dynamic_pointer_cast<entity::Host>(EntityAt("runtime.host"));
}

EntityPtr VM::ResourcePool() const { return EntityAt("resourcePool"); }

// The resource pool's owner wins when it exists; an owner that is not a Cluster casts to null and
// ends the search. Without a pool, the host's cluster is used.
std::shared_ptr<entity::Cluster> VM::Cluster() const {
  if (auto pool = std::dynamic_pointer_cast<entity::ResourcePool>(ResourcePool())) {
    if (auto owner = pool->Owner()) return std::dynamic_pointer_cast<entity::Cluster>(owner);
  }
  auto h = Host();
  return h ? h->Cluster() : nullptr;
}

std::shared_ptr<entity::VApp> VM::VApp() const { return std::dynamic_pointer_cast<entity::VApp>(EntityAt("parentVApp")); }

const dv::VirtualMachineQuickStats* VM::QuickStats() const {
  if (auto* q = Rec<dv::VirtualMachineQuickStats>("summary.quickStats")) return q;
  if (auto* s = Summary()) return &s->QuickStats;
  return nullptr;
}

// Order: the runtime record, then the summary, then the single "runtime.powerState" path; an empty
// string when none was fetched.
std::string VM::PowerState() const {
  if (auto* r = Rec<dv::VirtualMachineRuntimeInfo>("runtime")) return r->PowerState;
  if (auto* s = Summary()) return s->Runtime.PowerState;
  if (auto* p = Rec<std::string>("runtime.powerState")) return *p;
  return "";
}

const dv::ResourceAllocationInfo* VM::CPUAllocation() const {
  // The full resource configuration wins over the single allocation path.
  if (auto* c = ResourceConfig()) return &c->CpuAllocation;
  return Rec<dv::ResourceAllocationInfo>("resourceConfig.cpuAllocation");
}

const dv::ResourceAllocationInfo* VM::MemoryAllocation() const {
  if (auto* c = ResourceConfig()) return &c->MemoryAllocation;
  return Rec<dv::ResourceAllocationInfo>("resourceConfig.memoryAllocation");
}

bool VM::IsTemplate() const {
  // Only the summary's configuration is read, so a VM fetched without its summary reports false.
  auto* s = Summary();
  return s != nullptr && s->Config.Template;
}

bool VM::IsPseudoTemplate() const {
  auto* b = Rec<bool>("pseudoTemplate");
  return b != nullptr && *b;
}

// The single paths first, then the "config" record itself (not the summary's
// configuration: the default selection fetches neither, and then both are empty).
std::string VM::UUID() const {
  if (auto* u = Rec<std::string>("config.uuid")) return *u;
  if (auto* c = Rec<dv::VirtualMachineConfigInfo>("config")) return c->Uuid;
  return "";
}

std::string VM::InstanceUUID() const {
  if (auto* u = Rec<std::string>("config.instanceUuid")) return *u;
  if (auto* c = Rec<dv::VirtualMachineConfigInfo>("config")) return c->InstanceUuid;
  return "";
}

// One entry per NIC that has an IP configuration. Such a NIC still appears, with neither family
// set, when none of its addresses parse.
std::vector<GuestIP> VM::GuestIPInfoEx() const {
  std::vector<GuestIP> out;
  const auto* nics = Rec<std::vector<dv::GuestNicInfo>>("guest.net");
  if (nics == nullptr) return out;
  for (const auto& nic : *nics) {
    if (!nic.IpConfig) continue;
    GuestIP g;
    g.MAC = nic.MacAddress;
    g.Connected = nic.Connected;
    g.Device = nic.DeviceConfigId;
    IPInfo v4, v6;
    for (const auto& a : nic.IpConfig->IpAddress) {
      const bool six = IsV6(a.IpAddress);
      // An address that does not parse is left out, so it can never be primary.
      auto text = NormalizeIP(a.IpAddress, six);
      if (!text) continue;
      IPInfo& fam = six ? v6 : v4;
      if (fam.Primary.empty()) fam.Primary = *text;
      else fam.Secondary.push_back(*text);
    }
    if (!v4.Primary.empty()) g.IPv4 = v4;
    if (!v6.Primary.empty()) g.IPv6 = v6;
    out.push_back(std::move(g));
  }
  // Non-negative device ids first, each group ascending: a total order.
  std::stable_sort(out.begin(), out.end(), [](const GuestIP& a, const GuestIP& b) {
    // Example: device ids -1, 4000, 0 sort to 0, 4000, -1. The stable sort keeps NICs with equal
    // ids in record order.
    const bool na = a.Device < 0, nb = b.Device < 0;
    if (na != nb) return nb;
    return a.Device < b.Device;
  });
  return out;
}

std::string VM::PrimaryIP() const {
  auto ips = GuestIPInfoEx();
  // Only the first NIC after sorting counts: when it has no IPv4, the result is empty even if a
  // later NIC has one.
  if (ips.empty() || !ips.front().IPv4) return "";
  return ips.front().IPv4->Primary;
}

// Keys are the raw address texts, not normalized, so an address repeated on two NICs keeps only
// the later NIC's entry. Returns none without "guest.net" and an empty object when no NIC has
// addresses.
std::optional<nlohmann::json> VM::GuestIPInfo() const {
  const auto* nics = Rec<std::vector<dv::GuestNicInfo>>("guest.net");
  if (nics == nullptr) return std::nullopt;
  nlohmann::json out = nlohmann::json::object();
  for (const auto& nic : *nics) {
    if (!nic.IpConfig) continue;
    int order = 0;
    for (const auto& a : nic.IpConfig->IpAddress) {
      // "order" restarts at 0 for each NIC. "routable" needs a device id of at least 1 and a
      // non-empty network name.
      out[a.IpAddress] = {{"hwaddr", nic.MacAddress},
                          {"network", nic.Network},
                          {"connected", nic.Connected},
                          {"device", nic.DeviceConfigId},
                          {"routable", nic.DeviceConfigId >= 1 && !nic.Network.empty()},
                          {"prefixLength", a.PrefixLength},
                          {"version", IsV6(a.IpAddress) ? 6 : 4},
                          {"order", order++}};
    }
  }
  return out;
}

Relation VM::Relationships() {
  Relation rel = Object::Relationships();
  rel.Associate(Host());
  rel.Associate(Cluster());
  rel.Associate(EntityAt("parentVApp"));
  rel.Associate(EntityAt("resourcePool"));
  for (const auto& d : Datastore()) rel.Associate(d);
  for (const auto& n : Network()) {
    rel.Associate(n);
    // A network that is a portgroup also brings in its distributed switch.
    if (auto pg = std::dynamic_pointer_cast<entity::Portgroup>(n)) rel.Associate(pg->DVS());
  }
  return rel;
}

StatsPtr VM::Summarize() {
  // Each group of fields keeps its default when its record was not fetched.
  VMStats s;
  s.UUID = UUID();
  s.InstanceUUID = InstanceUUID();
  if (auto* c = CPUAllocation()) {
    s.CPULimitMHz = c->Limit;
    s.CPUReservationMHz = c->Reservation;
    s.IsCPUExpandable = c->ExpandableReservation;
    s.CPUShares = c->Shares.Shares;
    s.CPUSharesLevel = c->Shares.Level;
  }
  if (auto* m = MemoryAllocation()) {
    s.MemLimitMB = m->Limit;
    s.MemReservationMB = m->Reservation;
    s.IsMemExpandable = m->ExpandableReservation;
    s.MemShares = m->Shares.Shares;
    s.MemSharesLevel = m->Shares.Level;
  }
  if (auto* q = QuickStats()) {
    s.CPUUsedMHz = q->OverallCpuUsage;
    s.CPUDemandMHz = q->OverallCpuDemand;
    s.MemGuestUsedMB = q->GuestMemoryUsage;
    s.MemHostUsedMB = q->HostMemoryUsage;
    s.MemPrivateMB = q->PrivateMemory;
    s.MemSharedMB = q->SharedMemory;
    s.MemSwappedMB = q->SwappedMemory;
  }
  s.GuestIP = GuestIPInfoEx();
  s.PowerState = PowerState();
  return MakeStats(std::move(s));
}

}  // namespace si::entity
