// A custom resource as the commands name it: KIND/NAME with -n NAMESPACE.
#pragma once

#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "common/customresource.h"

namespace orvikctl {

struct Target {
  std::string kind, name, ns;
};

// KIND/NAME with the kind as its definition names it ("neutron" -> "Neutron") and
// the namespace ns, else $NAMESPACE, the kubeconfig's, or "default".
base::Result<Target> ResolveTarget(const base::Context& ctx, const std::string& ref,
                                   const std::optional<std::string>& ns);
// Loads and wraps the resource (default group and version).
base::Result<common::CustomResourcePtr> LoadTarget(const base::Context& ctx, const Target& t);

}  // namespace orvikctl
