/*
 * Holds the environment section of the manager commands' help text, which other files reach
 * through the header's declaration.
 */
#include "manager.h"

namespace orvikctl {

const char* const kManagerEnvHelp =
    "Environment:\n"
    "  hostname   the manager's host (name or address, optional scheme, port and path)\n"
    "  username   user name for the manager\n"
    "  password   password for the manager\n"
    "  insecure   true to skip certificate checks (1, t, true, 0, f, false, ...; unset: false)\n";

}  // namespace orvikctl
