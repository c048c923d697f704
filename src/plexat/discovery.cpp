// The Discovery record's text forms.
#include "base/json.h"
#include "base/yaml.h"
#include "plexat/plexat.h"

namespace plexat {
namespace {

// The record as written: secrets are never part of it, whoever filled it.
const Discovery& WithoutSecrets(const Discovery& d, Discovery& scratch) {
  bool any = false;
  for (const auto& p : d.MetadataProxies) any = any || !p.Secret.empty();
  if (!any) return d;
  scratch = d;
  for (auto& p : scratch.MetadataProxies) p.Secret.clear();
  return scratch;
}

}  // namespace

std::string DiscoveryToJSON(const Discovery& d) {
  Discovery scratch;
  return base::json::Marshal(WithoutSecrets(d, scratch));
}

std::string DiscoveryToYAML(const Discovery& d) {
  Discovery scratch;
  return base::yaml::Marshal(WithoutSecrets(d, scratch));
}

}  // namespace plexat
