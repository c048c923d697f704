// Manifests as kubectl reads them: YAML (one or more documents separated by "---")
// or JSON, each document one object or a List whose items are objects.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace fakekube {

// The objects of a manifest text in document order; empty documents are skipped.
// YAML scalars become JSON values the way kubectl reads them: plain true/false/yes/no/
// on/off are truth values, plain numbers are numbers, ~ and null are null, quoted
// scalars stay text.
base::Result<std::vector<nlohmann::json>> ParseManifests(const std::string& text);

// One YAML document as a JSON value (same scalar rules).
base::Result<nlohmann::json> ParseYamlDocument(const std::string& text);

}  // namespace fakekube
