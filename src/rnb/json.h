// The manager's REST records travel through the library's one JSON codec
// (base/json.h), whose decoding rules are those of the manager's own clients: a
// member fills the field whose key matches exactly or, failing that, regardless of
// letter case; unknown members are ignored; a member of the wrong type is an error
// ("json: cannot unmarshal string into Go struct field ContentLibraryItem.value.size
// of type int64") while the other members are still decoded.
#pragma once

#include "base/json.h"

namespace rnb {
namespace json = ::base::json;
}  // namespace rnb
