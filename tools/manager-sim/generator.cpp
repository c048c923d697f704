// A generated inventory: a realistic tree whose names, references and UUIDs depend
// only on the requested size.
#include <cstdio>

#include "base/format.h"
#include "manager-sim/inventory.h"

namespace managersim {
namespace {

using nlohmann::json;

// R("Folder", "group-d1") gives {"_ref": "Folder:group-d1"}.
json R(const std::string& type, const std::string& id) { return {{"_ref", type + ":" + id}}; }

// The prefix fills the first 8 hex digits and n the last 12, so Uuid(0x42000000, 7) is
// "42000000-0000-0000-0000-000000000007"; each kind of UUID uses its own prefix so that they stay
// apart.
std::string Uuid(unsigned prefix, unsigned long long n) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%08x-0000-0000-0000-%012llx", prefix, n);
  return buf;
}

// The level "high" gets 8000 shares and every other level 4000.
json Allocation(long long reservation, bool expandable, long long limit, const char* level) {
  return {{"reservation", reservation}, {"expandableReservation", expandable}, {"limit", limit},
          {"shares", {{"shares", level == std::string("high") ? 8000 : 4000}, {"level", level}}},
          {"overheadLimit", 0}};
}

// CPU and memory get the same expandability, limit and "normal" level.
json ResourceConfig(const std::string& type, const std::string& id, long long cpu, long long mem, long long limit) {
  return {{"_type", "ResourceConfigSpec"},
          {"entity", R(type, id)},
          {"cpuAllocation", Allocation(cpu, true, limit, "normal")},
          {"memoryAllocation", Allocation(mem, true, limit, "normal")}};
}

// Every pool reports these same fixed statistics.
json PoolStats() {
  return {{"overallCpuUsage", 1200}, {"overallCpuDemand", 1300}, {"guestMemoryUsage", 2048},
          {"hostMemoryUsage", 4096}, {"privateMemory", 3000},     {"sharedMemory", 100},
          {"swappedMemory", 0}};
}

}  // namespace

