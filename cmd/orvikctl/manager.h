// The manager the manager commands talk to: named by the environment variables the
// upload command reads (hostname, username, password, insecure), except that an
// unset insecure means the certificate is checked.
#pragma once

#include "base/error.h"
#include "common/authentication.h"

namespace orvikctl {

// The "Environment:" part of a manager command's help.
extern const char* const kManagerEnvHelp;

// The credentials from the environment. Errors: hostname unset; insecure that is
// not a truth value ("could not convert the insecure: %s to bool").
base::Result<common::Authentication> ManagerFromEnv();

}  // namespace orvikctl
