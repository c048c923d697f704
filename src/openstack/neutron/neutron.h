// Finders of the Neutron configuration resources that belong to a deployment
// ("OSDeployment": its spec lists services, each with a "conf" reference
// "Kind:name") or to a cloud ("KestrumCluster": through the one OSDeployment of its
// namespace), a registry of finders by kind, and Neutron resources by name.
//
//   auto finder = neutron::LookupFinder("OSDeployment");
//   auto found = (*finder)(ctx, deployment);   // the Neutron resources, in service order
//
// The two finders above are registered by the start-up initialisers
// (startup::RunInitializers, which orvik::Startup runs). Registry and client
// cache are guarded, so lookups may come from several threads.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "common/customresource.h"
#include "k8sutils/clients.h"
#include "k8sutils/unstructured.h"

namespace neutron {

inline constexpr std::string_view kNeutronKind = "Neutron";
inline constexpr std::string_view kOSDeploymentKind = "OSDeployment";
inline constexpr std::string_view kKestrumClusterKind = "KestrumCluster";

using FinderFunc =
    std::function<base::Result<std::vector<common::CustomResourcePtr>>(const base::Context&, const common::CustomResource&)>;

// Registers finder for kind (trimmed). Errors: the kind check's, "finder cannot be
// a nil %T", "an existing %T has already been registered for CustomResource kind %s"
// unless replace is set.
base::Error RegisterFinder(const std::string& kind, FinderFunc finder, bool replace = false);
// The finder registered for kind, or none.
std::optional<FinderFunc> LookupFinder(const std::string& kind);

base::Result<std::vector<common::CustomResourcePtr>> FindFromOSDeployment(const base::Context& ctx,
                                                                          const common::CustomResource& cr);
base::Result<std::vector<common::CustomResourcePtr>> FindFromKestrumCluster(const base::Context& ctx,
                                                                            const common::CustomResource& cr);

// The Neutron resource name in namespace ns.
base::Result<common::CustomResourcePtr> Get(const base::Context& ctx, const std::string& name, const std::string& ns);
// A Neutron resource client for ns, cached per namespace (errors are not cached).
base::Result<k8sutils::ResourceClient> GetClient(const base::Context& ctx, const std::string& ns);
// Group and version of NewDefaultGVK for the kind "Neutron".
k8sutils::GroupVersionKind NewDefaultGVK();

}  // namespace neutron
