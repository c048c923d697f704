// The library's client of a Plexa-T network manager: connects and checks the
// credentials, lists transport zones, logical routers (and the policy gateways
// among them), DHCP server profiles and metadata proxies, reads the manager's
// certificate, gathers everything into a Discovery record, and finds, creates or
// updates DHCP profiles and metadata proxies from a desired state.
//
//   auto c = plexat::NewClient(ctx, "https://mgr", user, pass, nullptr, {false});
//   if (!c) return c.error();                  // already logged
//   auto d = (*c)->Discover(ctx);
//   (*c)->Close(ctx);                          // ends the manager session
//   std::string text = plexat::DiscoveryToJSON(*d);
//
// Every message said to be logged is written at error level on the client's entry
// (fields apiType=Plexa-T, hostname, username). A host text with user information
// is used without it and logged with its password as "xxxxx". A metadata proxy's
// secret is never logged, never put in an error and never written by the
// discovery forms.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "pki/discovery.h"
#include "sdk/plexat/client.h"
#include "utils/reflect/reflect_struct.h"
#include "utils/tls.h"

namespace common {
class Authentication;
}

namespace plexat {

using sdk::plexat::DhcpProfile;
using sdk::plexat::LogicalRouter;
using sdk::plexat::MetadataProxy;
using sdk::plexat::NodeProperties;
using sdk::plexat::ResourceLink;
using sdk::plexat::ResourceTag;
using sdk::plexat::TransportZone;

// The transport type of a zone as the manager reports it ("OVERLAY", "VLAN", ...).
using TransportZoneType = std::string;

inline constexpr std::string_view kPlexaType = "plexat";

// What Discover gathers. Both text forms keep this key order, write every key (an
// empty list as []) and never write a metadata proxy's secret.
struct Discovery {
  static constexpr std::string_view kTypeName = "plexat.Discovery";
  pki::Discovery Certificate;
  std::string PlexaType{kPlexaType};
  std::vector<DhcpProfile> DHCPProfiles;
  std::vector<MetadataProxy> MetadataProxies;
  std::vector<LogicalRouter> Routers;          // router type TIER0, policy ones included
  std::vector<LogicalRouter> PolicyGateways;   // tagged "policyPath", ids and links adjusted
  std::vector<TransportZone> OverlayTransportZones;
  std::vector<TransportZone> VLANTransportZones;
  static constexpr auto Fields() {
    return std::tuple{
        base::Field("Certificate", &Discovery::Certificate, {.json = "certificate", .yaml = "certificate"}),
        base::Field("PlexaType", &Discovery::PlexaType, {.json = "plexaType", .yaml = "plexaType"}),
        base::Field("DHCPProfiles", &Discovery::DHCPProfiles, {.json = "dhcpProfiles", .yaml = "dhcpProfiles"}),
        base::Field("MetadataProxies", &Discovery::MetadataProxies,
                    {.json = "metadataProxies", .yaml = "metadataProxies"}),
        base::Field("Routers", &Discovery::Routers, {.json = "routers", .yaml = "routers"}),
        base::Field("PolicyGateways", &Discovery::PolicyGateways, {.json = "policyGateways", .yaml = "policyGateways"}),
        base::Field("OverlayTransportZones", &Discovery::OverlayTransportZones,
                    {.json = "overlayTransportZones", .yaml = "overlayTransportZones"}),
        base::Field("VLANTransportZones", &Discovery::VLANTransportZones,
                    {.json = "vlanTransportZones", .yaml = "vlanTransportZones"})};
  }
};

std::string DiscoveryToJSON(const Discovery& d);
std::string DiscoveryToYAML(const Discovery& d);

// The last value given, false when none.
bool optionalBool(const std::vector<bool>& values);

// The SDK configuration for a manager: host text split by the address rules, base
// path ending in "/api/v1", trimmed credentials (empty ones fail together: "cannot
// create new Plexa-T client: expected hostname as a non-nil string,expected ..."),
// the HTTP client, retries; then the base address is probed over TLS
// (a certificate refusal is logged as "TLS validation error while connecting to
// ..." and returned as it is). Parse failures: "cannot initialize Plexa-T API
// client: error while parsing hostname '%s': %s".
base::Result<sdk::plexat::Configuration> NewConfigurationForClient(const base::Context& ctx, std::string_view hostname,
                                                                   std::string_view username, std::string_view password,
                                                                   const utils::Certificate& certificate,
                                                                   const std::vector<bool>& insecure = {});

// A finder's list operation.
template <class T>
using ListFunc = std::function<base::Result<std::vector<T>>(const base::Context&)>;

// What an ensure operation did.
enum class Outcome { kFound, kCreated, kUpdated, kUnchanged, kNotUpdated };
std::string_view OutcomeText(Outcome o);  // "found", "created", "updated", "unchanged", "not updated"

template <class T>
struct Ensured {
  T Object;
  Outcome Result = Outcome::kFound;
};

class Client {
 public:
  // The SDK client (its operations are the client's own).
  std::shared_ptr<sdk::plexat::APIClient> API;
  // When set, FindObject logs at debug level why each object did not match.
  bool VerboseLogging = false;

  // Destroys the manager session when Close was not called (within 10 s).
  ~Client();

