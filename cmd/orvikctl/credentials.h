// The credentials the manager commands take from the environment.
#pragma once

#include <string>

#include "base/error.h"
#include "common/authentication.h"

namespace orvikctl {

// hostname, username, password and insecure (unset means the certificate is
// checked), as the upload command reads them; a pinned certificate from the PEM
// file ca_file when given, else from the variable trustedCertificate (PEM text).
// Errors: hostname unset, insecure not a truth value, ca_file unreadable.
base::Result<common::Authentication> AuthFromEnv(const std::string& ca_file = {});

}  // namespace orvikctl
