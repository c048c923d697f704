/*
 * Implements the Plexa-V client. NewConfigurationForClient checks the host text and credentials,
 * builds the HTTP client and logger, and probes the base address; NewClientFromAuth wraps it and
 * then checks the credentials. Every manager call passes through Do: newRequest turns a request
 * record into a Basic-auth XML request, the HTTP client sends it, and handleResponse records the
 * status and decodes only a 200 XML reply. The list and read methods turn a missing decoded reply
 * into a logged NoRecord error. A registration decoded during CheckAuthentication is kept in
 * dravonInfo, and GetDravonConfig returns it without another call.
 */
#include "plexav/plexav.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "utils/host_text.h"
#include "utils/strings.h"
#include "utils/utils.h"

namespace plexav {

base::log::Entry PackageLog() { return base::log::Entry().WithField("apiType", "Plexa-V"); }

// The last value wins: {} gives false, {true} gives true, {true, false} gives false.
bool optionalBool(std::initializer_list<bool> values) { return values.size() == 0 ? false : *(values.end() - 1); }

base::Result<std::shared_ptr<ClientConfiguration>> NewConfigurationForClient(std::string_view hostname,
                                                                             std::string_view username,
                                                                             std::string_view password,
                                                                             const utils::Certificate& trusted,
                                                                             std::initializer_list<bool> insecure_values) {
  const base::log::Entry pkg = PackageLog();
  pkg.Debug("initializing Plexa-V API client");
  const bool insecure = optionalBool(insecure_values);
  // Every log field and error message below uses this form, never the raw host text.
  const std::string shown = utils::RedactHostText(hostname);

  // An empty host text is reported with the other argument problems below.
  utils::URL base_url;
  if (!utils::unicode::TrimSpace(hostname).empty()) {
    auto parsed = utils::ParseHostText(hostname);
    // The scheme is always https, whatever the host text carried. A parse failure is passed on so
    // that it reaches the same error message as a URI failure.
    base::Result<utils::URL> address = parsed ? utils::ParseURI("https://" + parsed->Host + parsed->Path)
                                              : base::Result<utils::URL>(parsed.error());
    if (!address) {
      auto err = base::Errorf("cannot initialize Plexa-V API client: error while parsing hostname '%s': %s", shown,
                              address.error());
      pkg.Error(err.message());
      return err;
    }
    base_url = std::move(*address);
  }

  auto config = std::make_shared<ClientConfiguration>();
  // The one trusted certificate becomes a one-element root list for the HTTP client.
  const utils::Certificate roots[] = {trusted};
  config->HTTPClient = utils::NewHTTPClient(insecure, roots);
  config->Logger = pkg.WithField("hostname", shown).WithField("username", username).WithField("insecure", insecure);
  config->Insecure = insecure;
  config->BaseURL = base_url;

  // Problems are gathered rather than returned at once, so a single error can name all bad
  // arguments, e.g. "cannot create new Plexa-V client: <username problem>; <password problem>".
  std::string problems;
  auto check = [&](std::string_view name, std::string_view value, std::string& into) {
    auto [trimmed, err] = utils::CheckArgString(name, value);
    into = std::move(trimmed);
    if (err) problems += (problems.empty() ? "" : "; ") + err.message();
  };
  check("hostname", hostname, config->Hostname);
  check("username", username, config->Username);
  check("password", password, config->Password);
  if (!problems.empty()) {
    auto err = base::Errorf("cannot create new Plexa-V client: %s", problems);
    config->Logger.Error(err.message());
    return err;
  }
  config->Logger.Debugf("base URL for Plexa API calls set to '%s'", config->BaseURL);

  // Only certificate failures get their own log line here; any other probe error is returned as it
  // is.
  if (auto err = utils::TryConnect(config->HTTPClient.get(), config->BaseURL.String())) {
    if (utils::IsX509Error(err)) {
      config->Logger.Errorf("TLS validation error while connecting to '%s': %s", config->BaseURL, err);
    }
    return err;
  }
  if (!insecure) config->Logger.Debug("certificates are valid for Plexa-V instance");
  config->Logger.Info("successfully initialized Plexa-V API client");
  return config;
}

base::Result<std::unique_ptr<Client>> NewClientFromAuth(const common::Authentication* auth) {
  if (auth == nullptr) {
    auto err = base::Errorf("cannot create new Plexa-V client: object %s is nil", "*common.Authentication");
    PackageLog().Error(err.message());
    return err;
  }
  auto config = NewConfigurationForClient(auth->Hostname, auth->Username, auth->Password,
                                          auth->TrustedCertificateX509(), {auth->Insecure});
  if (!config) return config.error();
  auto client = std::make_unique<Client>(std::move(*config));
  // The wrapped error is logged through the client's entry, so it carries the hostname and
  // username fields.
  if (auto err = client->CheckAuthentication()) {
    return client->Errorf("failed to authenticate to Plexa-V instance: %s", err);
  }
  return client;
}

// Without a configuration this gives an empty URL, and Log falls back to the directory-wide entry.
utils::URL Client::BaseURL() const { return config ? config->BaseURL : utils::URL(); }

base::log::Entry Client::Log() const { return config ? config->Logger : PackageLog(); }

base::Error Client::Error(const base::Error& err) const {
  if (err) Log().Error(err.message());
  return err;
}

base::Result<utils::http::Request> Client::newRequest(const APIRequest& r) const {
  utils::http::Request req;
  req.method = r.Method();
  // The base path and the endpoint are joined as they are.
  req.url = BaseURL().String() + r.Endpoint();
  if (r.HasRequestObject()) {
    auto payload = r.MarshalRequestObject();
    if (!payload) return base::Errorf("error while marshaling payload for call to '%s': %s", r.Endpoint(), payload.error());
    req.body = std::move(*payload);
  }
  // The endpoint is appended without escaping, so a space, CR or LF in the joined URL is rejected
  // instead of being sent, as is an empty method.
  if (req.method.empty() || req.url.find_first_of(" \r\n") != std::string::npos) {
    return base::Errorf("error while creating new request for call to '%s': %s", r.Endpoint(),
                        base::Errorf("invalid request %q %q", req.method, req.url));
  }
  // Credentials go on every request because the manager keeps no session.
  req.basic_auth = std::make_pair(config->Username, config->Password);
  req.headers.Set("Content-Type", "application/xml");
  return req;
}

base::Error Client::handleResponse(APIRequest& r, utils::http::Response& resp) const {
  r.SetStatusCode(resp.status);
  if (resp.body_error) {
    return base::Errorf("error while reading response from call to '%s': %s", r.Endpoint(), resp.body_error);
  }
  std::string type = resp.headers.Get("Content-Type");
  // The type is lower-cased so that "Application/XML; charset=utf-8" still matches "/xml" below.
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
  // Any other reply (a 403, or a 200 with HTML) is stored as text, which clears decoded_.
  // GetResponse then gives null, and the list and read calls fail through NoRecord with the status
  // code.
  if (type.find("/xml") != std::string::npos && resp.status == 200) {
    if (auto err = r.SetResponseXML(resp.body)) {
      return base::Errorf("error unmarshaling response from call to '%s': %s", r.Endpoint(), err);
    }
    return {};
  }
  r.SetResponseObject(std::move(resp.body));
  return {};
}

base::Error Client::Do(APIRequest& r) {
  // Errorf logs this error as well as returning it.
  if (!config || !config->HTTPClient) return Errorf("error while creating new request for call to '%s': %s", r.Endpoint(), "no client configuration");
  auto req = newRequest(r);
  if (!req) return Error(req.error());
  auto resp = config->HTTPClient->Do(*req);
  if (!resp) return Error(resp.error());
  // A read or decode failure is logged once here; a non-200 reply is not an error at this point.
  return Error(handleResponse(r, *resp));
}

base::Error Client::CheckAuthentication() {
  GetDravonConfigAPI r;
  // When the request never got a reply, the status code stays 0, which is the first case below.
  Do(r).Ignore();  // logged by Do; the status code tells
  const int code = r.StatusCode();
  if (code == 0) return base::Error("no response from server while checking auth");
  if (code == 401 || code == 403) return base::Error("invalid username or password");
  // For example, 404 gives "server returned bad response code: 404", while a 302 passes as
  // authenticated.
  if (code >= 400) return base::Errorf("server returned bad response code: %d", code);
  // The registration is kept only when the reply decoded; otherwise GetDravonConfig will read it
  // again.
  if (const auto* info = r.GetResponse()) dravonInfo = *info;
  return {};
}

namespace {

// The error of a list or read call whose reply did not yield its record.
template <class R>
base::Error NoRecord(const Client& c, const R& r, std::string_view record) {
  // Errorf logs the message, so callers return it without logging it again.
  return c.Errorf("call to '%s' did not return a %s (status %d)", r.Endpoint(), record, r.StatusCode());
}

}  // namespace

base::Result<std::vector<VDNScope>> Client::ListTransportZones() {
  GetAllVDNScopesAPI r;
  if (auto err = Do(r)) return err;
  auto* list = r.GetResponse();
  if (!list) return NoRecord(*this, r, "VDNScopeList");
  Log().Infof("retrieved %d total VDNScopes(s)", list->VDNScopeList.size());
  return std::move(list->VDNScopeList);
}

base::Result<std::vector<VDNSwitch>> Client::ListSwitches() {
  GetAllVDNSwitchesAPI r;
  if (auto err = Do(r)) return err;
  auto* list = r.GetResponse();
  if (!list) return NoRecord(*this, r, "VDNSwitchList");
  Log().Infof("retrieved %d total VDNSwitch(es)", list->VDNSwitchList.size());
  return std::move(list->VDNSwitchList);
}

base::Result<plexav::DravonConfig> Client::GetDravonConfig() {
  // A kept registration is returned as a copy with no request; a freshly read one is not stored.
  if (dravonInfo) return *dravonInfo;
  GetDravonConfigAPI r;
  if (auto err = Do(r)) return err;
  auto* info = r.GetResponse();
  if (!info) return NoRecord(*this, r, "DravonConfig");
  return std::move(*info);
}

base::Result<pki::Discovery> Client::GetPlexaCertificate() {
  const utils::URL base_url = BaseURL();
  // The certificate chain is read from the configured base address, not from any request made by
  // Do.
  auto d = pki::NewDiscoveryFromURL(&base_url);
  if (!d) {
    Log().Errorf("failed to retrieve Plexa manager certificate: %s", d.error());
    return d.error();
  }
  Log().Infof("retrieved Plexa manager certificate (fingerprint='%s')", d->Fingerprint.SHA256.String());
  return d;
}

base::Result<Discovery> Client::Discover() {
  Discovery d;
  // Set here so that the record names this manager type whatever Discovery defaults to.
  d.PlexaType = "plexav";
  auto zones = ListTransportZones();
  if (!zones) return zones.error();
  // Each step returns at its first failure, so a partial record is never returned; the certificate
  // is read last.
  d.VDNScopes = std::move(*zones);
  auto switches = ListSwitches();
  if (!switches) return switches.error();
  d.VDNSwitches = std::move(*switches);
  auto info = GetDravonConfig();
  if (!info) return info.error();
  d.DravonConfig = std::move(*info);
  auto cert = GetPlexaCertificate();
  if (!cert) return cert.error();
  d.Certificate = std::move(*cert);
  return d;
}

}  // namespace plexav
