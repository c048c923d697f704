// The Plexa manager as the environment names it, for the plexa and discover
// commands: hostname, username, password, insecure (unset: certificates are
// checked) and the trusted certificate from --ca-file or trustedCertificate (PEM).
#pragma once

#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "plexat/plexat.h"

namespace orvikctl {

// Help lines for the variables above.
extern const char* const kPlexaEnvHelp;

// A connected Plexa-T client (session open); ca_file may be empty.
base::Result<std::unique_ptr<plexat::Client>> PlexaTClientFromEnv(const base::Context& ctx, const std::string& ca_file);

}  // namespace orvikctl
