/*
 * Reads the inventory's settings from two places. TakeInventoryOptions pulls its three flags out
 * of the argument list before the general parser sees it. LoadInventoryConfig reads a YAML or JSON
 * file, turning each inventory entry into JSON with FromYaml and handing it to Inventory::Put.
 * SetAbout is the one way about-information fields are set: it checks --about values at parse time
 * and applies the file's about map. InventoryUsage is the help text for all of this.
 */
#include "manager-sim/inventory_setup.h"

#include <yaml-cpp/yaml.h>

#include "base/format.h"

namespace managersim {
namespace {

// YAML as JSON: quoted scalars stay text, plain ones become numbers or truth
// values when they read as such.
nlohmann::json FromYaml(const YAML::Node& n) {
  switch (n.Type()) {
    case YAML::NodeType::Map: {
      nlohmann::json j = nlohmann::json::object();
      // Keys are always read as text, so a key written as 12 becomes the string "12".
      for (const auto& kv : n) j[kv.first.as<std::string>()] = FromYaml(kv.second);
      return j;
    }
    case YAML::NodeType::Sequence: {
      nlohmann::json j = nlohmann::json::array();
      for (const auto& e : n) j.push_back(FromYaml(e));
      return j;
    }
    case YAML::NodeType::Scalar: {
      const std::string text = n.Scalar();
      // yaml-cpp tags a quoted scalar "!", so a quoted "12" stays the string 12 while a plain 12
      // goes on to the checks below.
      if (n.Tag() == "!") return text;
      // Only these exact lower-case words become truth values; True or yes stay text.
      if (text == "true" || text == "false") return text == "true";
      try {
        std::size_t used = 0;
        // Integers are tried first and must use the whole text. 12 becomes the integer 12. For
        // 1.5, stoll stops after 1 (used 1 of 3), so stod reads 1.5 instead. 12abc fails both and
        // stays text. Text that neither can start, like mgmt, makes stoll throw and lands in the
        // empty catch.
        long long v = std::stoll(text, &used);
        if (used == text.size()) return v;
        double d = std::stod(text, &used);
        if (used == text.size()) return d;
      } catch (...) {
      }
      return text;
    }
    // Null and undefined nodes become JSON null; as a property value given to Put, that unsets the
    // property.
    default:
      return nullptr;
  }
}

}  // namespace

// Walks the arguments once and copies anything that is not one of the three options to rest, in
// its original order. args is replaced only after every option parsed, so on an error the caller's
// list is left as it was.
base::Result<InventoryOptions> TakeInventoryOptions(std::vector<std::string>& args) {
  InventoryOptions o;
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i], value;
    bool ours = false;
    for (const char* opt : {"--inventory-scale", "--task-seconds", "--about"}) {
      // Matches the exact flag or the flag followed by =, so an argument such as
      // --inventory-scaled is not taken.
      if (name == opt || name.starts_with(std::string(opt) + "=")) ours = true;
    }
    if (!ours) {
      rest.push_back(args[i]);
      continue;
    }
    // Only the first = splits: --task-seconds=2.5 gives the name --task-seconds and the value 2.5,
    // and --about=name=x gives the value name=x.
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    } else {
      // The separate-value form consumes the next argument, so that argument never reaches rest; a
      // flag at the very end with nothing after it is an error.
      if (i + 1 >= args.size()) return base::Errorf("option %s needs a value", name);
      value = args[++i];
    }
    try {
      std::size_t used = 0;
      if (name == "--inventory-scale") {
        // The value must be a whole integer from 0 to 2,000,000. With 10x, stoi stops after 2 of 3
        // characters, and text out of int range makes stoi throw; both end in the catch below with
        // the same message.
        o.scale = std::stoi(value, &used);
        if (used != value.size() || o.scale < 0 || o.scale > 2'000'000) throw std::invalid_argument(value);
      } else if (name == "--task-seconds") {
        // Seconds may be fractional but must lie within 0 to 3600 and use the whole text.
        o.task_seconds = std::stod(value, &used);
        if (used != value.size() || o.task_seconds < 0 || o.task_seconds > 3600) throw std::invalid_argument(value);
      } else {
        auto eq = value.find('=');
        if (eq == std::string::npos) return base::Errorf("--about wants FIELD=VALUE, got %q", value);
        // SetAbout on a scratch record checks the field name now, so an unknown field fails at
        // start-up. Its error is returned as is, not reworded by the catch. The pair is kept in
        // order for the caller to apply. An empty value, as in instanceUuid=, passes.
        AboutInfo probe;
        if (auto err = SetAbout(probe, value.substr(0, eq), value.substr(eq + 1))) return err;
        o.about.emplace_back(value.substr(0, eq), value.substr(eq + 1));
      }
    } catch (const std::exception&) {
      return base::Errorf("%s: bad value %q", name, value);
    }
  }
  args = std::move(rest);
  return o;
}

