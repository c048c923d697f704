#include "plexav/types.h"

#include "base/json.h"
#include "base/xml.h"
#include "base/yaml.h"

namespace plexav {

namespace {

// The manager's value rules: every value trimmed, a value that does not parse as
// its field's type (an integer outside the signed 32-bit range included) fails.
template <class T>
base::Error Decode(std::string_view xml, T& out) {
  return base::xml::Unmarshal(xml, out, {.strict = true, .trim_text = true});
}

}  // namespace

base::Error DecodeXML(std::string_view xml, VDNScopeList& out) { return Decode(xml, out); }
base::Error DecodeXML(std::string_view xml, VDNSwitchList& out) { return Decode(xml, out); }
base::Error DecodeXML(std::string_view xml, DravonConfig& out) { return Decode(xml, out); }

std::string ToJSON(const Discovery& d) { return base::json::Marshal(d); }
std::string ToYAML(const Discovery& d) { return base::yaml::Marshal(d); }

}  // namespace plexav
