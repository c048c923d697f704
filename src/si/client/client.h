// The logged-in SOAP connection to the manager that a session is built on.
//
//   auto c = si::client::NewClient("mgr.example", "admin", password, nullptr);
//   if (!c) return c.error();
//
// The address carries the user name and password only while the client logs in;
// no error, log line or persistence form of the client contains the password.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/log.h"
#include "sdk/dravon/client.h"
#include "utils/tls.h"
#include "utils/url.h"

namespace si::client {

// The manager's SOAP address: NewURLFromArgs, then the "/sdk" path rule.
base::Result<utils::URL> newURL(std::string_view hostname, std::string_view username, std::string_view password,
                                bool insecure);

// Connects (reachability and certificate check by one GET of the SDK address),
// retrieves the service content and logs in. Only the last insecure value counts;
// none means false. trusted: a certificate trusted beside the system roots, or null.
base::Result<std::shared_ptr<sdk::dravon::Client>> NewClient(std::string_view hostname, std::string_view username,
                                                             std::string_view password,
                                                             const utils::Certificate& trusted,
                                                             std::initializer_list<bool> insecure = {});

// The entry NewClient built last (fields "hostname", "username", "insecure").
base::log::Entry PackageLog();
// Whether NewClient has built an entry yet.
bool HasPackageLog();

}  // namespace si::client
