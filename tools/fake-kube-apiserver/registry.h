// The resource types the fake API server serves: the built-in ones (namespaces,
// secrets, configmaps, pods, jobs, customresourcedefinitions) and those that the
// stored CustomResourceDefinitions declare. Also renders the discovery documents
// (/api, /apis, /api/v1, /apis/GROUP, /apis/GROUP/VERSION) from them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace fakekube {

using json = nlohmann::json;

struct ResourceType {
  std::string group;                  // "" for the core group
  std::vector<std::string> versions;  // served versions, preferred first
  std::string plural;                 // "configmaps"
  std::string singular;               // "configmap"
  std::string kind;                   // "ConfigMap"
  std::string list_kind;              // "ConfigMapList"
  std::vector<std::string> short_names;
  std::vector<std::string> categories;
  bool namespaced = true;
  bool builtin = true;               // strategic merge patch is only for built-in kinds
  bool status_subresource = false;   // PUT of the object keeps status; PUT .../status changes only status
  bool log_subresource = false;      // pods/NAME/log
  bool unconditional_update = true;  // PUT without resourceVersion allowed
  bool delete_returns_status = false;  // DELETE answers with a Success Status instead of the object
  bool keeps_generation = false;       // metadata.generation, bumped when the spec changes

  std::string ApiVersion(const std::string& version) const { return group.empty() ? version : group + "/" + version; }
  bool Serves(const std::string& version) const;
};

class Registry {
 public:
  Registry();

  // The type served at GROUP/VERSION under `plural`; nullptr when there is none.
  const ResourceType* Find(const std::string& group, const std::string& version, const std::string& plural) const;
  // The type of GROUP under `plural`, whatever its versions; nullptr when unknown.
  const ResourceType* FindPlural(const std::string& group, const std::string& plural) const;
  // The type of GROUP with this kind (any version); nullptr when unknown.
  const ResourceType* FindKind(const std::string& group, const std::string& kind) const;

  // Checks a CustomResourceDefinition object and returns the type it declares.
  // The error text is the field and reason the 422 reply shows ("spec.names.plural: Required value").
  static base::Result<ResourceType> FromDefinition(const json& crd);
  // Adds or replaces the types of a definition; `Remove` drops them.
  void Put(const std::string& crd_name, ResourceType type);
  void Remove(const std::string& crd_name);
  // True when another definition (not `crd_name`) already serves this group and plural.
  bool Taken(const std::string& crd_name, const ResourceType& type) const;

  json CoreVersions(const std::string& server_address) const;  // /api
  json Groups() const;                                           // /apis
  std::optional<json> Group(const std::string& group) const;     // /apis/GROUP
  std::optional<json> Resources(const std::string& group, const std::string& version) const;

 private:
  std::vector<const ResourceType*> All() const;
  std::vector<ResourceType> builtin_;
  std::map<std::string, ResourceType> custom_;  // by definition name
};

}  // namespace fakekube
