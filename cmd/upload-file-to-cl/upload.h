// The upload flow of upload-file-to-cl: connect to the manager, open a REST
// session, refuse an existing item, create the item and its update session,
// announce and stream the file, complete the session, log out.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "rnb/rnb.h"
#include "sdk/dravon/client.h"

namespace uploadcmd {

// The command's handle on the content library client: it holds one RestClient
// and offers its operations unchanged (through ->), adding nothing. It also keeps
// the manager connection whose SOAP session lives as long as the process.
struct RestClientLessK8sDependency {
  std::shared_ptr<rnb::RestClient> RestClient;
  std::shared_ptr<sdk::dravon::Client> Connection;

  rnb::RestClient* operator->() const { return RestClient.get(); }
};

// Builds the manager address from the three values (trimmed, checked), gives it
// the SOAP path, opens the manager connection with `insecure`, and creates the SDK
// REST client. The credentials record keeps the values exactly as given.
base::Result<std::unique_ptr<RestClientLessK8sDependency>> newRestClient(const std::string& hostname,
                                                                         const std::string& username,
                                                                         const std::string& password,
                                                                         bool insecure);

// Runs the whole upload; empty on success. Once the REST session is open, every
// way out logs out first (a failed logout is logged as "logout failed: %v").
base::Error uploadFileToContentLibrary(const std::string& hostname, const std::string& username,
                                       const std::string& password, bool insecure,
                                       const std::string& contentLibraryName, const std::string& filename,
                                       const std::string& sourceDirectory);

}  // namespace uploadcmd
