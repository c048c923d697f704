// NewOverview and its JSON on a 100 000-entity inventory built in memory (the
// shape the simulator generates: clusters of hosts, pools, vApps, datastores,
// port groups on switches, and VMs for the rest). Prints the time of each step
// and the size of both JSON forms.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "si/entity/kinds.h"
#include "si/entity/summary.h"

namespace {

namespace dv = sdk::dravon;
namespace entity = si::entity;

using Clock = std::chrono::steady_clock;

// Wraps the reference that guessTypeName makes from an id as a ManagedObjectReference property
// value.
dv::AnyValue Ref(const std::string& v) { return dv::AnyValue::Of("ManagedObjectReference", entity::guessTypeName(v)); }
// Like Ref, but for a list of ids, typed as ArrayOfManagedObjectReference.
dv::AnyValue Refs(const std::vector<std::string>& vs) {
  std::vector<dv::ManagedObjectReference> out;
  for (const auto& v : vs) out.push_back(entity::guessTypeName(v));
  return dv::AnyValue::Of("ArrayOfManagedObjectReference", out);
}
// A property change with the operation "assign", setting property n to v.
entity::PropertyChange Assign(std::string n, dv::AnyValue v) { return {std::move(n), "assign", entity::Value(std::move(v))}; }

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  // Target object count, taken from argv[1] with a default of 100000. A non-numeric value gives 0,
  // and then no VMs are added.
  const int total = argc > 1 ? std::atoi(argv[1]) : 100000;
  auto si = *entity::ServiceInstance::NewServiceInstance("mgr", "5c1a7e2d-0b7e-4a7e-9c39-2f0e1d3b4a51", nullptr, nullptr);
  auto inv = si->OwnedInventory();
  // Every object also gets a "name" of "obj <id>". It is registered under the reference guessed
  // from its id, and its changes are applied as an "enter" update.
  auto add = [&](const std::string& v, std::vector<entity::PropertyChange> c) {
    c.push_back(Assign("name", dv::AnyValue::Of("xsd:string", "obj " + v)));
    (*inv->Register(entity::guessTypeName(v)))->HandleUpdates(c, "enter");
  };
  const auto t0 = Clock::now();
  // The datacenter's parent is group-d1, which is only referenced and never added. The four
  // folders below sit under the datacenter.
  add("datacenter-1", {Assign("parent", Ref("group-d1"))});
  for (auto f : {"group-h2", "group-v3", "group-n4", "group-s5"}) add(f, {Assign("parent", Ref("datacenter-1"))});
  // This gives 20 × 25 = 500 hosts and 20 × (1 + 20) = 420 resource pools.
  const int clusters = 20, hostsPer = 25, datastores = 100, portgroups = 200, vapps = 100;
  std::vector<std::string> dsNames, pgNames;
  for (int d = 0; d < datastores; ++d) dsNames.push_back("datastore-" + std::to_string(100 + d));
  for (int p = 0; p < portgroups; ++p) pgNames.push_back("dvportgroup-" + std::to_string(300 + p));
  // Running counters: hosts are host-1000 to host-1499, and pools take resgroup ids from 2000
  // upward.
  int host = 1000, pool = 2000;
  std::vector<std::string> pools;
  for (int c = 0; c < clusters; ++c) {
    const std::string cl = "domain-c" + std::to_string(10 + c);
    std::vector<std::string> hosts;
    for (int h = 0; h < hostsPer; ++h) {
      const std::string hs = "host-" + std::to_string(host++);
      hosts.push_back(hs);
      dv::HostListSummary s;
      s.Hardware.NumCpuCores = 32;
      s.Hardware.NumCpuPkgs = 2;
      s.Hardware.CpuMhz = 2600;
      s.Hardware.MemorySize = std::int64_t{512} << 30;
      s.Config.Product.Version = "8.0.2";
      add(hs, {Assign("parent", Ref(cl)), Assign("summary", dv::AnyValue::Of("HostListSummary", s)),
               Assign("datastore", Refs({dsNames[static_cast<std::size_t>(h % datastores)]}))});
    }
    // Each cluster's root pool takes the next id before its 20 children. Cluster c's root is
    // therefore resgroup-(2000 + 21c), for example resgroup-2021 for c = 1.
    const std::string root = "resgroup-" + std::to_string(pool++);
    add(cl, {Assign("parent", Ref("group-h2")), Assign("host", Refs(hosts)), Assign("resourcePool", Ref(root)),
             Assign("summary", dv::AnyValue::Of("ClusterComputeResourceSummary", dv::ClusterComputeResourceSummary{}))});
    add(root, {Assign("parent", Ref(cl)), Assign("owner", Ref(cl))});
    for (int p = 0; p < 20; ++p) {
      const std::string rp = "resgroup-" + std::to_string(pool++);
      pools.push_back(rp);
      dv::ResourceConfigSpec cfg;
      // Every third child pool (p = 0, 3, 6, …) gets a CPU limit of -1. The others get 1000 × p,
      // for example 4000 for p = 4.
      cfg.CpuAllocation.Limit = p % 3 == 0 ? -1 : 1000 * p;
      add(rp, {Assign("parent", Ref(root)), Assign("owner", Ref(cl)), Assign("config", dv::AnyValue::Of("ResourceConfigSpec", cfg))});
    }
  }
  for (const auto& d : dsNames) {
    dv::DatastoreSummary s;
    s.Type = "STRAFS";
    s.Capacity = std::int64_t{4} << 40;
    s.FreeSpace = std::int64_t{1} << 40;
    add(d, {Assign("parent", Ref("group-s5")), Assign("summary", dv::AnyValue::Of("DatastoreSummary", s))});
  }
  add("dvs-9", {Assign("parent", Ref("group-n4")), Assign("portgroup", Refs(pgNames))});
  for (const auto& p : pgNames) {
    dv::DVPortgroupConfigInfo c;
    c.DistributedVirtualSwitch = {"KorvaneDistributedVirtualSwitch", "dvs-9"};
    add(p, {Assign("parent", Ref("group-n4")), Assign("config", dv::AnyValue::Of("DVPortgroupConfigInfo", c))});
  }
  // 100 vApps, resgroup-v9000 to resgroup-v9099, are spread round-robin over the 400 child pools.
  for (int v = 0; v < vapps; ++v) {
    add("resgroup-v" + std::to_string(9000 + v), {Assign("parent", Ref(pools[static_cast<std::size_t>(v) % pools.size()]))});
  }
  int vm = 100000;
  // 1346 objects exist before this loop (1 + 4 + 500 + 20 + 420 + 100 + 1 + 200 + 100). The
  // default total therefore adds 98654 VMs, vm-100000 to vm-198653.
  while (static_cast<int>(inv->Len()) < total) {
    const std::string v = "vm-" + std::to_string(vm++);
    dv::VirtualMachineSummary s;
    // vm has already been incremented here. The first VM, vm-100000, uses vm = 100001, so it runs
    // on host-1001 and is powered on because 100001 % 7 is not 0.
    s.Runtime.Host = entity::guessTypeName("host-" + std::to_string(1000 + vm % (clusters * hostsPer)));
    s.Runtime.PowerState = vm % 7 == 0 ? "poweredOff" : "poweredOn";
    s.Config.Uuid = "4211" + std::to_string(vm);
    // Pool, datastore and port group are picked by vm modulo their counts, so VMs spread evenly
    // across them.
    add(v, {Assign("parent", Ref("group-v3")), Assign("summary", dv::AnyValue::Of("VirtualMachineSummary", s)),
            Assign("resourcePool", Ref(pools[static_cast<std::size_t>(vm) % pools.size()])),
            Assign("datastore", Refs({dsNames[static_cast<std::size_t>(vm) % dsNames.size()]})),
            Assign("network", Refs({pgNames[static_cast<std::size_t>(vm) % pgNames.size()]}))});
  }
  const auto t1 = Clock::now();
  // Only the overview computation is timed between t1 and t2. The JSON forms are timed separately.
  auto ov = entity::NewOverview(inv);
  const auto t2 = Clock::now();
  if (!ov) {
    std::fprintf(stderr, "overview failed: %s\n", ov.error().message().c_str());
    return 1;
  }
  const std::string current = entity::OverviewJSON(*ov).dump();
  const auto t3 = Clock::now();
  // The legacy form is converted from the same overview and then serialised. Its time therefore
  // includes LegacyFormat.
  const std::string legacy = entity::LegacyOverviewJSON(entity::LegacyFormat(*ov)).dump();
  const auto t4 = Clock::now();
  // Decodes the legacy JSON back, to time the reverse direction.
  auto back = entity::LegacyOverviewFromJSON(legacy);
  const auto t5 = Clock::now();
  std::printf("entities                 %zu\n", inv->Len());
  std::printf("build inventory          %.1f ms\n", Ms(t1 - t0));
  std::printf("NewOverview              %.1f ms (%zu VMs, %zu hosts)\n", Ms(t2 - t1), ov->VMs.size(), ov->Hosts.size());
  std::printf("overview JSON            %.1f ms, %zu bytes (%.1f MiB)\n", Ms(t3 - t2), current.size(),
              static_cast<double>(current.size()) / (1 << 20));
  std::printf("legacy overview JSON     %.1f ms, %zu bytes (%.1f MiB)\n", Ms(t4 - t3), legacy.size(),
              static_cast<double>(legacy.size()) / (1 << 20));
  std::printf("legacy overview decode   %.1f ms (%s)\n", Ms(t5 - t4), back ? "ok" : back.error().message().c_str());
  // The inventory is emptied explicitly before the service instance goes away.
  inv->Clear();
  return 0;
}