std::string InventoryUsage() {
  return R"(
Inventory (the SOAP property collector, views, search index and tasks):
  --inventory-scale N  generate a tree of about N managed entities: datacenters,
                       folders, clusters, hosts, resource pools, vApps, VMs,
                       datastores, networks, a distributed switch per datacenter
                       and port groups. The names and UUIDs are the same on every
                       run (VM n has the BIOS UUID 42000000-0000-0000-0000-%012x of n).
  --task-seconds S     how long a port group creation task runs (default 0: it has
                       ended when CreateDVPortgroup_Task answers).
  --about FIELD=VALUE  set a field of the about-information (name, fullName, vendor,
                       version, build, osType, apiType, apiVersion, instanceUuid);
                       "--about instanceUuid=" makes it empty (repeatable).
  The configuration file may add:
    about: {apiType: Dravonhub, instanceUuid: ""}
    inventory:
      - {type: VirtualMachine, id: vm-7, props: {name: mgmt, parent: {_ref: "Folder:group-v3"},
         summary: {_type: VirtualMachineSummary, config: {uuid: "4200...", template: false}}}}
  Property values: "text", 12, true, 1.5, {_ref: "Type:value"}, a list of those,
  {_type: RECORD, field: value, ...} for the manager's records,
  {_type: ArrayOfRECORD, _items: [...]} and {_type: "xsd:long", _value: 5}.
  A folder's childEntity follows the objects whose parent it is.

Inventory hooks (they need the hook token too):
  GET  /_sim/inventory       object counts by type and the number of changes so far.
  GET  /_sim/inventory/ID    one object and its properties as the service sends them.
  POST /_sim/inventory       a change or an array of changes, applied in order; waiting
                             WaitForUpdatesEx calls wake up:
                               {"op":"add","type":"VirtualMachine","id":"vm-9","props":{...}}
                               {"op":"change","id":"vm-9","props":{"name":"x","guest":null}}
                               {"op":"delete","id":"vm-9"}
  /_sim/stats also counts every SOAP method: "soap_methods": {"METHOD": {"count": N,
  "micros": time spent serving the inventory's methods}}.
)";
}

base::Error SetAbout(AboutInfo& about, const std::string& field, const std::string& value) {
  // Each wire name picks the matching member; any other name leaves slot null, and the record is
  // not touched.
  std::string* slot = field == "name"           ? &about.name
                      : field == "fullName"     ? &about.full_name
                      : field == "vendor"       ? &about.vendor
                      : field == "version"      ? &about.version
                      : field == "build"        ? &about.build
                      : field == "osType"       ? &about.os_type
                      : field == "apiType"      ? &about.api_type
                      : field == "apiVersion"   ? &about.api_version
                      : field == "instanceUuid" ? &about.instance_uuid
                                                : nullptr;
  if (slot == nullptr) return base::Errorf("about-information has no field %q", field);
  *slot = value;
  // Setting instanceUuid also sets generate_instance_uuid: an empty value turns it off and any
  // other value turns it on, so only the last instanceUuid given counts.
  if (field == "instanceUuid") about.generate_instance_uuid = !value.empty();
  return {};
}

// Applies the file in order: all about fields first, then each inventory entry through Put,
// stopping at the first failure. Whatever was applied before the failure stays in the inventory
// and the about record.
base::Error LoadInventoryConfig(const std::string& path, Inventory& inventory, AboutInfo& about) {
  try {
    YAML::Node root = YAML::LoadFile(path);
    if (root["about"]) {
      for (const auto& kv : root["about"]) {
        // A value that cannot be read as text, such as a null, falls back to the empty string; for
        // instanceUuid that turns generation off.
        if (auto err = SetAbout(about, kv.first.as<std::string>(), kv.second.as<std::string>(""))) return err;
      }
    }
    for (const auto& o : root["inventory"]) {
      nlohmann::json j = FromYaml(o);
      // A missing type or id is passed as an empty string and missing props as an empty object,
      // leaving Put to accept or refuse them.
      if (auto err = inventory.Put(j.value("type", ""), j.value("id", ""), j.value("props", nlohmann::json::object()))) {
        return base::Errorf("config %s: %s", path, err.message());
      }
    }
  } catch (const std::exception& e) {
    // yaml-cpp throws on unreadable or malformed files and on failed conversions; each becomes an
    // error naming the file.
    return base::Errorf("config %s: %s", path, e.what());
  }
  return {};
}

}  // namespace managersim
