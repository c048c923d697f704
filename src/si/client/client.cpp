/*
 * Builds a logged-in SOAP client for the manager and keeps one package-wide log entry. NewClient
 * turns the host and credentials into an address with the SDK path and splits the credentials off
 * it. It then replaces the shared log entry with one carrying hostname, username and insecure.
 * Next it creates the client with an optional trusted PEM, probes the address, fetches the service
 * content and logs in, returning the first error. The shared entry is guarded by g_mu; PackageLog
 * returns a copy, or an empty entry before any NewClient has stored one.
 */
#include "si/client/client.h"

#include <mutex>
#include <optional>

#include <openssl/x509.h>

#include "base/format.h"
#include "pki/certificates.h"
#include "utils/strings.h"
#include "utils/utils.h"

namespace si::client {

namespace {

std::mutex g_mu;
std::optional<base::log::Entry> g_log;

void SetPackageLog(base::log::Entry e) {
  std::lock_guard lock(g_mu);
  g_log = std::move(e);
}

// X509_NAME_oneline writes at most sizeof(buf)-1 characters plus a terminating NUL, so a longer
// subject comes back cut short.
std::string Subject(const utils::Certificate& cert) {
  char buf[512] = {};
  X509_NAME_oneline(X509_get_subject_name(cert.get()), buf, sizeof(buf));
  return buf;
}

constexpr std::string_view kClientType = "*dravon.Client";

}  // namespace

base::log::Entry PackageLog() {
  std::lock_guard lock(g_mu);
  return g_log ? *g_log : base::log::Entry();
}

bool HasPackageLog() {
  std::lock_guard lock(g_mu);
  return g_log.has_value();
}

base::Result<utils::URL> newURL(std::string_view hostname, std::string_view username, std::string_view password,
                                bool /*insecure*/) {
  auto u = utils::NewURLFromArgs(hostname, username, password);
  if (!u) return u.error();
  return utils::WithSDKPath(*u);
}

base::Result<std::shared_ptr<sdk::dravon::Client>> NewClient(std::string_view hostname, std::string_view username,
                                                             std::string_view password,
                                                             const utils::Certificate& trusted,
                                                             std::initializer_list<bool> insecure_values) {
  base::log::Entry log = PackageLog();
  log.Debug("initializing new zendrel client");
  // Only the last element counts: {} gives false, {true} gives true, and {true, false} gives
  // false.
  const bool insecure = insecure_values.size() != 0 && *(insecure_values.end() - 1);
  auto withAuth = newURL(hostname, username, password, insecure);
  if (!withAuth) {
    base::Error err = base::Errorf("failed to initialize new %s: %s", kClientType, withAuth.error());
    log.Error(err.message());
    return err;
  }
  // The credentials stay apart from the address from here on, so nothing that
  // prints the address can show them.
  utils::URL address = *withAuth;
  // With no userinfo in the URL, both user and pass are empty strings and are still passed to
  // Login.
  const std::string user = address.User ? address.User->Username : std::string();
  const std::string pass = address.User ? address.User->Password : std::string();
  address.User.reset();

  // This entry replaces any earlier one and becomes what PackageLog returns, even if the rest of
  // NewClient fails.
  log = base::log::Entry().WithField("hostname", address.Hostname()).WithField("username", user).WithField("insecure", insecure);
  SetPackageLog(log);
  log.Debugf("using '%s' as base URL", address.String());

  std::string pem;
  if (trusted) {
    auto p = pki::CertificateToPEM(trusted);
    // If PEM conversion fails, pem stays empty. The client is then built without the extra trusted
    // certificate, and no error is returned.
    if (p) pem = *p;
    log.Debugf("initializing with trusted certificate (subject='%s')", Subject(trusted));
  } else {
    log.Debug("no trusted certificate was provided provided during init");
  }
  std::shared_ptr<sdk::dravon::Client> client = sdk::dravon::Client::NewSoapClient(address, insecure, pem);

  // Every TryConnect error is returned to the caller. Only X.509 errors are also logged here.
  if (base::Error err = utils::TryConnect(&client->HTTPClient(), address.String()); err) {
    if (utils::IsX509Error(err)) {
      log.Errorf("TLS validation error while connecting to '%s': %s", address.String(), err);
    }
    return err;
  }
  if (!insecure) log.Debug("certificates are valid for ServiceInstance");

  // The service-content call and the login both run on a background context, so the caller cannot
  // cancel them.
  const base::Context ctx = base::Context::Background();
  if (auto sc = client->RetrieveServiceContent(ctx); !sc) {
    log.Error(sc.error().message());
    return sc.error();
  }
  if (auto s = client->Login(ctx, user, pass); !s) {
    log.Error(s.error().message());
    return s.error();
  }
  return client;
}

}  // namespace si::client
