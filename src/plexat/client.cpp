// Connection, listings, certificate and discovery of the Plexa-T client.
#include <chrono>

#include "base/format.h"
#include "common/authentication.h"
#include "plexat/plexat.h"
#include "utils/strings.h"
#include "utils/utils.h"

namespace plexat {
namespace {

// Keys of Zones::ByType that ListTransportZones creates up front, so Discover can move both lists
// out even when the manager reports no zone of one of these types.
constexpr std::string_view kOverlay = "OVERLAY";
constexpr std::string_view kVLAN = "VLAN";
// Tag scope that marks a router as a policy gateway; Discover also takes each gateway's new Id
// from the tag carrying this scope.
constexpr std::string_view kPolicyPathScope = "policyPath";
// Rel value of the gateway link that Discover points at the logical-routers path.
constexpr std::string_view kGetTier0 = "GetTier0";

// The status a failed SDK call carries, 0 when it got no reply.
int StatusOf(const base::Error& err) {
  // Walks from the outer error down its cause chain and returns the code of the first error of
  // kind kStatusError, so a status wrapped under other errors is still found.
  for (base::Error e = err; e; e = e.cause()) {
    if (base::IsKind(e, sdk::plexat::kStatusError)) return e.code();
  }
  // No status error anywhere in the chain: CheckAuthentication reads this 0 as no response from
  // the server.
  return 0;
}

bool IsPolicyGateway(const LogicalRouter& r) {
  // Only the tag's scope is checked; its value may be anything.
  for (const auto& t : r.Tags) {
    if (t.Scope == kPolicyPathScope) return true;
  }
  return false;
}

}  // namespace

const base::log::Entry& Log() {
  // Function-local static, built once on first use and shared by every caller that has no
  // client-specific logger.
  static const base::log::Entry entry = base::log::Std().WithField("apiType", std::string("Plexa-T"));
  return entry;
}

// Only the last flag counts and an empty list means false: {} gives false, {true, false} gives
// false, {false, true} gives true.
bool optionalBool(const std::vector<bool>& values) { return !values.empty() && values.back(); }

base::Result<sdk::plexat::Configuration> NewConfigurationForClient(const base::Context& ctx, std::string_view hostname,
                                                                   std::string_view username, std::string_view password,
                                                                   const utils::Certificate& certificate,
                                                                   const std::vector<bool>& insecure_flags) {
  const bool insecure = optionalBool(insecure_flags);
  Log().Debug("initializing Plexa-T API client");
  sdk::plexat::Configuration cfg;
  // CheckArgString yields the value and an error; the error is kept and reported together with the
  // username and password checks below rather than returned here.
  auto [host, host_err] = utils::CheckArgString("hostname", hostname);
  sdk::plexat::HostText parts;
  // The hostname is parsed only when it passed the check; a parse failure returns at once, with
  // the host redacted in the message.
  if (!host_err) {
    auto parsed = sdk::plexat::ParseHostText(host);
    if (!parsed) {
      base::Error err = base::Errorf("cannot initialize Plexa-T API client: error while parsing hostname '%s': %s",
                                     sdk::plexat::RedactHostText(host), parsed.error());
      Log().Error(err.message());
      return err;
    }
    parts = std::move(*parsed);
  }
  std::string path = parts.Path;
  // The API path is appended once: a base path already ending in kAPIPath is kept, any other,
  // including the empty path of an unparsed host, gets it added.
  if (!path.ends_with(sdk::plexat::kAPIPath)) path += sdk::plexat::kAPIPath;

  std::string problems;
  auto [user, user_err] = utils::CheckArgString("username", username);
  auto [pass, pass_err] = utils::CheckArgString("password", password);
  // Messages of every failed argument are joined with commas in the order hostname, username,
  // password, so one call reports all bad arguments together.
  for (const base::Error* e : {&host_err, &user_err, &pass_err}) {
    if (*e) problems += (problems.empty() ? "" : ",") + e->message();
  }
  if (!problems.empty()) {
    base::Error err = base::Errorf("cannot create new Plexa-T client: %s", problems);
    Log().Error(err.message());
    return err;
  }

  cfg.Scheme = "https";
  cfg.Host = parts.Host;
  cfg.BasePath = path;
  cfg.Username = user;
  cfg.Password = pass;
  cfg.Insecure = insecure;
  std::vector<utils::Certificate> certs;
  // A null certificate adds nothing, so the HTTP client then gets an empty list.
  if (certificate) certs.push_back(certificate);
  cfg.HTTPClient = utils::NewHTTPClient(insecure, certs);
  Log().Debugf("base URL for Plexa API calls set to '%s'", cfg.BaseURL());
  // The configuration is returned only after a probe request to the base URL succeeds; a TLS
  // validation failure is logged here first, other failures are returned without a log line.
  if (auto err = utils::TryConnect(ctx, cfg.HTTPClient.get(), cfg.BaseURL())) {
    if (utils::IsX509Error(err)) {
      Log().Errorf("TLS validation error while connecting to '%s': %s", cfg.BaseURL(), err);
    }
    return err;
  }
  if (!insecure) Log().Debug("certificates are valid for Plexa-T instance");
  return cfg;
}

base::Result<std::unique_ptr<Client>> NewClient(const base::Context& ctx, std::string_view hostname,
                                                std::string_view username, std::string_view password,
                                                const utils::Certificate& certificate,
                                                const std::vector<bool>& insecure) {
  // Argument checks, URL building and the connection probe all happen here, before any Client
  // exists.
  auto cfg = NewConfigurationForClient(ctx, hostname, username, password, certificate, insecure);
  if (!cfg) return cfg.error();
  std::unique_ptr<Client> c(new Client());
  // The hostname is checked again only to get its value for the redacted log field, as it already
  // passed in NewConfigurationForClient; the username field comes from the checked configuration.
  c->logger_ = Log()
                   .WithField("hostname", sdk::plexat::RedactHostText(utils::CheckArgString("hostname", hostname).first))
                   .WithField("username", cfg->Username);
  // From here on Client::Log returns this entry instead of the package-wide one.
  c->has_logger_ = true;
  auto api = sdk::plexat::APIClient::New(ctx, std::move(*cfg));
  if (!api) return c->Errorf("failed to initialize Plexa-T API client: %s", api.error());
  c->API = std::move(*api);
  // Credentials are checked with a real request; on failure the session is closed explicitly and
  // that close error dropped, so the caller sees the authentication error.
  if (auto err = c->CheckAuthentication(ctx)) {
    base::Error out = c->Errorf("failed to initialize Plexa-T API client: %s", err);
    c->Close(ctx).Ignore();
    return out;
  }
  c->Log().Info("successfully initialized Plexa-T API client");
  return c;
}

base::Result<std::unique_ptr<Client>> NewClientFromAuth(const base::Context& ctx, const common::Authentication* auth) {
  if (auth == nullptr) {
    base::Error err = base::Errorf("cannot create new Plexa-T client: object %s is nil", "*common.Authentication");
    Log().Error(err.message());
    return err;
  }
  // The single Insecure flag is wrapped in a one-element list, which optionalBool reads as its
  // last element.
  return NewClient(ctx, auth->Hostname, auth->Username, auth->Password, auth->TrustedCertificateX509(),
                   {auth->Insecure});
}

Client::~Client() {
  // Closes only while the API still reports an open session. With no caller context here, a
  // ten-second timeout is made from the background context; a close error is logged through Error
  // and otherwise dropped.
  if (API && API->SessionOpen()) {
    auto ctx = base::Context::WithTimeout(base::Context::Background(), std::chrono::seconds(10));
    Error(API->Close(ctx)).Ignore();
  }
}

// Before NewClient sets the logger, or for a Client built another way, the package-wide entry is
// used.
const base::log::Entry& Client::Log() const { return has_logger_ ? logger_ : plexat::Log(); }

// Logs a non-empty error and passes it through unchanged, so a call site can log and return in one
// expression; an empty error is returned without logging.
base::Error Client::Error(base::Error err) const {
  if (err) Log().Error(err.message());
  return err;
}

// Without an API client the base URL is the empty string; ChangeBasePath likewise does nothing
// then.
std::string Client::BaseURL() const { return API ? API->Config().BaseURL() : std::string(); }

void Client::ChangeBasePath(std::string path) {
  if (API) API->ChangeBasePath(std::move(path));
}

base::Error Client::Close(const base::Context& ctx) {
  // A client with no API has nothing to close and reports success.
  if (!API) return {};
  return API->Close(ctx);
}

base::Error Client::CheckAuthentication(const base::Context& ctx) {
  // Reading the current user serves as a probe of the credentials; API must be set before this is
  // called.
  base::Error err = API->ReadCurrentUser(ctx);
  if (!err) return {};
  // Mapping: status 0 means no reply and keeps the SDK error as cause; 401 or 403 become a
  // credentials error without the cause; any other status from 400 up reports the code. A status
  // below 400, such as 302, counts as success.
  const int status = StatusOf(err);
  if (status == 0) return base::Error("no response from server while checking auth").WithCause(err);
  if (status == 401 || status == 403) return base::Error("invalid username or password");
  if (status >= 400) return base::Errorf("server returned bad response code: %d", status);
  return {};
}

Client::Zones Client::ListTransportZones(const base::Context& ctx) {
  // Errors come back in Zones::Err rather than as a Result, and ByType then still holds the two
  // empty seeded lists.
  Zones out;
  out.ByType[std::string(kOverlay)];
  out.ByType[std::string(kVLAN)];
  auto zones = API->ListTransportZones(ctx);
  if (!zones) {
    out.Err = Errorf("encountered error while retrieving TransportZones: %s", zones.error());
    return out;
  }
  // Zones are grouped by their TransportType text; a type other than the two seeded ones gets its
  // own key, which Discover does not read.
  for (auto& z : zones->Results) {
    std::string type = z.TransportType;
    out.ByType[type].push_back(std::move(z));
  }
  // The count logged is the manager's ResultCount.
  Log().Infof("retrieved %d total TransportZone(s)", zones->ResultCount);
  return out;
}

base::Result<std::vector<LogicalRouter>> Client::listAllLogicalRouters(const base::Context& ctx,
                                                                       const std::vector<std::string>& filter) {
  // At most one filter is accepted. A filter that trims to nothing sends no routerType option, so
  // {" "} lists every router and {" TIER0 "} sends routerType=TIER0.
  if (filter.size() > 1) {
    return Errorf("unable to retrieve LogicalRouters: expected at most 1 argument for 'routerTypeFilter', got %d args",
                  filter.size());
  }
  std::map<std::string, std::string> opts;
  if (!filter.empty()) {
    std::string f(utils::unicode::TrimSpace(filter[0]));
    if (!f.empty()) opts["routerType"] = f;
  }
  auto routers = API->ListLogicalRouters(ctx, opts);
  if (!routers) return Errorf("encountered error while retrieving LogicalRouters (opts: %v): %s", opts, routers.error());
  return std::move(routers->Results);
}

base::Result<std::vector<LogicalRouter>> Client::ListLogicalRouters(const base::Context& ctx,
                                                                    const std::vector<std::string>& filter) {
  // Returns the routers from listAllLogicalRouters as they are; Discover calls this with the TIER0
  // filter.
  auto routers = listAllLogicalRouters(ctx, filter);
  if (!routers) return routers.error();
  Log().Infof("retrieved %d total non-policy LogicalRouter(s)", routers->size());
  return routers;
}

base::Result<std::vector<LogicalRouter>> Client::ListPolicyGateways(const base::Context& ctx,
                                                                    const std::vector<std::string>& filter) {
  // Keeps only routers carrying a policyPath-scoped tag; Discover calls this without a filter, so
  // every router type is examined.
  auto routers = listAllLogicalRouters(ctx, filter);
  if (!routers) return routers.error();
  std::vector<LogicalRouter> out;
  for (auto& r : *routers) {
    if (IsPolicyGateway(r)) out.push_back(std::move(r));
  }
  Log().Infof("retrieved %d total Policy LogicalRouter(s)", out.size());
  return out;
}

base::Result<std::vector<DhcpProfile>> Client::ListDHCPProfiles(const base::Context& ctx) {
  auto list = API->ListDhcpProfiles(ctx);
  if (!list) return Errorf("encountered error while retrieving DhcpProfiles: %s", list.error());
  Log().Infof("retrieved %d total DhcpProfile(s)", list->ResultCount);
  return std::move(list->Results);
}

base::Result<std::vector<MetadataProxy>> Client::ListMetadataProxies(const base::Context& ctx) {
  auto list = API->ListMetadataProxies(ctx);
  if (!list) return Errorf("encountered error while retrieving MetadataProxies: %s", list.error());
  Log().Infof("retrieved %d total MetadataProxies", list->ResultCount);
  return std::move(list->Results);
}

// The context is not used. The certificate is fetched through NewDiscoveryFromURL from the scheme,
// host and base path of the current configuration.
base::Result<pki::Discovery> Client::GetPlexaCertificate(const base::Context&) {
  utils::URL address;
  address.Scheme = API->Config().Scheme;
  address.Host = API->Config().Host;
  address.Path = API->Config().BasePath;
  auto d = pki::NewDiscoveryFromURL(&address);
  if (!d) return Errorf("failed to retrieve Plexa manager certificate: %s", d.error());
  Log().Infof("retrieved Plexa manager certificate (fingerprint='%s')", d->Fingerprint.SHA256.String());
  return d;
}

base::Result<NodeProperties> Client::GetNodeProperties(const base::Context& ctx) {
  auto node = API->ReadNodeProperties(ctx);
  if (!node) return Errorf("encountered error while retrieving NodeProperties: %s", node.error());
  return node;
}

base::Result<Discovery> Client::Discover(const base::Context& ctx) {
  // Steps run in this order: transport zones, Tier-0 routers, policy gateways, gateway link
  // rewrite, DHCP profiles, metadata proxies, certificate. Any failure other than the policy
  // gateway listing ends discovery with that error.
  Discovery d;
  d.PlexaType = std::string(kPlexaType);
  Zones zones = ListTransportZones(ctx);
  if (zones.Err) return zones.Err;
  // Both keys exist because ListTransportZones seeds them, so these moves do not depend on which
  // zone types the manager reported.
  d.OverlayTransportZones = std::move(zones.ByType[std::string(kOverlay)]);
  d.VLANTransportZones = std::move(zones.ByType[std::string(kVLAN)]);

  auto routers = ListLogicalRouters(ctx, {"TIER0"});
  if (!routers) return routers.error();
  d.Routers = std::move(*routers);

  auto gateways = ListPolicyGateways(ctx);
  // A failed policy gateway listing is only logged; discovery goes on with an empty PolicyGateways
  // list.
  if (!gateways) {
    Error(gateways.error()).Ignore();
  } else {
    d.PolicyGateways = std::move(*gateways);
  }
  const std::string base_path = API->Config().BasePath;
  for (auto& gw : d.PolicyGateways) {
    // The link is built from the gateway's router Id before the loop below replaces Id, so these
    // two steps must stay in this order.
    const std::string href = base_path + "/logical-routers/" + gw.Id;
    bool linked = false;
    // Only the first link with Rel GetTier0 is rewritten; if none exists, a new link with an empty
    // Action is appended.
    for (auto& link : gw.Links) {
      if (link.Rel == kGetTier0) {
        link.Href = href;
        linked = true;
        break;
      }
    }
    if (!linked) gw.Links.push_back(ResourceLink{.Action = "", .Href = href, .Rel = std::string(kGetTier0)});
    // Every gateway here has a policyPath-scoped tag, since ListPolicyGateways kept only those;
    // its Id becomes the Tail that RightPartitionString returns for the first such tag split at
    // '/'.
    for (const auto& tag : gw.Tags) {
      if (tag.Scope == kPolicyPathScope) {
        gw.Id = utils::RightPartitionString(tag.Tag, "/").Tail;
        break;
      }
    }
  }

  auto profiles = ListDHCPProfiles(ctx);
  if (!profiles) return profiles.error();
  d.DHCPProfiles = std::move(*profiles);
  auto proxies = ListMetadataProxies(ctx);
  if (!proxies) return proxies.error();
  d.MetadataProxies = std::move(*proxies);
  // The discovery is written out whole: a secret the manager echoed stays here.
  for (auto& p : d.MetadataProxies) p.Secret.clear();
  // The certificate is fetched last, so a failure here discards everything gathered above.
  auto cert = GetPlexaCertificate(ctx);
  if (!cert) return cert.error();
  d.Certificate = std::move(*cert);
  return d;
}

}  // namespace plexat
