// The manager's REST interface under /rest/com/korvane (session, content libraries,
// items, update and download sessions) and the transfer endpoints under /cls/.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "simkit/router.h"
#include "manager-sim/store.h"

namespace managersim {

using tools::sim::Call;
using tools::sim::Handler;
using tools::sim::ReplyJson;

void RegisterRest(tools::sim::Router& router, Store& store);

// The REST error body of `kind` ("not_found", ...) with `message`.
nlohmann::json ErrorBody(const std::string& kind, const std::string& message);
// Writes the REST error body for `err`.
void ReplyError(Call& call, const ApiError& err);
// Writes the REST error body for a bare status (the server kit's refusals).
void ReplyStatus(Call& call, int status, const std::string& message);

}  // namespace managersim
