// Changes environment variables for the life of a guard and puts back what was
// there before (set or unset), in reverse order of the changes.
//
//   testsupport::EnvGuard env("SSL_CERT_FILE", ca_file);
//   env.Unset("HTTPS_PROXY");
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

class EnvGuard {
 public:
  EnvGuard() = default;
  // Sets `name` to `value`, or unsets it when value is nullopt.
  EnvGuard(const std::string& name, std::optional<std::string> value);
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

  void Set(const std::string& name, const std::string& value);
  void Unset(const std::string& name);

 private:
  void Remember(const std::string& name);
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace testsupport
