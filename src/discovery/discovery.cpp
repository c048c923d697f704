/*
 * Runs discovery against a managed endpoint and turns what it finds into JSON, YAML or a one-line
 * summary. DiscoverPlexa first turns the generic kinds "plexa" and "PLEXA" into a detected
 * variant, then runs that variant's client discovery. DiscoverDravon opens a session, collects the
 * topology, converts the legacy overview into a generic map, and only at the end writes the "mgmt"
 * label onto the credentials' custom resource. Every discover function builds its Outcome through
 * Fail or Done. The three output forms check which alternative of Found is held: the map first,
 * then Plexa-T, and otherwise Plexa-V.
 */
#include "discovery/discovery.h"

#include <memory>

#include "base/context.h"
#include "base/format.h"
#include "base/json.h"
#include "base/log.h"
#include "base/yaml.h"
#include "common/customresource.h"
#include "k8sutils/kubeclient.h"
#include "plexav/plexav.h"
#include "si/entity/summary.h"
#include "si/entity/value.h"
#include "si/si.h"
#include "utils/plexa_detect.h"

namespace discovery {

namespace {

// An outcome that carries only the error, with no result.
Outcome Fail(base::Error err) { return {std::nullopt, std::move(err)}; }

// Emplaces by the decayed type, so an rvalue Discovery or Dynamic picks the matching alternative
// of Found; err may be set alongside the result.
template <class T>
Outcome Done(T&& found, base::Error err = {}) {
  Outcome out;
  out.result.emplace(std::in_place_type<std::remove_cvref_t<T>>, std::forward<T>(found));
  out.err = std::move(err);
  return out;
}

}  // namespace

Outcome DiscoverPlexa(const common::Authentication* auth, const std::string& requested) {
  std::string kind = requested;
  // Only these two spellings trigger detection; the detected text then falls through to the checks
  // below, so any detected value other than "plexat" or "plexav" ends in the unknown-kind error.
  if (kind == "plexa" || kind == "PLEXA") {
    // The null check covers only this detection branch; the "plexat" and "plexav" branches pass
    // auth to the client constructors as given.
    if (auth == nullptr) {
      return Fail(base::Errorf("cannot detect Plexa type: object %s is nil", "*common.Authentication"));
    }
    auto detected = utils::DetectPlexaType(auth->Hostname, auth->Username, auth->Password,
                                           auth->TrustedCertificateX509(), auth->Insecure);
    if (!detected) return Fail(detected.error());
    kind = *detected;
  }
  if (kind == "plexat") {
    const base::Context ctx = base::Context::Background();
    auto client = plexat::NewClientFromAuth(ctx, auth);
    if (!client) return Fail(client.error());
    auto d = (*client)->Discover(ctx);
    // Close runs before the discovery result is checked, so the session is closed whether or not
    // Discover failed; a close error is logged as a warning and does not change the outcome.
    if (auto err = (*client)->Close(ctx)) (*client)->Log().Warnf("%s", err);
    if (!d) return Fail(d.error());
    return Done(std::move(*d));
  }
  if (kind == "plexav") {
    auto client = plexav::NewClientFromAuth(auth);
    if (!client) return Fail(client.error());
    auto d = (*client)->Discover();
    if (!d) return Fail(d.error());
    return Done(std::move(*d));
  }
  return Fail(base::Errorf("unknown or unsupported Plexa discovery kind: '%s'", kind));
}

Outcome DiscoverDravon(const common::Authentication* auth, const std::string& /*kind*/) {
  auto opened = si::NewSessionFromAuth(auth);
  if (!opened) return Fail(base::Errorf("failed to create Dravon Discovery Session: \n\t%s", opened.error()));
  // The session is logged out on every way out, failures included.
  struct LogoutOnExit {
    si::Session* s;
    ~LogoutOnExit() { s->Logout(); }
  } logout{opened->get()};
  si::Session& session = **opened;

  auto [overview, vm, derr] = session.Discover();
  if (derr) return Fail(base::Errorf("topology discovery error: %s", derr));
  // A missing overview counts as a failure even when no error was reported.
  if (!overview) return Fail(base::Error("topology discovery error: the topology could not be collected"));

  // The overview is put into the legacy format, dumped to JSON and parsed back, so the result is a
  // plain generic map; anything other than an object is rejected below.
  const std::string legacy = si::entity::DumpJSON(si::entity::LegacyOverviewJSON(si::entity::LegacyFormat(*overview)));
  auto parsed = base::json::Parse(legacy);
  if (!parsed) return Fail(base::Errorf("failed to unmarshal recommendations: %v", parsed.error()));
  base::Dynamic result = std::move(*parsed);
  if (!result.is_object()) return Fail(base::Errorf("failed to unmarshal recommendations: %v", "not a map"));

  const base::Context ctx = base::Context::Background();
  auto latest = common::GetLatestCustomResource(ctx, auth->Object.get());
  if (!latest) return Fail(base::Errorf("failure while retrieving parent resource: %s", latest.error()));

  // Labels are edited on a copy of the fetched object, so the update below sends that object's own
  // metadata back.
  k8sutils::Unstructured copy = latest->Latest->Object;
  auto labels = copy.GetLabels();
  // With a VM the label is set to an empty value and the VM's id and IP are added; a missing IP
  // fails before anything is written. Without a VM the label is erased.
  if (vm) {
    labels["mgmt"] = "";
    const std::string ip = vm->PrimaryIP();
    if (ip.empty()) return Fail(base::Error("could not find IP Address"));
    result["vm_moid"] = vm->Reference().Value;
    result["vm_ip"] = ip;
  } else {
    labels.erase("mgmt");
  }
  copy.SetLabels(labels);

  const auto gvk = copy.GetGroupVersionKind();
  auto rc = k8sutils::GetResourceClient(ctx, copy.GetNamespace(), gvk.Group, gvk.Version, gvk.Kind);
  // If no resource client can be obtained, the discovered map is still returned with that error
  // alongside, and the labels are not written.
  if (!rc) return Done(std::move(result), rc.error());
  auto updated = rc->Client.Update(ctx, copy.Object());
  // A failed label update discards the discovered map.
  if (!updated) return Fail(base::Errorf("failed to update labels on Dravon CR: %s", updated.error()));
  return Done(std::move(result));
}

std::string ToJSON(const Found& found) {
  if (const auto* map = std::get_if<base::Dynamic>(&found)) return base::json::Dump(*map);
  if (const auto* t = std::get_if<plexat::Discovery>(&found)) return plexat::DiscoveryToJSON(*t);
  return plexav::ToJSON(std::get<plexav::Discovery>(found));
}

std::string ToYAML(const Found& found) {
  if (const auto* map = std::get_if<base::Dynamic>(&found)) return base::yaml::Marshal(*map);
  if (const auto* t = std::get_if<plexat::Discovery>(&found)) return plexat::DiscoveryToYAML(*t);
  return plexav::ToYAML(std::get<plexav::Discovery>(found));
}

std::string Summary(const Found& found) {
  if (const auto* map = std::get_if<base::Dynamic>(&found)) {
    // Counts the entries of an object-valued key, minus one when it has "_order": {"a":…, "b":…,
    // "_order":…} gives 2. A key that is absent or not an object gives 0.
    auto count = [&](const char* key) -> std::size_t {
      auto it = map->find(key);
      if (it == map->end() || !it->is_object()) return 0;
      return it->size() - (it->contains("_order") ? 1 : 0);
    };
    std::string line = base::Sprintf("dravon: %d clusters, %d hosts, %d vms", count("clusters"), count("hosts"),
                                     count("vms"));
    // The management VM part appears only when "vm_moid" is a string; a missing "vm_ip" prints as
    // empty.
    if (auto moid = map->find("vm_moid"); moid != map->end() && moid->is_string()) {
      line += base::Sprintf(", management VM %s (%s)", moid->get<std::string>(), map->value("vm_ip", ""));
    } else {
      line += ", no management VM";
    }
    return line;
  }
  if (const auto* t = std::get_if<plexat::Discovery>(&found)) {
    return base::Sprintf("%s: %d routers, %d policy gateways, %d overlay and %d VLAN transport zones, %d DHCP profiles, "
                         "%d metadata proxies",
                         t->PlexaType, t->Routers.size(), t->PolicyGateways.size(), t->OverlayTransportZones.size(),
                         t->VLANTransportZones.size(), t->DHCPProfiles.size(), t->MetadataProxies.size());
  }
  // Neither of the first two alternatives matched, so the variant holds the Plexa-V record.
  const auto& d = std::get<plexav::Discovery>(found);
  return base::Sprintf("%s: %d VDN scopes, %d VDN switches", d.PlexaType, d.VDNScopes.size(), d.VDNSwitches.size());
}

}  // namespace discovery
