// The manager's REST interface under /rest/com/korvane (session, content libraries,
// items, update and download sessions) and the transfer endpoints under /cls/.
#pragma once

#include "manager-sim/server.h"
#include "manager-sim/store.h"

namespace managersim {

void RegisterRest(Router& router, Store& store);

}  // namespace managersim
