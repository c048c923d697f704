// Endpoint discovery: connect to a managed endpoint (a Dravon virtualization
// manager, a Plexa network manager of either variant) with the credentials of its
// custom resource and report what is there. Two tables, filled once at start-up,
// pick the discover function and the status condition type by the endpoint's kind.
//
//   auto fn = discovery::GetDiscoverFunc(auth.Kind);       // "unknown or unsupported ..." when none
//   if (!fn) return fn.error();
//   auto [found, err] = (*fn)(&auth, auth.Kind);
//   std::string json = discovery::ToJSON(*found);
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/dynamic.h"
#include "base/error.h"
#include "common/authentication.h"
#include "common/status.h"
#include "k8sutils/unstructured.h"
#include "plexat/plexat.h"
#include "plexav/types.h"

namespace discovery {

// What a discovery found: the generic map of a Dravon manager, or the Discovery
// record of a Plexa-T or Plexa-V manager.
using Found = std::variant<base::Dynamic, plexat::Discovery, plexav::Discovery>;

// A discover function's result and error. Both may be set: DiscoverDravon returns
// its map together with the error of getting the resource client.
struct Outcome {
  std::optional<Found> result;
  base::Error err;
};

using DiscoverFunc = std::function<Outcome(const common::Authentication* auth, const std::string& kind)>;

// The tables (empty before start-up). DiscoverFuncs has an entry for every kind
// that has a function; ConditionTypes also has "" (no kind): "Discovery".
const std::map<std::string, DiscoverFunc>& DiscoverFuncs();
const std::map<std::string, common::ConditionType>& ConditionTypes();
// The function of a kind; "" and unknown kinds fail with "unknown or unsupported
// Plexa discovery kind: '%s'".
base::Result<DiscoverFunc> GetDiscoverFunc(const std::string& kind);
// The condition type of a kind; that of "" for a kind without one.
common::ConditionType GetConditionType(const std::string& kind);
// The group, version and kind stored at start-up: the lifecycle manager's API
// group, "v1alpha1", "Discovery".
k8sutils::GroupVersionKind DefaultGroupVersionKind();

// "plexa" and "PLEXA" are detected first (utils::DetectPlexaType); then "plexat"
// or "plexav" runs that client's discovery (a Plexa-T session is closed on every
// way out). Every other kind (letter case counts): "unknown or unsupported Plexa
// discovery kind: '%s'".
Outcome DiscoverPlexa(const common::Authentication* auth, const std::string& kind);

// Opens a manager session (logged out on every way out), discovers the topology and
// returns the legacy overview as a generic map, with "vm_moid" and "vm_ip" when the
// management VM was found. Then writes the label "mgmt" (set with the VM, removed
// without it) onto the credentials' custom resource with one update; nothing is
// written before that step. The kind is not used.
Outcome DiscoverDravon(const common::Authentication* auth, const std::string& kind);

// The forms of a result: compact JSON and YAML (the record's key order), and one
// line for a status condition ("plexav: 3 VDN scopes, 2 VDN switches").
std::string ToJSON(const Found& found);
std::string ToYAML(const Found& found);
std::string Summary(const Found& found);

}  // namespace discovery
