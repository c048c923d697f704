// Process environment settings of the custom resource code: the namespace we run in,
// the name of the lifecycle manager's configuration map, commands taken from
// environment variables, and the process-wide configuration map.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/dynamic.h"
#include "base/error.h"

namespace env {

// The value of NAMESPACE; empty when unset.
std::string GetNamespace();
// The value of ORVIK_CONFIG_MAP_NAME; empty when unset.
std::string GetKestrumConfigMapName();
// The variable's value split at every single blank ("a  b" gives "a", "", "b"), or
// "env variable NAME is not defined or empty" when it is unset or empty.
base::Result<std::vector<std::string>> GetCommandFromEnv(const std::string& name);

// The process-wide configuration map, empty until something fills it. Readers such
// as the Helm jobs look up "HELM_REPO" (text) and "HELM_TIMEOUT_IN_SEC" (integer).
// Every access holds the map's lock.
class ConfigMap {
 public:
  static ConfigMap& Instance();
  // The value of key, or null when absent.
  base::Dynamic Get(const std::string& key) const;
  void Set(const std::string& key, base::Dynamic value);

 private:
  mutable std::mutex mu_;
  std::map<std::string, base::Dynamic> values_;
};

}  // namespace env
