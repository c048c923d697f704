// Reads of the kinds, their statistics and the orderings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "fixture.h"

namespace sitest {
namespace {

// Builds a connected adapter on network "net"; every address gets prefix length 24 and state
// "preferred", and an unparsable address is passed on as given.
dv::GuestNicInfo Nic(int device, std::vector<std::string> addrs, std::string mac = "00:50:56:00:00:01") {
  dv::GuestNicInfo n;
  n.DeviceConfigId = device;
  n.MacAddress = std::move(mac);
  n.Connected = true;
  n.Network = "net";
  dv::NetIpConfigInfo cfg;
  for (auto& a : addrs) cfg.IpAddress.push_back({a, 24, "preferred"});
  n.IpConfig = cfg;
  return n;
}

TEST(VM, GuestAddresses) {
  Inv t;
  auto vm = t.As<entity::VM>(
      "vm-1", {Assign("guest.net", dv::AnyValue::Of("ArrayOfGuestNicInfo",
                                                    std::vector<dv::GuestNicInfo>{
                                                        Nic(4001, {"10.0.0.2"}),
                                                        Nic(-1, {"192.168.1.1"}),
                                                        Nic(4000, {"bogus", "::1", "10.0.0.1", "fe80::1", "10.0.0.9"}),
                                                    }))});
  // Adapters come back ordered by device id with -1 after the non-negative ids: 4000, 4001, then
  // -1.
  auto ips = vm->GuestIPInfoEx();
  ASSERT_EQ(ips.size(), 3u);
  EXPECT_EQ(ips[0].Device, 4000);
  EXPECT_EQ(ips[1].Device, 4001);
  EXPECT_EQ(ips[2].Device, -1);
  ASSERT_TRUE(ips[0].IPv4 && ips[0].IPv6);
  EXPECT_EQ(ips[0].IPv4->Primary, "10.0.0.1");  // "bogus" never becomes primary
  EXPECT_THAT(ips[0].IPv4->Secondary, testing::ElementsAre("10.0.0.9"));
  EXPECT_EQ(ips[0].IPv6->Primary, "::1");       // short IPv6 is IPv6
  EXPECT_THAT(ips[0].IPv6->Secondary, testing::ElementsAre("fe80::1"));
  // PrimaryIP is the IPv4 primary of the first adapter in that order.
  EXPECT_EQ(vm->PrimaryIP(), "10.0.0.1");
  auto legacy = vm->GuestIPInfo();
  ASSERT_TRUE(legacy.has_value());
  EXPECT_EQ((*legacy)["::1"]["version"], 6);
  EXPECT_EQ((*legacy)["10.0.0.1"]["order"], 2);
  // The address on device -1 is marked not routable.
  EXPECT_EQ((*legacy)["192.168.1.1"]["routable"], false);
}

TEST(VM, OnlyIPv6MeansNoPrimaryIP) {
  Inv t;
  auto vm = t.As<entity::VM>("vm-1", {Assign("guest.net", dv::AnyValue::Of("ArrayOfGuestNicInfo",
                                                                           std::vector<dv::GuestNicInfo>{Nic(4000, {"2001:db8::5"})}))});
  ASSERT_EQ(vm->GuestIPInfoEx().size(), 1u);
  // The only address is IPv6, so the adapter has no IPv4 part and PrimaryIP is empty.
  EXPECT_FALSE(vm->GuestIPInfoEx()[0].IPv4.has_value());
  EXPECT_EQ(vm->PrimaryIP(), "");
  // An entity without "guest.net" yields an empty optional, not an empty map.
  EXPECT_FALSE(t.As<entity::VM>("vm-2")->GuestIPInfo().has_value());
}

// The device order is a total order whatever the ids, so sorting is defined.
TEST(VM, GuestAdapterOrderIsTotal) {
  Inv t;
  std::vector<dv::GuestNicInfo> nics;
  for (int id : {5, 0, -1, -7, 3, 0}) nics.push_back(Nic(id, {"10.0.0.1"}));
  auto vm = t.As<entity::VM>("vm-1", {Assign("guest.net", dv::AnyValue::Of("ArrayOfGuestNicInfo", nics))});
  std::vector<int> ids;
  for (const auto& g : vm->GuestIPInfoEx()) ids.push_back(g.Device);
  // Non-negative ids ascend first, then negative ones ascending; the two 0 ids are both kept.
  EXPECT_THAT(ids, testing::ElementsAre(0, 0, 3, 5, -7, -1));
}

TEST(VM, ReadsFromSummaryAndSinglePaths) {
  Inv t;
  dv::VirtualMachineSummary s;
  s.Runtime.Host = {"HostSystem", "host-4"};
  s.Runtime.PowerState = "poweredOff";
  s.Config.Uuid = "summary-bios-1";
  s.Config.InstanceUuid = "summary-instance-1";
  auto vm = t.As<entity::VM>("vm-1", {Assign("summary", Rec(s))});
  // Power state and host both come from the runtime part of the summary record.
  EXPECT_EQ(vm->PowerState(), "poweredOff");
  ASSERT_NE(vm->Host(), nullptr);
  EXPECT_EQ(vm->Host()->Reference().Value, "host-4");
  // The identifiers come from "config.uuid"/"config.instanceUuid", else from the
  // "config" record; the summary's configuration is not a source.
  EXPECT_EQ(vm->UUID(), "");
  EXPECT_EQ(vm->InstanceUUID(), "");
  dv::VirtualMachineConfigInfo config;
  config.Uuid = "bios-1";
  config.InstanceUuid = "instance-1";
  // A later "modify" update with a "config" record is enough to fill both identifiers.
  vm->HandleUpdates({Assign("config", Rec(config))}, "modify");
  EXPECT_EQ(vm->UUID(), "bios-1");
  EXPECT_EQ(vm->InstanceUUID(), "instance-1");
  // What discovery fetches: single property paths only.
  auto vm2 = t.As<entity::VM>("vm-2", {Assign("runtime.host", Ref("host-5")), Assign("runtime.powerState", Str("poweredOn")),
                                       Assign("config.uuid", Str("bios-2"))});
  ASSERT_NE(vm2->Host(), nullptr);
  EXPECT_EQ(vm2->Host()->Reference().Value, "host-5");
  EXPECT_EQ(vm2->PowerState(), "poweredOn");
  EXPECT_EQ(vm2->UUID(), "bios-2");
  // A value of another record type is not accepted.
  auto vm3 = t.As<entity::VM>("vm-3", {Assign("summary", Rec(dv::HostListSummary{}))});
  // The HostListSummary is dropped instead of stored, so Summary() is null and the power state
  // stays empty.
  EXPECT_EQ(vm3->Summary(), nullptr);
  EXPECT_EQ(vm3->PowerState(), "");
}

TEST(Portgroup, VLANs) {
  Inv t;
  auto pg = [&](const char* value, dv::AnyValue vlan) {
    dv::DVPortgroupConfigInfo c;
    dv::KorvaneDVSPortSetting s;
    s.Vlan = std::move(vlan);
    c.DefaultPortConfig = dv::AnyValue::Of("KorvaneDVSPortSetting", s);
    return t.As<entity::Portgroup>(value, {Assign("config", Rec(c))});
  };
  auto none = t.As<entity::Portgroup>("dvportgroup-1");
  // Without a config record the count is -1, telling apart "no VLAN setting" from the 0 of a
  // private VLAN.
  EXPECT_EQ(none->NumAccessibleVLANs(), -1);
  EXPECT_FALSE(none->IsTrunk());
  auto trunk = pg("dvportgroup-2", dv::AnyValue::Of("TrunkVlanSetting", dv::TrunkVlanSetting{{{0, 4094}}}));
  // Trunk ranges are inclusive: 4094 - 0 + 1 = 4095.
  EXPECT_EQ(trunk->NumAccessibleVLANs(), 4095);
  EXPECT_TRUE(trunk->IsTrunk());
  auto access = pg("dvportgroup-3", dv::AnyValue::Of("VlanIdSetting", dv::VlanIdSetting{42}));
  const entity::StatsPtr summary = access->Summarize();
  auto stats = entity::StatsAs<entity::PortgroupStats>(summary);
  ASSERT_NE(stats, nullptr);
  // An access VLAN id shows up as the primary VLAN in the statistics.
  EXPECT_EQ(stats->PrimaryVLAN, 42);
  EXPECT_FALSE(stats->IsTrunk);
  auto pvlan = pg("dvportgroup-4", dv::AnyValue::Of("PvlanSetting", dv::PvlanSetting{7}));
  EXPECT_EQ(pvlan->NumAccessibleVLANs(), 0);
  ASSERT_TRUE(pvlan->VLANs().has_value());
  // A private VLAN gives a present but empty list and a count of 0.
  EXPECT_TRUE(pvlan->VLANs()->empty());
  // From the single path the default collector fetches.
  dv::KorvaneDVSPortSetting s;
  s.Vlan = dv::AnyValue::Of("TrunkVlanSetting", dv::TrunkVlanSetting{{{10, 19}, {30, 30}}});
  auto path = t.As<entity::Portgroup>("dvportgroup-5", {Assign("config.defaultPortConfig", Rec(s))});
  // Inclusive ranges 10..19 and 30..30 count 10 + 1 = 11.
  EXPECT_EQ(path->NumAccessibleVLANs(), 11);
}

TEST(Host, FiguresAndSystemInfo) {
  Inv t;
  dv::HostListSummary s;
  s.Hardware.NumCpuPkgs = 2;
  s.Hardware.NumCpuCores = 16;
  s.Hardware.CpuMhz = 2500;
  s.Hardware.MemorySize = std::int64_t{64} << 30;
  s.Hardware.Vendor = "  Acme ";
  s.Hardware.Uuid = "hw-1";
  s.Config.Product.Version = "7.0.3";
  s.Config.Product.Build = "123";
  auto h = t.As<entity::Host>("host-1", {Assign("summary", Rec(s))});
  EXPECT_EQ(h->CPUPackages(), 2);
  EXPECT_DOUBLE_EQ(h->CPUSpeedMHz(), 2500);
  // Capacity is cores times speed, 16 × 2500 = 40000; packages times speed would give 5000.
  EXPECT_DOUBLE_EQ(h->CPUCapacityMHz(), 40000);
  // 64 << 30 bytes is 64 GiB, and 65536 MB in the statistics.
  EXPECT_DOUBLE_EQ(h->MemorySizeGB(), 64);
  // Surrounding spaces are trimmed from the vendor string.
  EXPECT_EQ(h->SystemInfo()["systemVendor"], "Acme");
  const entity::StatsPtr summary = h->Summarize();
  auto stats = entity::StatsAs<entity::HostStats>(summary);
  ASSERT_NE(stats, nullptr);
  EXPECT_EQ(stats->CPUPackages, 2);
  EXPECT_EQ(stats->MemCapacityMB, 65536);
  // "7.0.3" gives major 7 and major.minor 7.0; the patch level is not part of either.
  EXPECT_EQ(stats->VersionMajor, 7);
  EXPECT_DOUBLE_EQ(stats->VersionMajorMinor, 7.0);
  // Single paths only: packages come from the path.
  auto h2 = t.As<entity::Host>("host-2", {Assign("summary.hardware.numCpuPkgs", dv::AnyValue::Of("xsd:short", std::int16_t{4}))});
  EXPECT_EQ(h2->CPUPackages(), 4);
}

TEST(Cluster, AverageSpeedWithoutCoresIsZero) {
  Inv t;
  t.Add("host-1");
  auto c = t.As<entity::Cluster>("domain-c1", {Assign("host", Refs({"host-1"}))});
  // The host has no summary and so no cores: the average speed is 0 instead of a division by zero.
  EXPECT_EQ(c->AverageCPUSpeed(), 0);
  const entity::StatsPtr summary = c->Summarize();
  auto stats = entity::StatsAs<entity::ClusterStats>(summary);
  ASSERT_NE(stats, nullptr);
  EXPECT_EQ(stats->CPUAverageMHz, 0);
}

TEST(Datastore, VersionRules) {
  struct Case {
    std::string type, security;
    std::vector<std::string> hosts;
    std::string version;
    int major;
    // Cases: plain NFS is 3.0; two remote hosts or a Kerberos integrity security type make it 4.1;
    // NFS41 with SEC_KRB5, or STRAFS without an info record, leave the version empty and major 0.
    bool volume = true;  // false: no "info" record, as discovery fetches
  } cases[] = {
      {"NFS", "AUTH_SYS", {"a"}, "3.0", 3},
      {"NFS", "AUTH_SYS", {"a", "b"}, "4.1", 4},
      {"NFS", "SEC_KRB5I", {"a"}, "4.1", 4},
      {"NFS41", "SEC_KRB5", {"a"}, "", 0},
      {"NFS", "", {}, "3.0", 3, false},
      {"STRAFS", "", {}, "", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + c.security + (c.volume ? "" : " without volume"));
    Inv t;
    dv::DatastoreSummary s;
    s.Type = c.type;
    dv::NasDatastoreInfo nas;
    nas.Nas.SecurityType = c.security;
    nas.Nas.RemoteHostNames = c.hosts;
    nas.Nas.RemoteHost = "filer";
    std::vector<entity::PropertyChange> props = {Assign("summary", Rec(s))};
    if (c.volume) props.push_back(Assign("info", Rec(nas)));
    auto ds = t.As<entity::Datastore>("datastore-1", props);
    const entity::StatsPtr summary = ds->Summarize();
    auto stats = entity::StatsAs<entity::DatastoreStats>(summary);
    ASSERT_NE(stats, nullptr);
    EXPECT_EQ(stats->Version, c.version);
    EXPECT_EQ(stats->VersionMajor, c.major);
    // major.minor is the version string read as a number, and 0 when major is 0.
    EXPECT_DOUBLE_EQ(stats->VersionMajorMinor, c.major == 0 ? 0 : std::stod(c.version));
    // The remote host comes only from the info record.
    EXPECT_EQ(stats->RemoteHost, c.volume ? "filer" : "");
  }
  Inv t;
  dv::DatastoreSummary s;
  s.Type = "STRAFS";
  // 100 << 30 bytes becomes CapacityGB 100.
  s.Capacity = std::int64_t{100} << 30;
  dv::StrafsDatastoreInfo info;
  info.Strafs.Version = "6.82";
  info.Strafs.MajorVersion = 6;
  info.Strafs.Ssd = true;
  auto ds = t.As<entity::Datastore>("datastore-2", {Assign("summary", Rec(s)), Assign("info", Rec(info))});
  const entity::StatsPtr summary = ds->Summarize();
  auto stats = entity::StatsAs<entity::DatastoreStats>(summary);
  EXPECT_EQ(stats->VersionMajor, 6);
  EXPECT_DOUBLE_EQ(stats->VersionMajorMinor, 6.82);
  // The STRAFS info record supplies the version, the major version and the SSD flag.
  EXPECT_TRUE(stats->IsSSD);
  EXPECT_EQ(stats->CapacityGB, 100);
}

TEST(Datastore, MountedHostsAndOrdering) {
  Inv t;
  auto mount = [](const char* host, const char* mode, bool mounted) {
    dv::DatastoreHostMount m;
    m.Key = entity::guessTypeName(host);
    m.MountInfo.AccessMode = mode;
    m.MountInfo.Mounted = mounted;
    return m;
  };
  auto ds = [&](const char* v, std::int64_t free, std::int64_t cap, std::vector<dv::DatastoreHostMount> mounts) {
    dv::DatastoreSummary s;
    s.FreeSpace = free;
    s.Capacity = cap;
    return t.As<entity::Datastore>(v, {Assign("summary", Rec(s)),
                                       Assign("host", dv::AnyValue::Of("ArrayOfDatastoreHostMount", mounts))});
  };
  auto a = ds("datastore-1", 10, 100, {mount("host-1", "readWrite", true), mount("host-2", "readOnly", true)});
  auto b = ds("datastore-2", 10, 200, {mount("host-1", "readWrite", true), mount("host-3", "readWrite", true)});
  auto c = ds("datastore-3", 50, 50, {mount("host-4", "readWrite", false)});
  // By default only mounted, read-write hosts count, so the read-only host-2 is left out; passing
  // {false} counts it too.
  EXPECT_EQ(a->Host().Len(), 1u);
  EXPECT_EQ(a->Host({false}).Len(), 2u);
  // The only mount of datastore-3 is not mounted, so it has no host.
  EXPECT_EQ(c->Host().Len(), 0u);
  entity::ReferenceList l({a, c, b});
  // datastore-1 and datastore-2 have the same free space; datastore-3 has the most free space yet
  // comes last, so the number of sharing writers weighs more than free space.
  l.ReverseSort({entity::DatastoreLessAvailable});
  std::vector<std::string> order;
  for (const auto& r : l) order.push_back(r->Reference().Value);
  // Shared by two writers first (modifier -2), then one, then none.
  EXPECT_THAT(order, testing::ElementsAre("datastore-2", "datastore-1", "datastore-3"));
}

// Builds a pool whose config record sets the CPU and memory limits, the CPU reservation, its
// expandable flag and the CPU share level.
std::shared_ptr<entity::ResourcePool> Pool(Inv& t, const std::string& v, std::int64_t cpuLimit, std::int64_t memLimit,
                                           std::int64_t cpuRes, bool cpuExp, std::string level = "normal") {
  dv::ResourceConfigSpec c;
  c.CpuAllocation.Limit = cpuLimit;
  c.MemoryAllocation.Limit = memLimit;
  c.CpuAllocation.Reservation = cpuRes;
  c.CpuAllocation.ExpandableReservation = cpuExp;
  c.CpuAllocation.Shares.Level = level;
  return t.As<entity::ResourcePool>(v, {Assign("config", Rec(c))});
}

// Over every pair and triple of the eight pools, checks irreflexivity, asymmetry, transitivity and
// transitive equivalence, the conditions std::sort needs from a comparator.
TEST(ResourcePool, OrderingIsAStrictWeakOrder) {
  Inv t;
  std::vector<entity::EntityPtr> pools = {
      Pool(t, "resgroup-1", 100, 900, 0, false),  // lower CPU limit, higher memory limit than -2
      Pool(t, "resgroup-2", 200, 100, 0, false),
      Pool(t, "resgroup-3", -1, -1, 0, false),
      Pool(t, "resgroup-4", -1, -1, 500, false),
      Pool(t, "resgroup-5", -1, -1, 500, true),
      Pool(t, "resgroup-6", -1, -1, 500, true, "high"),
      Pool(t, "resgroup-7", -5, 10, 0, false),
      Pool(t, "resgroup-8", 100, 900, 0, false),
  };
  auto less = entity::LessFuncResourcePoolByConfiguredCPU;
  for (const auto& a : pools) {
    EXPECT_FALSE(less(a, a));
    for (const auto& b : pools) {
      EXPECT_FALSE(less(a, b) && less(b, a)) << a->Reference().Value << " " << b->Reference().Value;
      for (const auto& c : pools) {
        if (less(a, b) && less(b, c)) EXPECT_TRUE(less(a, c));
        const bool eqAB = !less(a, b) && !less(b, a), eqBC = !less(b, c) && !less(c, b);
        if (eqAB && eqBC) EXPECT_TRUE(!less(a, c) && !less(c, a));
      }
    }
  }
  EXPECT_TRUE(less(pools[0], pools[1]));  // the CPU limit decides before the memory limit
  EXPECT_FALSE(less(pools[1], pools[0]));
  EXPECT_TRUE(less(pools[3], pools[4]));  // equal reservation: the expandable one is more
  EXPECT_TRUE(less(pools[4], pools[5]));  // then shares
  // resgroup-1 and resgroup-8 have the same configuration, so neither is less.
  EXPECT_FALSE(less(pools[0], pools[7]));
  // A null entity is never less than a pool.
  EXPECT_FALSE(less(nullptr, pools[0]));
}

TEST(ResourcePool, RootAndStats) {
  Inv t;
  auto root = t.As<entity::ResourcePool>("resgroup-1", {Assign("parent", Ref("domain-c1")), Assign("owner", Ref("domain-c1"))});
  auto child = t.As<entity::ResourcePool>("resgroup-2", {Assign("parent", Ref("resgroup-1")), Assign("owner", Ref("domain-c1"))});
  // The pool whose parent is the cluster is the root; the child's parent is the root pool.
  EXPECT_TRUE(root->IsRoot());
  EXPECT_FALSE(child->IsRoot());
  // The child's cluster is resolved from its "owner" reference.
  ASSERT_NE(child->Cluster(), nullptr);
  EXPECT_EQ(child->Cluster()->Reference().Value, "domain-c1");
}

TEST(DVS, PortSettings) {
  struct Case {
    entity::VLANSpec vlan;
    std::string type;
    std::vector<std::pair<int, int>> ranges;
  } cases[] = {
      {std::monostate{}, "VlanIdSetting", {{0, 0}}},
      {std::int32_t{12}, "VlanIdSetting", {{12, 12}}},
      {dv::NumericRange{100, 199}, "TrunkVlanSetting", {{100, 199}}},
      {std::vector<std::int64_t>{5, 7}, "TrunkVlanSetting", {{5, 5}, {7, 7}}},
      {std::vector<dv::NumericRange>{{1, 2}, {9, 9}}, "TrunkVlanSetting", {{1, 2}, {9, 9}}},
  };
  for (const auto& c : cases) {
    auto s = entity::createDVSPortSetting(c.vlan);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->Vlan.TypeName(), c.type);
    std::vector<std::pair<int, int>> got;
    // Both kinds are turned into inclusive (start, end) pairs so that one expected list fits every
    // case.
    if (auto* id = s->Vlan.As<dv::VlanIdSetting>()) got.push_back({id->VlanId, id->VlanId});
    if (auto* tr = s->Vlan.As<dv::TrunkVlanSetting>())
      for (auto r : tr->VlanId) got.push_back({r.Start, r.End});
    EXPECT_EQ(got, c.ranges);
  }
}

TEST(DVS, CreatePortgroupFindsExistingByReference) {
  Inv t;
  t.Add("dvportgroup-7", {Assign("name", Str("Mgmt"))});
  auto dvs = t.As<entity::DVS>("dvs-1", {Assign("portgroup", Refs({"dvportgroup-7"}))});
  std::vector<bool> created;
  // The name "DVPortGroup-7" matches the existing portgroup's reference value although its name is
  // "Mgmt" and the case differs; the callback gets false because nothing was created.
  auto pg = dvs->CreatePortgroup(base::Context::Background(), "DVPortGroup-7", "", {},
                                 {[&](const auto&, bool c) { created.push_back(c); }});
  ASSERT_TRUE(pg.has_value()) << pg.error().message();
  EXPECT_EQ((*pg)->Reference().Value, "dvportgroup-7");
  EXPECT_THAT(created, testing::ElementsAre(false));
  // A second portgroup whose name equals the first one's reference value makes the lookup
  // ambiguous.
  t.Add("dvportgroup-8", {Assign("name", Str("dvportgroup-7"))});
  dvs->HandleUpdates({Assign("portgroup", Refs({"dvportgroup-7", "dvportgroup-8"}))}, "modify");
  auto two = dvs->CreatePortgroup(base::Context::Background(), "dvportgroup-7", "", {});
  ASSERT_FALSE(two.has_value());
  EXPECT_EQ(two.error().message(), "found 2 Portgroups matching name or MoRef 'dvportgroup-7'; refusing to create");
  // A blank name is refused before any lookup.
  EXPECT_EQ(dvs->CreatePortgroup(base::Context::Background(), "  ", "", {}).error().message(),
            "expected name as a non-nil string");
  // No manager client: creation fails before anything is sent.
  auto none = dvs->CreatePortgroup(base::Context::Background(), "new", "", {});
  ASSERT_FALSE(none.has_value());
  EXPECT_THAT(none.error().message(), testing::HasSubstr("is not currently associated with a *entity.ServiceInstance"));
}

}  // namespace
}  // namespace sitest
