// A manager simulator with a small, fixed inventory for the session, collector and
// discovery tests, and the outside client (curl) that changes it while clients wait.
//
//   datacenter-1 "DC1" (folders group-h2, group-v3, group-n4, group-s5)
//     domain-c10 "cluster1": host-11, host-12; root pool resgroup-13 with
//       resgroup-14 "big" (unlimited) > resgroup-v16 "orvik" (vApp: vm-20 mgmt,
//       vm-21 template-a off, vm-22 b off), resgroup-15 "small" (limit 1000 MHz)
//     datastore-30 shared by both hosts, datastore-31 NFS (two remote hosts),
//     datastore-32 mounted read-only
//     dvs-40 with dvportgroup-41 (VLAN 100), -42 (trunk 100-199,300), -43 (uplink 0-4094)
//     network-50 "VM Network"; vm-23 "other" in the VM folder
#pragma once

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/manager_sim.h"

namespace sitest {

inline constexpr const char* kSimUser = "inv@local";
inline constexpr const char* kSimPassword = "pw-inventory-e2e-7";
// The config.uuid that TopologyInventory gives vm-20; tests set it as the session's VM UUID.
inline constexpr const char* kMgmtUUID = "4200aaaa-0000-0000-0000-000000000020";

// Wraps a "Type:id" string as a JSON reference object under "_ref".
inline nlohmann::json R(const std::string& ref) { return {{"_ref", ref}}; }
// Keeps the input order. An empty list gives an empty JSON array, because the array is created up
// front.
inline nlohmann::json Rs(const std::vector<std::string>& refs) {
  nlohmann::json a = nlohmann::json::array();
  for (const auto& r : refs) a.push_back(R(r));
  return a;
}

// Builds the inventory as a JSON array of {type, id, props} records in the order of the add calls.
// Objects point at each other only through "Type:id" reference strings.
inline nlohmann::json TopologyInventory() {
  using J = nlohmann::json;
  J inv = J::array();
  auto add = [&](const char* type, const char* id, J props) {
    inv.push_back({{"type", type}, {"id", id}, {"props", std::move(props)}});
  };
  add("Folder", "group-d1", {{"name", "Datacenters"}});
  add("Datacenter", "datacenter-1",
      {{"name", "DC1"}, {"parent", R("Folder:group-d1")}, {"hostFolder", R("Folder:group-h2")},
       {"vmFolder", R("Folder:group-v3")}, {"networkFolder", R("Folder:group-n4")},
       {"datastoreFolder", R("Folder:group-s5")}});
  // The four child folders of datacenter-1 are the ones its host, vm, network and datastore
  // properties name above.
  for (auto [id, name] : {std::pair{"group-h2", "host"}, {"group-v3", "vm"}, {"group-n4", "network"}, {"group-s5", "datastore"}}) {
    add("Folder", id, {{"name", name}, {"parent", R("Datacenter:datacenter-1")}});
  }
  // The cluster and both hosts share these lists. The uplink port group dvportgroup-43 is not
  // among the networks.
  const J datastores = Rs({"Datastore:datastore-30", "Datastore:datastore-31", "Datastore:datastore-32"});
  const J networks = Rs({"DistributedVirtualPortgroup:dvportgroup-41", "DistributedVirtualPortgroup:dvportgroup-42",
                         "Network:network-50"});
  add("ClusterComputeResource", "domain-c10",
      {{"name", "cluster1"}, {"parent", R("Folder:group-h2")},
       {"host", Rs({"HostSystem:host-11", "HostSystem:host-12"})}, {"resourcePool", R("ResourcePool:resgroup-13")},
       {"datastore", datastores}, {"network", networks},
       {"summary", {{"_type", "ClusterComputeResourceSummary"}, {"numHosts", 2}, {"numCpuCores", 32},
                    {"usageSummary", {{"totalCpuCapacityMhz", 64000}, {"totalMemCapacityMB", 131072}}}}}});
  // Both hosts get the same datastores and networks. Names are the id plus ".dc1.lab", and memory
  // is a typed xsd:long value.
  for (auto [id, uuid] : {std::pair{"host-11", "host-uuid-11"}, {"host-12", "host-uuid-12"}}) {
    add("HostSystem", id,
        {{"name", std::string(id) + ".dc1.lab"},
         {"parent", R("ClusterComputeResource:domain-c10")},
         {"datastore", datastores},
         {"network", networks},
         {"summary",
          {{"_type", "HostListSummary"},
           {"hardware", {{"vendor", "Acme"}, {"model", "X1"}, {"uuid", uuid}, {"memorySize", J({{"_type", "xsd:long"}, {"_value", 68719476736LL}})},
                         {"cpuModel", "Acme CPU"}, {"cpuMhz", 2000}, {"numCpuPkgs", 2}, {"numCpuCores", 16}}},
           {"config", {{"name", id}, {"product", {{"fullName", "Hypervisor 7.0.3"}, {"version", "7.0.3"}, {"build", "1234"}}}}},
           {"quickStats", {{"overallCpuUsage", 1500}, {"overallMemoryUsage", 20000}}}}}});
  }
  // Builds a ResourceConfigSpec from the given CPU limit, reservation and expandable flag. The
  // memory allocation is the same for every pool: reservation 0, expandable, limit -1.
  auto config = [](long long limit, long long reservation, bool expandable) {
    return J{{"_type", "ResourceConfigSpec"},
             {"cpuAllocation", {{"reservation", reservation}, {"expandableReservation", expandable}, {"limit", limit},
                                {"shares", {{"shares", 4000}, {"level", "normal"}}}}},
             {"memoryAllocation", {{"reservation", 0}, {"expandableReservation", true}, {"limit", -1},
                                   {"shares", {{"shares", 16000}, {"level", "normal"}}}}}};
  };
  // The root pool "Resources" parents both named pools and takes the cluster's defaults.
  add("ResourcePool", "resgroup-13",
      {{"name", "Resources"}, {"parent", R("ClusterComputeResource:domain-c10")},
       {"owner", R("ClusterComputeResource:domain-c10")},
       {"resourcePool", Rs({"ResourcePool:resgroup-14", "ResourcePool:resgroup-15"})}, {"config", config(-1, 0, true)}});
  // "big" has no CPU limit and a 4000 reservation, and holds the vApp.
  add("ResourcePool", "resgroup-14",
      {{"name", "big"}, {"parent", R("ResourcePool:resgroup-13")}, {"owner", R("ClusterComputeResource:domain-c10")},
       {"resourcePool", Rs({"VirtualApp:resgroup-v16"})}, {"config", config(-1, 4000, false)}});
  // "small" caps CPU at 1000 and holds vm-23 through the vm helper.
  add("ResourcePool", "resgroup-15",
      {{"name", "small"}, {"parent", R("ResourcePool:resgroup-13")}, {"owner", R("ClusterComputeResource:domain-c10")},
       {"config", config(1000, 0, false)}});
  // The vApp's parentFolder is the VM folder. Its vm list holds the three VMs that the vm helper
  // gives a parentVApp.
  add("VirtualApp", "resgroup-v16",
      {{"name", "orvik"}, {"parent", R("ResourcePool:resgroup-14")}, {"owner", R("ClusterComputeResource:domain-c10")},
       {"parentFolder", R("Folder:group-v3")},
       {"vm", Rs({"VirtualMachine:vm-20", "VirtualMachine:vm-21", "VirtualMachine:vm-22"})},
       {"config", config(8000, 2000, true)}});
  // Adds a VM whose runtime and summary name host-11 as plain strings and mark it as not a
  // template. In-vApp VMs get parentVApp and resourcePool pointing at resgroup-v16 and no parent;
  // the others sit in the VM folder and pool resgroup-15.
  auto vm = [&](const char* id, const char* name, const char* power, const char* uuid, bool inVApp) {
    J props = {{"name", name},
               {"runtime", {{"_type", "VirtualMachineRuntimeInfo"}, {"host", "HostSystem:host-11"}, {"powerState", power}}},
               {"config.uuid", uuid},
               {"datastore", Rs({"Datastore:datastore-30"})},
               {"network", Rs({"DistributedVirtualPortgroup:dvportgroup-41"})},
               {"summary", {{"_type", "VirtualMachineSummary"},
                            {"runtime", {{"host", "HostSystem:host-11"}, {"powerState", power}}},
                            {"config", {{"name", name}, {"uuid", uuid}, {"template", false}}}}}};
    if (inVApp) {
      props["parentVApp"] = R("VirtualApp:resgroup-v16");
      props["resourcePool"] = R("VirtualApp:resgroup-v16");
    } else {
      props["parent"] = R("Folder:group-v3");
      props["resourcePool"] = R("ResourcePool:resgroup-15");
    }
    add("VirtualMachine", id, props);
  };
  vm("vm-20", "mgmt", "poweredOn", kMgmtUUID, true);
  vm("vm-21", "template-a", "poweredOff", "4200aaaa-0000-0000-0000-000000000021", true);
  vm("vm-22", "b", "poweredOff", "4200aaaa-0000-0000-0000-000000000022", true);
  vm("vm-23", "other", "poweredOff", "4200aaaa-0000-0000-0000-000000000023", false);
  // inv.back() is vm-23's record, because it was the last one added. It gets one connected NIC on
  // "mgmt-pg".
  inv.back()["props"]["guest.net"] = {
      {"_type", "ArrayOfGuestNicInfo"},
      {"_items", {{{"network", "mgmt-pg"}, {"macAddress", "00:50:56:00:00:23"}, {"connected", true}, {"deviceConfigId", 4000},
                   {"ipConfig", {{"ipAddress", {{{"ipAddress", "10.1.0.23"}, {"prefixLength", 24}}}}}}}}}};
  // Mount entry keyed by the host's reference string; the access mode is what tells read-write
  // from read-only mounts.
  auto mount = [](const char* host, const char* mode) {
    return J{{"key", std::string("HostSystem:") + host},
             {"mountInfo", {{"path", "/vmfs"}, {"accessMode", mode}, {"mounted", true}, {"accessible", true}}}};
  };
  // Sizes are in bytes as xsd:long: capacity is 2000 << 30, and freeGB 100 gives 100 << 30 =
  // 107374182400.
  auto ds = [&](const char* id, const char* name, const char* type, long long freeGB, J mounts, J info) {
    add("Datastore", id,
        {{"name", name}, {"parent", R("Folder:group-s5")},
         {"summary", {{"_type", "DatastoreSummary"}, {"name", name}, {"type", type}, {"url", std::string("ds:///") + id},
                      {"capacity", J({{"_type", "xsd:long"}, {"_value", 2000LL << 30}})},
                      {"freeSpace", J({{"_type", "xsd:long"}, {"_value", freeGB << 30}})},
                      {"accessible", true}, {"multipleHostAccess", true}}},
         {"host", {{"_type", "ArrayOfDatastoreHostMount"}, {"_items", mounts}}},
         {"info", info}});
  };
  // Shared STRAFS store mounted read-write on both hosts; its info carries version 6.82, major
  // version 6 and the SSD flag.
  ds("datastore-30", "ds-shared", "STRAFS", 100, {mount("host-11", "readWrite"), mount("host-12", "readWrite")},
     {{"_type", "StrafsDatastoreInfo"}, {"name", "ds-shared"},
      {"strafs", {{"name", "ds-shared"}, {"uuid", "strafs-30"}, {"version", "6.82"}, {"majorVersion", 6}, {"ssd", true}}}});
  // NFS store on host-11 only. Discovery without "info" expects version 3.0, while the default
  // collector spec reads the two remoteHostNames and expects 4.1.
  ds("datastore-31", "ds-nfs", "NFS", 500, {mount("host-11", "readWrite")},
     {{"_type", "NasDatastoreInfo"}, {"name", "ds-nfs"},
      {"nas", {{"remoteHost", "filer-a"}, {"remotePath", "/export"}, {"remoteHostNames", {"filer-a", "filer-b"}},
               {"securityType", "AUTH_SYS"}}}});
  // Mounted read-only on host-12; its info has neither a name nor a version string.
  ds("datastore-32", "ds-ro", "STRAFS", 900, {mount("host-12", "readOnly")},
     {{"_type", "StrafsDatastoreInfo"}, {"strafs", {{"uuid", "strafs-32"}, {"majorVersion", 6}}}});
  // The switch lists all three port groups, including the uplink group left out of the shared
  // network list.
  add("KorvaneDistributedVirtualSwitch", "dvs-40",
      {{"name", "dvs1"}, {"parent", R("Folder:group-n4")}, {"uuid", "50 2a dvs"},
       {"portgroup", Rs({"DistributedVirtualPortgroup:dvportgroup-41", "DistributedVirtualPortgroup:dvportgroup-42",
                         "DistributedVirtualPortgroup:dvportgroup-43"})},
       {"summary", {{"_type", "DVSSummary"}, {"name", "dvs1"}, {"uuid", "50 2a dvs"}, {"numPorts", 64},
                    {"productInfo", {{"vendor", "Korvane"}, {"version", "7.0.0"}, {"build", "99"}}},
                    {"hostMember", {"HostSystem:host-11", "HostSystem:host-12"}}, {"numHosts", 2}}}});
  // Adds a port group on dvs-40 with the VLAN setting nested in defaultPortConfig; the uplink flag
  // marks the uplink group.
  auto pg = [&](const char* id, const char* name, J vlan, bool uplink) {
    add("DistributedVirtualPortgroup", id,
        {{"name", name}, {"parent", R("Folder:group-n4")},
         {"host", Rs({"HostSystem:host-11", "HostSystem:host-12"})},
         {"config", {{"_type", "DVPortgroupConfigInfo"}, {"key", id}, {"name", name}, {"numPorts", 8},
                     {"distributedVirtualSwitch", "KorvaneDistributedVirtualSwitch:dvs-40"},
                     {"defaultPortConfig", {{"_type", "KorvaneDVSPortSetting"}, {"vlan", vlan}}},
                     {"type", "earlyBinding"}, {"uplink", uplink}}}});
  };
  // A single VLAN ID, 100.
  pg("dvportgroup-41", "mgmt-pg", {{"_type", "VlanIdSetting"}, {"vlanId", 100}}, false);
  pg("dvportgroup-42", "trunk-pg",
     {{"_type", "TrunkVlanSetting"}, {"vlanId", {{{"start", 100}, {"end", 199}}, {{"start", 300}, {"end", 300}}}}}, false);
  // A trunk over 0-4094 flagged as the uplink group.
  pg("dvportgroup-43", "uplinks", {{"_type", "TrunkVlanSetting"}, {"vlanId", {{{"start", 0}, {"end", 4094}}}}}, true);
  // A standard network seen only by host-11.
  add("Network", "network-50",
      {{"name", "VM Network"}, {"parent", R("Folder:group-n4")}, {"host", Rs({"HostSystem:host-11"})},
       {"summary", {{"_type", "NetworkSummary"}, {"name", "VM Network"}, {"accessible", true}}}});
  return inv;
}

// A simulator with the topology; `about` overrides about-information fields.
inline testsupport::ManagerSimOptions TopologySim(const std::string& dir, nlohmann::json about = nlohmann::json::object(),
                                                  std::vector<std::string> extra = {}) {
  // The about key is written only when overrides are given; otherwise it is left out of the
  // config.
  nlohmann::json cfg = {{"inventory", TopologyInventory()}};
  if (!about.empty()) cfg["about"] = about;
  const std::string path = dir + "/topology.json";
  // The temporary stream is flushed and closed at the end of this statement, before the simulator
  // is started with the file.
  std::ofstream(path) << cfg.dump();
  testsupport::ManagerSimOptions o;
  o.users = {{kSimUser, kSimPassword}};
  // The config file comes first; the extra arguments are appended after it.
  o.extra_args = {"--config", path};
  o.extra_args.insert(o.extra_args.end(), extra.begin(), extra.end());
  return o;
}

// POSTs body to a hook of the simulator with curl (an outside client); true on 2xx.
inline bool PostHook(const testsupport::ManagerSim& sim, const std::string& path, const nlohmann::json& body) {
  // The body goes into the parent of the simulator's data directory, next to where curl reads it.
  const std::string file = sim.data_dir() + "/../hook-body.json";
  std::ofstream(file) << body.dump();
  // -o /dev/null discards the response body and -w prints only the HTTP status code. The body is
  // sent as the file's raw bytes with the bearer hook token.
  const std::string cmd = "curl -s -o /dev/null -w '%{http_code}' --cacert '" + sim.ca_file() + "' -X POST -H 'Authorization: Bearer " + sim.hook_token() + "' -H 'Content-Type: application/json' --data-binary @'" +
                          file + "' '" + sim.base_url() + path + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return false;
  char buf[16] = {};
  // At most 15 bytes are read, leaving the buffer zero-terminated.
  std::size_t n = std::fread(buf, 1, sizeof(buf) - 1, p);
  pclose(p);
  // A status code is three characters, so "200" passes while "404" or curl's "000" on a connection
  // failure does not.
  return n == 3 && buf[0] == '2';
}

}  // namespace sitest
