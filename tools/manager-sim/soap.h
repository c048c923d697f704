// The manager's SOAP service at /sdk: RetrieveServiceContent, Login (with the
// dravon_soap_session cookie), Logout, CurrentTime, and the faults of the wire format.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "simkit/router.h"
#include "manager-sim/inventory.h"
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
  std::string instance_uuid;  // generated when empty, unless generate_instance_uuid is false
  bool generate_instance_uuid = true;
};

using tools::sim::Call;
using tools::sim::Router;

// With an inventory, the methods of the property collector, views, search index
// and tasks are served too (inventory_soap.cpp), and every method is counted.
void RegisterSoap(Router& router, Store& store, AboutInfo about, std::shared_ptr<Inventory> inventory = nullptr);

// Element readers and reply writers of the SOAP service.
std::string LocalName(const char* name);
pugi::xml_node Child(pugi::xml_node parent, const std::string& local);
// A reply with one returnval holding `returnval` (none when it is empty), or with
// `content` (returnval elements, written by the caller) inside METHODResponse.
void Reply(Call& call, const std::string& method, const std::string& returnval);
void ReplyContent(Call& call, const std::string& method, const std::string& content);
void Fault(Call& call, const std::string& name, const std::string& text);
// A large reply built in one buffer: ReplyHead gives the envelope up to the opening
// returnval tag, the caller appends the returnval's content, and FinishReply closes
// it and hands it to the server without another copy. The bytes are Reply's.
std::string ReplyHead(const std::string& method);
void FinishReply(Call& call, const std::string& method, std::string reply);

// Serves one of the inventory's methods; false when `method` is not one of them.
bool ServeInventory(Inventory& inventory, Call& call, const std::string& method, const pugi::xml_node& call_node,
                    const std::string& session);

}  // namespace managersim
