// The simulator's configuration files: users and the seed objects of one variant.
#pragma once

#include <string>

#include "base/error.h"
#include "plexa-sim/auth.h"
#include "plexa-sim/options.h"
#include "plexa-sim/tstore.h"
#include "plexa-sim/vdata.h"

namespace plexasim {

struct Seeds {
  Users& users;
  TStore& tstore;
  Json& node;  // Plexa-T node properties, defaults filled
  VData& vdata;
};

// The node properties a Plexa-T simulator answers when its configuration names none.
Json DefaultNode();

// Loads a YAML or JSON file (JSON is read as YAML); keys of the other variant and
// unknown keys are refused. Fails naming the file and what is wrong.
base::Error LoadConfig(const std::string& path, Variant variant, Seeds& seeds);

}  // namespace plexasim
