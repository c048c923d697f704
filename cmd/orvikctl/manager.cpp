#include "manager.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "base/format.h"
#include "base/strconv.h"

namespace orvikctl {

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

}  // namespace

const char* const kManagerEnvHelp =
    "Environment:\n"
    "  hostname   the manager's host (name or address, optional scheme, port and path)\n"
    "  username   user name for the manager\n"
    "  password   password for the manager\n"
    "  insecure   true to skip certificate checks (1, t, true, 0, f, false, ...; unset: false)\n";

base::Result<common::Authentication> ManagerFromEnv() {
  common::Authentication auth;
  auth.Hostname = Env("hostname");
  auth.Username = Env("username");
  auth.Password = Env("password");
  if (auth.Hostname.empty()) {
    return base::Errorf("the environment variable hostname is not set; set it to the manager's host");
  }
  // Unset means the certificate is checked: the safe choice needs no setting.
  const std::string insecure = Env("insecure");
  const std::optional<bool> parsed = insecure.empty() ? std::optional<bool>(false) : base::ParseBool(insecure);
  if (!parsed) return base::Errorf("could not convert the insecure: %s to bool", insecure);
  auth.Insecure = *parsed;
  return auth;
}

}  // namespace orvikctl
