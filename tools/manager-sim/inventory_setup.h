// The inventory's part of the simulator's command line and configuration file, and
// its test hooks.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "simkit/router.h"
#include "manager-sim/inventory.h"
#include "manager-sim/soap.h"

namespace managersim {

struct InventoryOptions {
  int scale = 0;              // --inventory-scale N
  double task_seconds = 0;    // --task-seconds S
  std::vector<std::pair<std::string, std::string>> about;  // --about FIELD=VALUE
};

// Takes the inventory's options out of `args` (leaving the rest for ParseOptions).
base::Result<InventoryOptions> TakeInventoryOptions(std::vector<std::string>& args);
// The --help text of those options, the configuration file's inventory and the hooks.
std::string InventoryUsage();
// Sets one about-information field by its wire name (apiType, instanceUuid, ...).
base::Error SetAbout(AboutInfo& about, const std::string& field, const std::string& value);
// Reads the "about" map and the "inventory" list of a YAML or JSON configuration file.
base::Error LoadInventoryConfig(const std::string& path, Inventory& inventory, AboutInfo& about);
// GET /_sim/inventory, GET /_sim/inventory/ID, POST /_sim/inventory.
void RegisterInventoryHooks(tools::sim::Router& router, std::shared_ptr<Inventory> inventory);

}  // namespace managersim
