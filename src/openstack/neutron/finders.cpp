/*
 * Finds the Neutron resources that a deployment or a cluster refers to. FindFromOSDeployment reads
 * spec.services, keeps the entries whose "service" is "neutron", parses each one's "conf"
 * reference into kind and name, and fetches each named Neutron from the deployment's namespace.
 * FindFromKestrumCluster lists the OSDeployments in the cluster's namespace, requires exactly one,
 * wraps it as a CustomResource and hands it to FindFromOSDeployment. Any malformed entry or failed
 * fetch fails the whole call, so there is no partial result.
 */
#include "openstack/neutron/neutron.h"

#include "base/format.h"
#include "k8sutils/kubeclient.h"
#include "k8sutils/objects.h"
#include "utils/names.h"
#include "utils/reflect/reflect.h"

namespace neutron {

namespace {

// Go-style type names used only in error texts; nothing is checked against them.
constexpr std::string_view kMapType = "map[string]interface {}";
constexpr std::string_view kListType = "[]interface {}";
constexpr std::string_view kWrapperType = "*common.CustomResource";
constexpr std::string_view kObjectType = "*unstructured.Unstructured";

// Reads a required text key of one services entry; i is the entry's index in the services list and
// is used only in messages.
base::Result<std::string> ReadKey(const base::Dynamic& entry, const char* key, std::size_t i,
                                  const common::CustomResource& cr) {
  auto v = utils::GetValueAsStr(entry, key);
  if (v.error) {
    return base::Errorf("failed to extract key '%s' from %s at index %d in %s: %s", key, kMapType, i, cr.LogName(),
                        v.error);
  }
  // A key that is absent and a key whose text is empty give the same "malformed" error.
  if (v.empty || v.value.empty()) {
    return base::Errorf("malformed service definition in '%s' at index %d: no value associated with '%s' key in "
                        "object type %s in %s",
                        "services", i, key, kMapType, cr.LogName());
  }
  return v.value;
}

}  // namespace

base::Result<std::vector<common::CustomResourcePtr>> FindFromOSDeployment(const base::Context& ctx,
                                                                          const common::CustomResource& cr) {
  if (auto err = common::AssertCRKind(&cr, std::string(kOSDeploymentKind))) return err;
  auto spec = k8sutils::GetSpec(cr.UnstructuredContent());
  if (!spec) return spec.error();
  auto services = spec->find("services");
  if (services == spec->end()) return base::Errorf("%s does not define any services", cr.LogName());
  if (!services->is_array()) {
    return base::Errorf("failed to convert services from %T to %s for %s", *services, kListType, cr.LogName());
  }
  // Every entry is validated before anything is fetched, so a bad entry late in the list fails the
  // call without any request. Names stay in service order and duplicates are kept, so each one is
  // fetched.
  std::vector<std::string> names;
  for (std::size_t i = 0; i < services->size(); ++i) {
    const base::Dynamic& entry = (*services)[i];
    if (!entry.is_object()) {
      return base::Errorf("failed to convert serviceObj at index %d from %T to %s for %s", i, entry,
                          kMapType, cr.LogName());
    }
    auto service = ReadKey(entry, "service", i, cr);
    if (!service) return service.error();
    // Entries for other services are skipped once "service" is read, so their "conf" is never
    // checked; they still need a non-empty "service".
    if (*service != "neutron") continue;
    auto conf = ReadKey(entry, "conf", i, cr);
    if (!conf) return conf.error();
    auto ref = utils::GetKindAndName(*conf);
    if (!ref) {
      return base::Errorf("invalid configuration reference '%s' in service definition at index %d in %s: %s", *conf,
                          i, cr.LogName(), ref.error());
    }
    // The kind must equal "Neutron" exactly, including case.
    if (ref->Kind != kNeutronKind) {
      return base::Errorf(
          "invalid configuration reference '%s' in service definition at index %d in %s: expected a Neutron kind, "
          "not a %s kind",
          *conf, i, cr.LogName(), ref->Kind);
    }
    names.push_back(ref->Name);
  }
  std::vector<common::CustomResourcePtr> out;
  for (std::size_t k = 0; k < names.size(); ++k) {
    // Each Neutron is looked up in the namespace of the deployment, not a namespace named by the
    // reference.
    auto n = Get(ctx, names[k], cr.GetNamespace());
    // k counts Neutron references, not services entries: with services [keystone, neutron] a
    // failed fetch reports index 0.
    if (!n) return base::Errorf("error while processing item at index %d: %s", k, n.error());
    out.push_back(*n);
  }
  return out;
}

base::Result<std::vector<common::CustomResourcePtr>> FindFromKestrumCluster(const base::Context& ctx,
                                                                            const common::CustomResource& cr) {
  if (auto err = common::AssertCRKind(&cr, std::string(kKestrumClusterKind))) return err;
  const auto gvk = k8sutils::NewDefaultGVK(std::string(kOSDeploymentKind));
  // The list is not filtered, so every OSDeployment in the cluster's namespace counts toward the
  // one required.
  auto rc = k8sutils::GetResourceClient(ctx, cr.GetNamespace(), gvk.Group, gvk.Version, gvk.Kind);
  if (!rc) {
    return base::Errorf("failed to create a new OSDeployment client to list objects associated with %s: %s",
                        cr.LogName(), rc.error());
  }
  auto list = rc->Client.List(ctx);
  if (!list) return base::Errorf("failed to list OSDeployments found in %s: %s", cr.LogName(), list.error());
  std::vector<k8sutils::Unstructured> items;
  for (const auto& item : (*list)["items"]) {
    // Items that are not maps are skipped and are not counted.
    if (item.is_object()) items.emplace_back(item);
  }
  if (items.empty()) return base::Errorf("no OSDeployments are associated with %s", cr.LogName());
  if (items.size() > 1) {
    return base::Errorf(
        "cannot list Neutrons in %s: too many OSDeployments found in namespace '%s'; expected exactly 1, but have %d",
        cr.LogName(), cr.GetNamespace(), items.size());
  }
  auto deployment = common::NewCustomResource(ctx, &items[0], items[0].GetLabels());
  if (!deployment) {
    return base::Errorf("cannot list Neutrons in %s: failed to convert OSDeployment from %s to %s: %s", cr.LogName(),
                        kObjectType, kWrapperType, deployment.error());
  }
  auto found = FindFromOSDeployment(ctx, **deployment);
  // An error from the nested finder is wrapped with the cluster's name, so the message carries
  // both prefixes.
  if (!found) return base::Errorf("cannot list Neutrons in %s: %s", cr.LogName(), found.error());
  return found;
}

}  // namespace neutron
