// Which variant of the Plexa network manager answers at a host: an authenticated
// GET of /api/v1/node that answers 200 means Plexa-T, any other status Plexa-V (so
// a Plexa-T manager that refuses the credentials is reported as Plexa-V).
//
//   auto kind = utils::DetectPlexaType("mgr", user, password, trusted, false);   // "plexat" or "plexav"
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "utils/tls.h"

namespace utils {

// "plexat" or "plexav". The address is https://HOST[:PORT]/api/v1/node from the
// host text (utils/host_text.h; its path is not used). Errors: the reachability
// probe's (unchanged), and "failed to detect Plexa type for host at %s: %s" for a
// host text that names no address or a request that got no answer.
base::Result<std::string> DetectPlexaType(std::string_view hostname, std::string_view username,
                                          std::string_view password, const Certificate& trusted, bool insecure);

}  // namespace utils
