// Where the credentials record reads Secrets (the Fernet key): a small interface
// that start-up fills with the cluster's Secrets (orvik::Startup, through
// orvik::ClusterSecrets), so that holding credentials needs no Kubernetes code.
// A program or test without a reader reads no Secret: passwords are then taken as
// they are and EncryptPassword needs its key passed in.
//
//   common::SetSecretReader(orvik::ClusterSecrets());
//   auto data = common::ReadSecret(ctx, "managedpasswords", ns);  // key -> decoded value
#pragma once

#include <map>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace common {

using SecretData = std::map<std::string, std::string>;

class SecretReader {
 public:
  virtual ~SecretReader() = default;
  // The decoded data of Secret `name` in namespace `ns`, or the source's error
  // unchanged (a missing Secret included).
  virtual base::Result<SecretData> Read(const base::Context& ctx, const std::string& name,
                                        const std::string& ns) const = 0;
};

// Installs the process's reader (null removes it) and returns the one it replaces.
// Safe from several threads.
std::shared_ptr<const SecretReader> SetSecretReader(std::shared_ptr<const SecretReader> reader);

// Reads through the installed reader; without one: "cannot get secret: no secret
// reader is installed".
base::Result<SecretData> ReadSecret(const base::Context& ctx, const std::string& name, const std::string& ns);

}  // namespace common
