// The manager the manager commands talk to: named by the environment variables the
// upload command reads (hostname, username, password, insecure), except that an
// unset insecure means the certificate is checked.
#pragma once

#include "credentials.h"

namespace orvikctl {

// The "Environment:" part of a manager command's help.
extern const char* const kManagerEnvHelp;

// The credentials from the environment: AuthFromEnv (credentials.h).

}  // namespace orvikctl
