// Our small REST client of the Plexa-T network manager: configuration, the
// manager session (cookie and X-XSRF-TOKEN), retries, and one typed call per
// manager operation the library uses. Records are in sdk/plexat/types.h.
//
//   sdk::plexat::Configuration cfg;
//   cfg.Host = "mgr:8443"; cfg.Username = user; cfg.Password = pass;
//   cfg.HTTPClient = utils::NewHTTPClient(insecure, {pinned});
//   auto api = sdk::plexat::APIClient::New(ctx, cfg);   // opens the session
//   if (!api) return api.error();
//   auto proxies = (*api)->ListMetadataProxies(ctx);     // every page
//   (*api)->Close(ctx);                                    // destroys the session
//
// Wire rules: every request carries the user agent, HTTP Basic, the session cookie
// and the X-XSRF-TOKEN header. A request is tried again (at most MaxAttempts in all,
// after a random wait below attempt x MinDelay, capped at MaxDelay) only when the
// connection failed before any byte of it was sent; a status never causes a retry,
// and a POST or PUT whose reply was lost is never sent again (its error, of kind
// kMaybeApplied, says so). A reply status outside 2xx is an error of kind
// kStatusError whose code() is the status; transport errors keep their own kinds
// and have no code. Error texts never quote a request body.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "sdk/plexat/types.h"
#include "utils/host_text.h"
#include "utils/http/client.h"

namespace sdk::plexat {

inline constexpr std::string_view kUserAgent = "KESTRUM-ORVIK/6.0.beta1";
inline constexpr std::string_view kAPIPath = "/api/v1";

// Kinds of this client's errors.
inline constexpr std::string_view kStatusError = "plexat.StatusError";    // code(): the HTTP status
inline constexpr std::string_view kMaybeApplied = "plexat.MaybeApplied";  // a POST/PUT lost its reply
inline constexpr std::string_view kDecodeError = "plexat.DecodeError";    // a reply that does not decode
inline constexpr std::string_view kBadID = "plexat.BadID";                // an id unfit for a request path

// The most objects one listing collects before it gives up.
inline constexpr std::size_t kMaxListObjects = 1u << 20;

// The host text rules are utils' (utils/host_text.h), shared with the Plexa-V client
// and the variant detection.
using utils::HostText;
using utils::ParseHostText;
using utils::RedactHostText;

struct RetryOptions {
  int MaxAttempts = 3;
  std::chrono::milliseconds MinDelay{1000};
  std::chrono::milliseconds MaxDelay{10000};
};

struct Configuration {
  std::string Scheme = "https";
  std::string Host;                    // host[:port], IPv6 bracketed
  std::string BasePath{kAPIPath};      // "/api/v1" or "/x/api/v1"
  std::string UserAgent{kUserAgent};
  std::string Username;
  std::string Password;                // sent as HTTP Basic only
  bool Insecure = false;
  utils::http::Headers DefaultHeader;  // added to every request
  std::shared_ptr<utils::http::Client> HTTPClient;  // required; its cookie jar holds the session
  RetryOptions Retry;

  // Scheme + "://" + Host + BasePath.
  std::string BaseURL() const;
};

// One listing: every page's results in order; ResultCount is the first reply's.
template <class T>
using List = ListResult<T>;

class APIClient {
 public:
  // Opens the manager session: POST of the base path without its final "v1" plus
  // "session/create" (/api/session/create), Basic, empty body; keeps the cookie and
  // the X-XSRF-TOKEN header. Any status but 200 fails (kStatusError).
  static base::Result<std::unique_ptr<APIClient>> New(const base::Context& ctx, Configuration config);
  // Does not end the session: call Close.
  ~APIClient();
  APIClient(const APIClient&) = delete;
  APIClient& operator=(const APIClient&) = delete;

  // Destroys the session (POST .../session/destroy). Once closed (or after a failed
  // attempt) later Close calls do nothing and succeed.
  base::Error Close(const base::Context& ctx);
  bool SessionOpen() const { return session_open_; }

  const Configuration& Config() const { return config_; }
  // Replaces the base path of later requests.
  void ChangeBasePath(std::string path) { config_.BasePath = std::move(path); }

  // GET /aaa/user-info; only the status is looked at.
  base::Error ReadCurrentUser(const base::Context& ctx);
  // GET /transport-zones.
  base::Result<List<TransportZone>> ListTransportZones(const base::Context& ctx);
  // GET /logical-routers; the option "routerType" becomes the query "router_type".
  base::Result<List<LogicalRouter>> ListLogicalRouters(const base::Context& ctx,
                                                      const std::map<std::string, std::string>& opts = {});
  base::Result<List<DhcpProfile>> ListDhcpProfiles(const base::Context& ctx);
  base::Result<DhcpProfile> CreateDhcpProfile(const base::Context& ctx, const DhcpProfile& profile);
  base::Result<List<MetadataProxy>> ListMetadataProxies(const base::Context& ctx);
  base::Result<MetadataProxy> CreateMetadataProxy(const base::Context& ctx, const MetadataProxy& proxy);
  // PUT /md-proxies/{id}. An id that is empty or holds a byte below 0x21, 0x7F or
  // "/" fails (kBadID) before any request is built.
  base::Result<MetadataProxy> UpdateMetadataProxy(const base::Context& ctx, const std::string& id,
                                                  const MetadataProxy& proxy);
  base::Result<NodeProperties> ReadNodeProperties(const base::Context& ctx);

  // One request to BaseURL() + path (path and query), with the retry and status
  // rules above; `body` is sent as JSON. Returns the reply of a 2xx status.
  base::Result<utils::http::Response> Call(const base::Context& ctx, std::string_view method, std::string_view path,
                                           std::optional<std::string> body = std::nullopt);

 private:
  explicit APIClient(Configuration config) : config_(std::move(config)) {}
  base::Result<utils::http::Response> Send(const base::Context& ctx, std::string_view method, const std::string& url,
                                           const std::optional<std::string>& body);
  std::string SessionURL(std::string_view action) const;
  template <class T>
  base::Result<List<T>> ListAll(const base::Context& ctx, std::string_view path, std::string query = {});
  template <class T>
  base::Result<T> Write(const base::Context& ctx, std::string_view method, std::string_view path, const T& record);

  Configuration config_;
  std::string xsrf_token_;
  bool session_open_ = false;
};

// Decodes a reply body into `out`; the error names the request and the reply's
// status and content type ("cannot decode the reply to GET ADDRESS (200 OK,
// content type \"text/html\"): invalid character '<' ...", kind kDecodeError).
template <class T>
base::Error DecodeReply(std::string_view method, std::string_view url, const utils::http::Response& resp, T& out);

}  // namespace sdk::plexat
