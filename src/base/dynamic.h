// The dynamic value of the library: nested maps of text keys (kept sorted), lists,
// text, 64-bit integers, floating-point numbers, truth values and null. Schemaless
// Kubernetes objects, the "spec" sections of custom resources and generic overviews are all of this type.
#pragma once

#include <nlohmann/json.hpp>

namespace base {
using Dynamic = nlohmann::json;
}  // namespace base