  // The client's entry (the directory-wide one when it has none).
  const base::log::Entry& Log() const;
  // Logs a failure at error level and returns it unchanged; success passes through.
  base::Error Error(base::Error err) const;
  // Formats, logs and returns an error; an empty text gives success.
  template <class... A>
  base::Error Errorf(std::string_view format, const A&... args) const {
    base::Error err = base::Errorf(format, args...);
    if (err.message().empty()) return {};
    Log().Error(err.message());
    return err;
  }

  // Scheme + configured host + base path ("https://mgr/api/v1").
  std::string BaseURL() const;
  void ChangeBasePath(std::string path);
  // Ends the manager session (POST .../session/destroy); later calls do nothing.
  base::Error Close(const base::Context& ctx);

  // Reads the current user: no response, "no response from server while checking
  // auth"; 401/403, "invalid username or password"; 400 and above, "server
  // returned bad response code: %d"; anything below 400 passes.
  base::Error CheckAuthentication(const base::Context& ctx);

  // Zones by transport type; "OVERLAY" and "VLAN" are always keys. On failure the
  // map with those two empty lists comes back beside the error.
  struct Zones {
    std::map<TransportZoneType, std::vector<TransportZone>> ByType;
    base::Error Err;
  };
  Zones ListTransportZones(const base::Context& ctx);
  // At most one filter: the router type ("TIER0"); blank means none.
  base::Result<std::vector<LogicalRouter>> ListLogicalRouters(const base::Context& ctx,
                                                              const std::vector<std::string>& filter = {});
  // The routers with a tag of scope "policyPath", in order.
  base::Result<std::vector<LogicalRouter>> ListPolicyGateways(const base::Context& ctx,
                                                              const std::vector<std::string>& filter = {});
  base::Result<std::vector<DhcpProfile>> ListDHCPProfiles(const base::Context& ctx);
  base::Result<std::vector<MetadataProxy>> ListMetadataProxies(const base::Context& ctx);
  base::Result<pki::Discovery> GetPlexaCertificate(const base::Context& ctx);
  base::Result<NodeProperties> GetNodeProperties(const base::Context& ctx);

  // The objects of `list` that match `reference` by one of the property sets
  // (every set's names are field names; none given: every non-empty field of the
  // reference). Errors: "cannot search for %s: reference object %s" (an empty
  // reference gives "has no comparable fields"), "error while searching for %s: %s".
  template <class T>
  base::Result<std::vector<T>> FindObject(const base::Context& ctx, const T& reference, const ListFunc<T>& list,
                                          const std::vector<utils::PropertySet>& sets);
  base::Result<std::vector<DhcpProfile>> FindDHCPProfile(const base::Context& ctx, const DhcpProfile& desired,
                                                         const std::vector<utils::PropertySet>& sets = {});
  base::Result<std::vector<MetadataProxy>> FindMetadataProxy(const base::Context& ctx, const MetadataProxy& desired,
                                                             const std::vector<utils::PropertySet>& sets = {});

  // Find, else create. `update` is not used.
  base::Result<DhcpProfile> CreateDHCPProfile(const base::Context& ctx, const DhcpProfile& desired, bool update);
  // Find, else create; one match is brought up to the desired state when `update`.
  base::Result<MetadataProxy> CreateMetadataProxy(const base::Context& ctx, const MetadataProxy& desired, bool update);
  // The same, saying what was done.
  base::Result<Ensured<DhcpProfile>> EnsureDHCPProfile(const base::Context& ctx, const DhcpProfile& desired);
  base::Result<Ensured<MetadataProxy>> EnsureMetadataProxy(const base::Context& ctx, const MetadataProxy& desired,
                                                           bool update);

  // Everything above in one record (policy gateways adjusted; secrets left out).
  base::Result<Discovery> Discover(const base::Context& ctx);

 private:
  friend base::Result<std::unique_ptr<Client>> NewClient(const base::Context&, std::string_view, std::string_view,
                                                         std::string_view, const utils::Certificate&,
                                                         const std::vector<bool>&);
  base::Result<std::vector<LogicalRouter>> listAllLogicalRouters(const base::Context& ctx,
                                                                 const std::vector<std::string>& filter);
  base::log::Entry logger_;
  bool has_logger_ = false;
};

// Configured, connected, session open, credentials checked. Failures are logged
// ("failed to initialize Plexa-T API client: %s").
base::Result<std::unique_ptr<Client>> NewClient(const base::Context& ctx, std::string_view hostname,
                                                std::string_view username, std::string_view password,
                                                const utils::Certificate& certificate,
                                                const std::vector<bool>& insecure = {});
// NewClient from a credentials record; null: "cannot create new Plexa-T client:
// object %T is nil".
base::Result<std::unique_ptr<Client>> NewClientFromAuth(const base::Context& ctx, const common::Authentication* auth);

// The directory-wide entry: apiType=Plexa-T.
const base::log::Entry& Log();

// Matching of one object against a reference map (field name -> value) by property
// sets: true when every property of one non-empty set is present in both and
// deeply equal. Otherwise the reasons, one per property at most ("[TYPE.PROP] A !=
// B", "[TYPE.PROP] <unset-or-not-found>"); a secret shows as <hidden>.
struct MatchResult {
  bool Matched = false;
  std::vector<std::string> Reasons;
  base::Error Err;
};
MatchResult objectMatches(const utils::Value& object, const std::map<std::string, utils::Value>& reference,
                          const std::vector<utils::PropertySet>& sets);

}  // namespace plexat