base::Error Inventory::Generate(int entities) {
  // The lock is held for the whole build, so nobody sees a half-built tree.
  std::lock_guard lock(mu_);
  base::Error err;
  auto put = [&](const std::string& type, const std::string& id, const json& props) {
    // After the first error, put does nothing more, and the loops below also stop on err.
    if (!err) err = PutLocked(type, id, props, false);
  };
  auto refs = [](const std::string& type, const std::vector<std::string>& ids) {
    json a = json::array();
    for (const auto& id : ids) a.push_back(R(type, id));
    return a;
  };
  const std::string root = "group-d1";
  // The root folder is created only when absent and is otherwise reused.
  if (!objects_.count(root)) put("Folder", root, {{"name", "Datacenters"}});
  std::uint64_t group = 1;
  // group starts at 1, so the first folder made is "group-v2".
  auto next_group = [&](const char* prefix) { return prefix + std::to_string(++group); };
  unsigned long long vm_no = 0, host_no = 0, ds_no = 0, net_no = 0, pg_no = 0, pool_no = 0, cl_no = 0;

  // One datacenter per 50000 entities, at least one: 120000 gives 2.
  const int dcs = std::max(1, entities / 50000);
  for (int d = 1; d <= dcs && !err; ++d) {
    // Each datacenter gets an equal share, at least 40.
    const int budget = std::max(40, entities / dcs);
    // For a budget of 10000: 250 hosts, 16 clusters, 25 datastores, 5 networks, 10 port groups and
    // 5 vApps.
    const int hosts_n = std::max(1, budget / 40);
    const int clusters_n = std::max(1, (hosts_n + 15) / 16);
    const int ds_n = std::max(1, budget / 400);
    const int nets_n = std::max(1, budget / 2000);
    const int pgs_n = std::max(2, budget / 1000);
    const int vapps_n = std::max(1, budget / 2000);
    // Counts the objects that are not VMs: the datacenter and its 4 folders (5), hosts, 4 per
    // cluster (cluster, root pool and two child pools), datastores, networks, the switch (1), port
    // groups and vApps; for 10000 that is 365.
    const int fixed = 5 + hosts_n + clusters_n * 4 + ds_n + nets_n + 1 + pgs_n + vapps_n;
    // Also leaves room for about one VM folder per 2000 VMs: 10000 − 365 − 4 = 9631 VMs.
    const int vms_n = std::max(1, budget - fixed - std::max(1, (budget - fixed) / 2000));
    // 9631 VMs give 4 VM folders.
    const int vmfolders_n = std::max(1, vms_n / 2000);

    const std::string dc = "datacenter-" + std::to_string(d);
    const std::string vmf = next_group("group-v"), hostf = next_group("group-h"), dsf = next_group("group-s"),
                      netf = next_group("group-n");
    std::vector<std::string> hosts, clusters, roots, pools, datastores, networks, portgroups, vapps, vmfolders;
    // The counters run across datacenters, so ids such as host-N and datastore-N are unique in the
    // whole inventory.
    for (int i = 0; i < hosts_n; ++i) hosts.push_back("host-" + std::to_string(++host_no));
    for (int i = 0; i < clusters_n; ++i) clusters.push_back("domain-c" + std::to_string(++cl_no));
    for (int i = 0; i < ds_n; ++i) datastores.push_back("datastore-" + std::to_string(++ds_no));
    for (int i = 0; i < nets_n; ++i) networks.push_back("network-" + std::to_string(++net_no));
    for (int i = 0; i < pgs_n; ++i) portgroups.push_back("dvportgroup-" + std::to_string(++pg_no));
    for (int i = 0; i < vmfolders_n; ++i) vmfolders.push_back(next_group("group-v"));
    const std::string dvs = "dvs-" + std::to_string(d);
    const std::string dc_name = "DC" + std::to_string(d);

    // Who holds what, filled while the VMs are made.
    std::map<std::string, std::vector<std::string>> vms_of;  // host, datastore, pool, vApp, network -> VMs

    put("Datacenter", dc,
        {{"name", dc_name}, {"parent", R("Folder", root)}, {"vmFolder", R("Folder", vmf)},
         {"hostFolder", R("Folder", hostf)}, {"datastoreFolder", R("Folder", dsf)},
         {"networkFolder", R("Folder", netf)}, {"datastore", refs("Datastore", datastores)},
         {"network", refs("Network", networks)}});
    // The datacenter's four top folders, which hold its VMs, hosts, datastores and networks.
    for (auto [id, name] : {std::pair{vmf, "vm"}, {hostf, "host"}, {dsf, "datastore"}, {netf, "network"}}) {
      put("Folder", id, {{"name", name}, {"parent", R("Datacenter", dc)}});
    }
    for (int i = 0; i < vmfolders_n; ++i) {
      put("Folder", vmfolders[i], {{"name", base::Sprintf("apps-%d", i + 1)}, {"parent", R("Folder", vmf)}});
    }
    // Clusters, each with a root pool and two child pools.
    for (int c = 0; c < clusters_n; ++c) {
      // Each cluster takes three pool numbers: its root pool, then two children, stored in pairs
      // so that cluster c owns pools[2c] and pools[2c+1].
      const std::string root_pool = "resgroup-" + std::to_string(++pool_no);
      roots.push_back(root_pool);
      for (int k = 0; k < 2; ++k) pools.push_back("resgroup-" + std::to_string(++pool_no));
    }
    for (int i = 0; i < vapps_n; ++i) vapps.push_back("resgroup-v" + std::to_string(++pool_no));

    // VMs.
    std::vector<std::string> vms;
    for (int i = 0; i < vms_n && !err; ++i) {
      const std::string vm = "vm-" + std::to_string(++vm_no);
      vms.push_back(vm);
      const std::string& host = hosts[i % hosts_n];
      // Follows the host's cluster, as hosts are grouped sixteen to a cluster below.
      const int cluster = static_cast<int>((i % hosts_n) / 16) % clusters_n;
      const std::string& ds = datastores[i % ds_n];
      // Index 0 is never chosen, which needs at least two port groups, guaranteed by pgs_n.
      const std::string& pg = portgroups[1 + i % (pgs_n - 1)];  // the first is the uplink
      // The first 4 × vapps_n VMs go four to a vApp; the rest alternate between their cluster's
      // two child pools.
      const bool in_vapp = i < vapps_n * 4;
      const std::string& vapp = vapps[in_vapp ? i / 4 : 0];
      const std::string pool = in_vapp ? vapp : pools[cluster * 2 + i % 2];
      const std::string name = base::Sprintf("app-%d", static_cast<long long>(vm_no));
      // Every tenth VM is powered off, and every 500th is a template.
      const bool on = i % 10 != 9;
      const bool template_ = i % 500 == 499;
      const std::string uuid = Uuid(0x42000000, vm_no), instance = Uuid(0x50000000, vm_no);
      // The third octet is i / 250 modulo 250 and the last runs 1..250: d=1, i=251 gives 10.1.1.2.
      const std::string ip = base::Sprintf("10.%d.%d.%d", d, static_cast<int>((i / 250) % 250), 1 + i % 250);
      json props = {
          {"name", name},
          {"summary",
           {{"_type", "VirtualMachineSummary"},
            {"vm", R("VirtualMachine", vm)},
            {"runtime", {{"host", R("HostSystem", host)}, {"connectionState", "connected"},
                         {"powerState", on ? "poweredOn" : "poweredOff"}}},
            {"config", {{"name", name}, {"template", template_}, {"vmPathName", "[ds] " + name + "/" + name + ".vmx"},
                        {"memorySizeMB", 4096}, {"numCpu", 2}, {"uuid", uuid}, {"instanceUuid", instance},
                        {"guestFullName", "Linux (64-bit)"}}},
            {"quickStats", {{"overallCpuUsage", on ? 120 : 0}, {"overallCpuDemand", on ? 130 : 0},
                            {"guestMemoryUsage", on ? 1024 : 0}, {"hostMemoryUsage", on ? 2048 : 0},
                            {"privateMemory", on ? 2000 : 0}, {"sharedMemory", 0}, {"swappedMemory", 0}}},
            {"overallStatus", "green"}}},
          {"runtime", {{"_type", "VirtualMachineRuntimeInfo"}, {"host", R("HostSystem", host)},
                       {"connectionState", "connected"}, {"powerState", on ? "poweredOn" : "poweredOff"}}},
          {"config", {{"_type", "VirtualMachineConfigInfo"}, {"name", name}, {"uuid", uuid},
                      {"instanceUuid", instance}, {"template", template_}}},
          {"guest", {{"_type", "GuestInfo"}, {"guestState", on ? "running" : "notRunning"}, {"ipAddress", ip},
                     {"net", json::array({{{"network", "pg-" + pg.substr(12)}, {"ipAddress", json::array({ip})},
                                           {"macAddress", base::Sprintf("00:50:56:%02x:%02x:%02x",
                                                                        static_cast<int>((vm_no >> 16) & 255),
                                                                        static_cast<int>((vm_no >> 8) & 255),
                                                                        static_cast<int>(vm_no & 255))},
                                           {"connected", on}, {"deviceConfigId", 4000},
                                           {"ipConfig", {{"ipAddress", json::array({{{"ipAddress", ip},
                                                                                     {"prefixLength", 16},
                                                                                     {"state", "preferred"}}})}}}}})}}},
          {"resourceConfig", ResourceConfig("VirtualMachine", vm, 0, 0, -1)},
          {"datastore", json::array({R("Datastore", ds)})},
          {"network", json::array({R("DistributedVirtualPortgroup", pg)})},
          {"resourcePool", R(in_vapp ? "VirtualApp" : "ResourcePool", pool)},
      };
      // VMs in a vApp have parentVApp rather than a folder parent; the others are spread
      // round-robin over the VM folders.
      if (in_vapp) {
        props["parentVApp"] = R("VirtualApp", vapp);
      } else {
        props["parent"] = R("Folder", vmfolders[i % vmfolders_n]);
      }
      put("VirtualMachine", vm, props);
      // Records each VM under its host, datastore, pool and port group, which are written later
      // and list their VMs from this map.
      for (const auto& holder : {host, ds, pool, pg}) vms_of[holder].push_back(vm);
    }

    // Hosts.
    for (int i = 0; i < hosts_n; ++i) {
      const std::string& host = hosts[i];
      // Hosts are grouped sixteen to a cluster: hosts 0–15 in the first, 16–31 in the second, and
      // so on.
      const std::string& cluster = clusters[(i / 16) % clusters_n];
      const std::string name = base::Sprintf("host-%d.dc%d.lab", i + 1, d);
      json cluster_ds = json::array();
      for (int k = 0; k < ds_n; ++k) {
        // Datastore k belongs to cluster k % clusters_n, and the host sees its own cluster's
        // datastores.
        if (k % clusters_n == (i / 16) % clusters_n) cluster_ds.push_back(R("Datastore", datastores[k]));
      }
      json nets = refs("DistributedVirtualPortgroup", portgroups);
      for (const auto& n : networks) nets.push_back(R("Network", n));
      put("HostSystem", host,
          {{"name", name},
           {"parent", R("ClusterComputeResource", cluster)},
           {"summary",
            {{"_type", "HostListSummary"},
             {"host", R("HostSystem", host)},
             {"hardware", {{"vendor", "Orvik"}, {"model", "R640"}, {"uuid", Uuid(0x4c4c4544, host_no + i)},
                           {"memorySize", 412316860416LL}, {"cpuModel", "Xeon Gold 6230"}, {"cpuMhz", 2100},
                           {"numCpuPkgs", 2}, {"numCpuCores", 40}, {"numCpuThreads", 80}}},
             {"runtime", {{"connectionState", "connected"}, {"powerState", "poweredOn"}, {"inMaintenanceMode", false}}},
             {"config", {{"name", name}, {"port", 443},
                         {"product", {{"name", "Halcyra host"}, {"version", "6.7.0"}, {"build", "1"}}}}},
             {"quickStats", {{"overallCpuUsage", 8000}, {"overallMemoryUsage", 200000}}},
             {"currentEVCModeKey", "intel-cascadelake"}}},
           {"vm", refs("VirtualMachine", vms_of[host])},
           {"network", nets},
           {"datastore", cluster_ds}});
    }
    // Clusters and their pools.
    for (int c = 0; c < clusters_n; ++c) {
      std::vector<std::string> members, ds;
      // The cluster's sixteen hosts, fewer for the last one.
      for (int i = c * 16; i < std::min(hosts_n, (c + 1) * 16); ++i) members.push_back(hosts[i]);
      for (int k = 0; k < ds_n; ++k) {
        if (k % clusters_n == c) ds.push_back(datastores[k]);
      }
      // Cluster totals scale with the member count, e.g. 3 hosts give totalCpu 252000.
      const int n = static_cast<int>(members.size());
      put("ClusterComputeResource", clusters[c],
          {{"name", base::Sprintf("cluster-%d", c + 1)},
           {"parent", R("Folder", hostf)},
           {"summary",
            {{"_type", "ClusterComputeResourceSummary"}, {"totalCpu", 84000 * n}, {"totalMemory", 412316860416LL * n},
             {"numCpuCores", 40 * n}, {"numCpuThreads", 80 * n}, {"numHosts", n}, {"numEffectiveHosts", n},
             {"currentEVCModeKey", "intel-cascadelake"},
             {"usageSummary", {{"totalCpuCapacityMhz", 84000 * n}, {"totalMemCapacityMB", 393216 * n},
                               {"cpuReservationMhz", 0}, {"memReservationMB", 0}, {"cpuDemandMhz", 8000 * n},
                               {"memDemandMB", 200000 * n}, {"cpuEntitledMhz", 8000 * n},
                               {"memEntitledMB", 200000 * n}}}}},
           {"host", refs("HostSystem", members)},
           {"network", refs("DistributedVirtualPortgroup", portgroups)},
           {"resourcePool", R("ResourcePool", roots[c])},
           {"datastore", refs("Datastore", ds)}});
      std::vector<std::string> children{pools[c * 2], pools[c * 2 + 1]};
      json child_refs = refs("ResourcePool", children);
      // All vApps hang under the first cluster's root pool.
      if (c == 0) {
        for (const auto& v : vapps) child_refs.push_back(R("VirtualApp", v));
      }
      // The root pool holds no VMs directly; they sit in its children and vApps.
      put("ResourcePool", roots[c],
          {{"name", "Resources"}, {"parent", R("ClusterComputeResource", clusters[c])},
           {"owner", R("ClusterComputeResource", clusters[c])},
           {"config", ResourceConfig("ResourcePool", roots[c], 84000 * n, 393216 * n, -1)},
           {"summary", {{"_type", "ResourcePoolSummary"}, {"name", "Resources"},
                        {"config", ResourceConfig("ResourcePool", roots[c], 84000 * n, 393216 * n, -1)},
                        {"quickStats", PoolStats()}}},
           {"resourcePool", child_refs},
           {"vm", json::array()}});
      for (int k = 0; k < 2; ++k) {
        const std::string& p = children[k];
        const std::string name = k == 0 ? "production" : "test";
        // "production" gets 20000 CPU and 65536 memory without a limit, and "test" gets 5000 and
        // 16384 with a limit of 40000.
        json cfg = ResourceConfig("ResourcePool", p, k == 0 ? 20000 : 5000, k == 0 ? 65536 : 16384, k == 0 ? -1 : 40000);
        put("ResourcePool", p,
            {{"name", name}, {"parent", R("ResourcePool", roots[c])},
             {"owner", R("ClusterComputeResource", clusters[c])}, {"config", cfg},
             {"summary", {{"_type", "ResourcePoolSummary"}, {"name", name}, {"config", cfg}, {"quickStats", PoolStats()}}},
             {"resourcePool", json::array()},
             {"vm", refs("VirtualMachine", vms_of[p])}});
      }
    }
    for (int i = 0; i < vapps_n; ++i) {
      const std::string& v = vapps[i];
      const std::string name = base::Sprintf("vapp-%d", i + 1);
      json cfg = ResourceConfig("VirtualApp", v, 0, 0, -1);
      put("VirtualApp", v,
          {{"name", name}, {"parent", R("ResourcePool", roots[0])}, {"owner", R("ClusterComputeResource", clusters[0])},
           {"parentFolder", R("Folder", vmf)}, {"config", cfg},
           {"summary", {{"_type", "VirtualAppSummary"}, {"name", name}, {"config", cfg}, {"quickStats", PoolStats()}}},
           {"vm", refs("VirtualMachine", vms_of[v])},
           {"resourcePool", json::array()}});
    }
    // Datastores.
    for (int k = 0; k < ds_n; ++k) {
      const std::string& ds = datastores[k];
      const std::string name = base::Sprintf("ds-%d-%d", d, k + 1);
      // Every fifth datastore (k = 4, 9, …) is NFS and the others are STRAFS.
      const bool nas = k % 5 == 4;
      // Free space grows by one GiB with each datastore index.
      const long long capacity = 4398046511104LL, free_space = 1099511627776LL + k * 1073741824LL;
      json mounts = json::array();
      for (int i = 0; i < hosts_n; ++i) {
        // A datastore is mounted on the hosts of the cluster it belongs to.
        if ((i / 16) % clusters_n != k % clusters_n) continue;
        mounts.push_back({{"key", R("HostSystem", hosts[i])},
                          {"mountInfo", {{"path", "/vmfs/volumes/" + name}, {"accessMode", "readWrite"},
                                         {"mounted", true}, {"accessible", true}}}});
      }
      json info = nas ? json{{"_type", "NasDatastoreInfo"}, {"name", name}, {"url", "ds:///vmfs/volumes/" + name},
                             {"freeSpace", free_space},
                             {"nas", {{"name", name}, {"capacity", capacity}, {"remoteHost", "nfs.lab"},
                                      {"remotePath", "/export/" + name}, {"remoteHostNames", json::array({"nfs.lab"})},
                                      {"securityType", "AUTH_SYS"}}}}
                      : json{{"_type", "StrafsDatastoreInfo"}, {"name", name}, {"url", "ds:///vmfs/volumes/" + name},
                             {"freeSpace", free_space},
                             {"strafs", {{"name", name}, {"capacity", capacity}, {"uuid", Uuid(0x5f000000, ds_no + k)},
                                         {"version", "6.82"}, {"majorVersion", 6}, {"ssd", true}, {"local", false}}}};
      put("Datastore", ds,
          {{"name", name},
           {"parent", R("Folder", dsf)},
           {"info", info},
           {"summary", {{"_type", "DatastoreSummary"}, {"datastore", R("Datastore", ds)}, {"name", name},
                        {"url", "ds:///vmfs/volumes/" + name}, {"capacity", capacity}, {"freeSpace", free_space},
                        {"type", nas ? "NFS" : "STRAFS"}, {"accessible", true}, {"multipleHostAccess", true},
                        {"maintenanceMode", "normal"}}},
           {"host", {{"_type", "ArrayOfDatastoreHostMount"}, {"_items", mounts}}},
           {"vm", refs("VirtualMachine", vms_of[ds])}});
    }
    // Networks, the switch and its port groups.
    for (int k = 0; k < nets_n; ++k) {
      const std::string name = base::Sprintf("VM Network %d", k + 1);
      put("Network", networks[k],
          {{"name", name}, {"parent", R("Folder", netf)},
           {"summary", {{"_type", "NetworkSummary"}, {"network", R("Network", networks[k])}, {"name", name},
                        {"accessible", true}}},
           {"host", refs("HostSystem", hosts)}, {"vm", json::array()}});
    }
    put("KorvaneDistributedVirtualSwitch", dvs,
        {{"name", base::Sprintf("dvs-%d", d)}, {"parent", R("Folder", netf)},
         {"summary", {{"_type", "DVSSummary"}, {"name", base::Sprintf("dvs-%d", d)}, {"uuid", Uuid(0x50120000, d)},
                      {"numPorts", 8 * pgs_n},
                      {"productInfo", {{"name", "Korvane switch"}, {"vendor", "Orvik"}, {"version", "6.6.0"},
                                       {"build", "1"}}},
                      {"hostMember", refs("HostSystem", hosts)}, {"numHosts", hosts_n}}},
         {"portgroup", refs("DistributedVirtualPortgroup", portgroups)},
         {"uuid", Uuid(0x50120000, d)}});
    for (int k = 0; k < pgs_n; ++k) {
      const std::string& pg = portgroups[k];
      // Port group 0 is the switch's uplink group; the others are named as the VMs' guest networks
      // refer to them.
      const std::string name = k == 0 ? base::Sprintf("dvs-%d-uplinks", d) : "pg-" + pg.substr(12);
      // The uplink trunks VLANs 0–4094; groups with k % 4 == 3 trunk 0..200+k, and the rest use
      // the single VLAN 100+k.
      json vlan = k == 0 || k % 4 == 3
                      ? json{{"_type", "TrunkVlanSetting"},
                             {"vlanId", json::array({{{"start", 0}, {"end", k == 0 ? 4094 : 200 + k}}})}}
                      : json{{"_type", "VlanIdSetting"}, {"vlanId", 100 + k}};
      std::vector<std::string> members;
      for (int i = 0; i < hosts_n; ++i) {
        // Port group k is attached to the hosts of cluster k % clusters_n.
        if ((i / 16) % clusters_n == k % clusters_n) members.push_back(hosts[i]);
      }
      put("DistributedVirtualPortgroup", pg,
          {{"name", name},
           {"parent", R("Folder", netf)},
           {"summary", {{"_type", "NetworkSummary"}, {"network", R("DistributedVirtualPortgroup", pg)}, {"name", name},
                        {"accessible", true}}},
           {"portKeys", json::array({"0", "1", "2", "3", "4", "5", "6", "7"})},
           {"host", refs("HostSystem", members)},
           {"vm", refs("VirtualMachine", vms_of[pg])},
           {"key", pg},
           {"config", {{"_type", "DVPortgroupConfigInfo"}, {"key", pg}, {"name", name}, {"numPorts", 8},
                       {"distributedVirtualSwitch", R("KorvaneDistributedVirtualSwitch", dvs)},
                       {"defaultPortConfig", {{"_type", "KorvaneDVSPortSetting"}, {"vlan", vlan}}},
                       {"type", "earlyBinding"}, {"uplink", k == 0}}}});
    }
  }
  // Holds the first error of any put, or no error.
  return err;
}

}  // namespace managersim
