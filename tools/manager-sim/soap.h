// The manager's SOAP service at /sdk: RetrieveServiceContent, Login (with the
// dravon_soap_session cookie), Logout, CurrentTime, and the faults of the wire format.
#pragma once

#include <string>

#include "common/router.h"
#include "manager-sim/store.h"

namespace managersim {

// What RetrieveServiceContent reports about the manager.
struct AboutInfo {
  std::string name = "Dravon Manager";
  std::string full_name = "Dravon Manager 6.7.0 (simulated)";
  std::string vendor = "Orvik";
  std::string version = "6.7.0";
  std::string build = "1";
  std::string os_type = "linux-x64";
  std::string api_type = "Dravonhub";
  std::string api_version = "6.7";
  std::string instance_uuid;  // generated when empty
};

void RegisterSoap(tools::sim::Router& router, Store& store, AboutInfo about);

}  // namespace managersim
