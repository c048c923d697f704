// The credentials record: how to reach and log in to one managed endpoint (host
// text, user, password, certificate checking, a pinned certificate, the endpoint's
// kind), filled from a custom resource's spec map. The password is kept decrypted
// in memory and is stored encrypted as Base64 of "fernet <token>", with the Fernet
// key of the Secret "managedpasswords" (data key "fernet_key") in NAMESPACE, read
// through the reader start-up installs (common/secrets.h).
//
//   common::Authentication auth;
//   if (auto err = auth.CopyFromSpec(spec)) return err;   // "missing key 'insecure'; ..."
//   auto u = auth.URLWithAuth();
//
// The record has no text form on purpose: it holds a password.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/dynamic.h"
#include "base/error.h"
#include "pki/discovery.h"
#include "utils/tls.h"
#include "utils/url.h"

namespace k8sutils {
class Unstructured;
}

namespace common {

// Name and data key of the Secret that holds the Fernet key.
inline constexpr std::string_view kFernetSecretName = "managedpasswords";
inline constexpr std::string_view kFernetSecretKey = "fernet_key";

// Kind of the shared "password is empty" error.
inline constexpr std::string_view kPasswordEmpty = "common.ErrPasswordEmpty";
// The one "password is empty" error value.
const base::Error& ErrPasswordEmpty();
bool IsPasswordEmpty(const base::Error& err);

class Authentication {
 public:
  // The resource the record belongs to; may be null.
  std::shared_ptr<k8sutils::Unstructured> Object;
  std::string Hostname;            // "hostname"
  std::string Username;            // "username"
  std::string Password;            // "password", plain text once read
  bool Insecure = false;           // "insecure": true skips certificate checks
  std::string TrustedCertificate;  // "trustedCertificate": PEM, trusted beside the system roots
  std::string Kind;                // "kind"

  // Fills the record from a spec map. Problems are collected in this order and
  // joined with "; ": "insecure" missing, not a truth value ("failed to parse ...")
  // or of another type; "hostname", "username", "password" missing (then nothing
  // else is copied); host, user or password blank after trimming. Then an
  // encrypted password is decrypted with the Fernet key when its Secret can be
  // read (a password that is not encrypted stays as it is, with a warning).
  base::Error CopyFromSpec(const base::Dynamic& spec);

  Authentication& GetAuthentication() { return *this; }

  // The password, or ErrPasswordEmpty().
  base::Result<std::string> PlaintextPassword() const;
  // The password's stored form. keys: at most one Fernet key (text form); without
  // one the key is read from its Secret. Errors: ErrPasswordEmpty(), "expected at
  // most 1 fernet key, but got %d", "error retrieving fernet key: %s", "secret
  // 'managedpasswords' is malformed: missing 'fernet_key'". The record is unchanged.
  base::Result<std::string> EncryptPassword(const std::vector<std::string>& keys = {}) const;

  // The pinned certificate, or null when there is none or the text does not hold
  // exactly one certificate.
  utils::Certificate TrustedCertificateX509() const;

  // The endpoint's address from Hostname (scheme "https" by default); a bad port
  // fails with "port number '%s' is invalid: %s".
  base::Result<utils::URL> URL() const;
  // URL with Username and Password as its user information.
  base::Result<utils::URL> URLWithAuth() const;

  // The endpoint's certificate chain (port 443 when none is given).
  base::Result<pki::Discovery> DiscoverCertificates() const;
  // Succeeds when the endpoint answers over TLS verified against the system roots,
  // certs and the pinned certificate, whatever the HTTP status; at once when
  // Insecure is set.
  base::Error VerifyCertificate(const std::vector<utils::Certificate>& certs = {}) const;
};

}  // namespace common
