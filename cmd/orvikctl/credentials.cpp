/*
 * Builds the manager's Authentication from environment variables. Missing hostname or an insecure
 * value that is not a truth value is an error. The pinned certificate comes from a file or from
 * the environment.
 */
#include "credentials.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>

#include "base/format.h"
#include "base/strconv.h"

namespace orvikctl {

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  // Unset and empty variables both come back as "", so callers cannot tell them apart.
  return v != nullptr ? v : "";
}

}  // namespace

base::Result<common::Authentication> AuthFromEnv(const std::string& ca_file) {
  common::Authentication auth;
  auth.Hostname = Env("hostname");
  auth.Username = Env("username");
  auth.Password = Env("password");
  if (auth.Hostname.empty()) {
    return base::Errorf("the environment variable hostname is not set; set it to the manager's host");
  }
  // Unset means the certificate is checked: the safe choice needs no setting.
  const std::string insecure = Env("insecure");
  // An empty insecure counts as false; otherwise base::ParseBool decides, and a value it rejects
  // gives an error.
  const std::optional<bool> parsed = insecure.empty() ? std::optional<bool>(false) : base::ParseBool(insecure);
  if (!parsed) return base::Errorf("could not convert the insecure: %s to bool", insecure);
  auth.Insecure = *parsed;
  if (!ca_file.empty()) {
    std::ifstream in(ca_file, std::ios::binary);
    if (!in) return base::Errorf("cannot read the CA file %q", ca_file);
    // The whole file is read in binary mode into TrustedCertificate; when ca_file is given,
    // trustedCertificate is not consulted.
    auth.TrustedCertificate.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    auth.TrustedCertificate = Env("trustedCertificate");
  }
  return auth;
}

}  // namespace orvikctl
