// The manager's interface of each variant, on the simulator kit's router.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "plexa-sim/auth.h"
#include "plexa-sim/hooks.h"
#include "plexa-sim/tstore.h"
#include "plexa-sim/vdata.h"
#include "simkit/router.h"

namespace plexasim {

// The Plexa-T error body: {"httpStatus":..,"error_code":..,"error_message":..,
// "module_name":"common-services"}; a 401 also asks for Basic.
void TError(tools::sim::Call& call, int status, const std::string& message);
// The Plexa-V error body: <error><errorCode>N</errorCode><details>..</details></error>.
void VError(tools::sim::Call& call, int status, const std::string& message);

struct TApi {
  TStore& store;
  const Users& users;
  Sessions& sessions;
  Observer& observer;
  Json node;           // the node's properties as configured (system_time is added per call)
  std::string prefix;  // a path before /api (a manager behind a proxy); "" or "/x"
};
void RegisterT(tools::sim::Router& router, std::shared_ptr<TApi> api);

struct VApi {
  const VData& data;
  const Users& users;
  std::string prefix;  // as TApi::prefix
};
void RegisterV(tools::sim::Router& router, std::shared_ptr<VApi> api);

// `prefix` as a regular expression that matches it literally.
std::string PrefixPattern(const std::string& prefix);

// GET / without credentials: the reachability probe's page.
void RegisterRoot(tools::sim::Router& router);

}  // namespace plexasim
