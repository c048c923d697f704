/*
 * Fills and uses the credentials record. CopyFromSpec checks a spec map, gathering every problem
 * into one message joined with "; " instead of stopping at the first, copies the string fields,
 * and decrypts the password with a Fernet key when its Secret can be read. The other methods
 * derive from those fields: the endpoint URL with or without credentials, the encrypted password,
 * the pinned certificate, certificate discovery and a TLS check. The Secret is read again each
 * time CopyFromSpec or EncryptPassword needs the key.
 */
#include "common/authentication.h"

#include "base/format.h"
#include "base/log.h"
#include "common/secrets.h"
#include "env/env.h"
#include "pki/certificates.h"
#include "utils/fernet.h"
#include "utils/ip.h"
#include "utils/utils.h"

namespace common {

namespace {

// {"a", "b"} gives "a; b"; an empty list gives "".
std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += "; ";
    out += parts[i];
  }
  return out;
}

// Go's strconv.ParseBool.
std::optional<bool> ParseBool(const std::string& s) {
  // Only these exact spellings count, so "yes" or " true" gives nullopt.
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == t) return true;
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) return false;
  }
  return std::nullopt;
}

// Gives "" when the key is absent or holds a non-string, so a numeric hostname becomes "".
std::string TextOf(const base::Dynamic& spec, const char* key) {
  auto it = spec.find(key);
  return it != spec.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

const base::Error& ErrPasswordEmpty() {
  // Built once and never freed, so the returned reference stays valid and every call gets the same
  // object.
  static const base::Error* err = new base::Error("password is empty", std::string(kPasswordEmpty));
  return *err;
}

// Matches by kind rather than by identity with ErrPasswordEmpty().
bool IsPasswordEmpty(const base::Error& err) { return base::IsKind(err, kPasswordEmpty); }

base::Error Authentication::CopyFromSpec(const base::Dynamic& spec_in) {
  // A spec that is not an object is read as an empty one, so all four required keys are then
  // reported missing.
  const base::Dynamic spec = spec_in.is_object() ? spec_in : base::Dynamic::object();
  std::vector<std::string> problems;

  if (auto it = spec.find("insecure"); it == spec.end()) {
    problems.push_back(base::Sprintf("missing key '%s'", "insecure"));
  } else if (it->is_boolean()) {
    Insecure = it->get<bool>();
  } else if (it->is_string()) {
    const std::string& text = it->get_ref<const std::string&>();
    auto b = ParseBool(text);
    // An unparsable string sets Insecure to false and also records a problem.
    Insecure = b.value_or(false);
    if (!b) {
      problems.push_back(base::Sprintf("failed to parse '%s': %s", "insecure",
                                       base::Sprintf("strconv.ParseBool: parsing %q: invalid syntax", text)));
    }
  } else {
    problems.push_back(base::Sprintf("value for '%s' is an unexpected type: %T", "insecure", *it));
  }
  for (const char* key : {"hostname", "username", "password"}) {
    if (!spec.contains(key)) problems.push_back(base::Sprintf("missing key '%s'", key));
  }
  // Missing keys stop here, before any string field is copied.
  if (!problems.empty()) return base::Error(Join(problems));

  Hostname = TextOf(spec, "hostname");
  Username = TextOf(spec, "username");
  Password = TextOf(spec, "password");
  // trustedCertificate and kind are optional; absent or non-string values become "".
  TrustedCertificate = TextOf(spec, "trustedCertificate");
  Kind = TextOf(spec, "kind");

  for (auto [name, field] : {std::pair{"hostname", &Hostname}, std::pair{"username", &Username},
                             std::pair{"password", &Password}}) {
    auto [trimmed, err] = utils::CheckArgString(name, *field);
    *field = trimmed;
    if (err) problems.push_back(err.message());
  }

  // An encrypted password is only readable with the key; without the Secret the
  // password is taken as it is.
  if (auto secret = ReadSecret(base::Context::Background(), std::string(kFernetSecretName), env::GetNamespace())) {
    if (auto key = secret->find(std::string(kFernetSecretKey)); key != secret->end()) {
      auto plain = utils::FernetDecrypt(key->second, Password);
      if (plain) {
        Password = *plain;
      } else {
        // A password that fails to decrypt is left as it was.
        base::log::Warnf("failed to perform fernet decryption: %v", plain.error());
      }
    }
  }
  // Blank-field problems are returned only after the decryption attempt, with the fields already
  // overwritten.
  if (!problems.empty()) return base::Error(Join(problems));
  return {};
}

base::Result<std::string> Authentication::PlaintextPassword() const {
  if (Password.empty()) return ErrPasswordEmpty();
  return Password;
}

base::Result<std::string> Authentication::EncryptPassword(const std::vector<std::string>& keys) const {
  if (Password.empty()) return ErrPasswordEmpty();
  // More than one key is rejected; none means the key is read from the Secret.
  if (keys.size() > 1) return base::Errorf("expected at most 1 fernet key, but got %d", keys.size());
  std::string key;
  if (!keys.empty()) {
    key = keys.front();
  } else {
    auto secret = ReadSecret(base::Context::Background(), std::string(kFernetSecretName), env::GetNamespace());
    if (!secret) return base::Errorf("error retrieving fernet key: %s", secret.error());
    auto it = secret->find(std::string(kFernetSecretKey));
    if (it == secret->end()) {
      return base::Errorf("secret '%s' is malformed: missing '%s'", kFernetSecretName, kFernetSecretKey);
    }
    key = it->second;
  }
  return utils::FernetEncrypt(key, Password);
}

utils::Certificate Authentication::TrustedCertificateX509() const {
  // An empty text gives null without parsing.
  if (TrustedCertificate.empty()) return nullptr;
  auto [trimmed, err] = utils::CheckArgString("trustedCertificate", TrustedCertificate);
  if (err) return nullptr;
  auto cert = pki::PEMToCertificate(trimmed);
  return cert ? *cert : nullptr;
}

base::Result<utils::URL> Authentication::URL() const { return utils::URLFromHostText(Hostname); }

base::Result<utils::URL> Authentication::URLWithAuth() const {
  auto u = URL();
  if (!u) return u;
  u->User = utils::Userinfo{Username, Password, true};
  return u;
}

base::Result<pki::Discovery> Authentication::DiscoverCertificates() const {
  auto u = URL();
  if (!u) return base::Errorf("cannot perform certificate discovery: %s", u.error());
  return pki::NewDiscoveryFromURL(&*u);
}

base::Error Authentication::VerifyCertificate(const std::vector<utils::Certificate>& certs) const {
  // Returns before the URL is built, so even a bad hostname passes when Insecure is set.
  if (Insecure) return {};
  std::vector<utils::Certificate> roots = certs;
  // The pinned certificate is added to the caller's certificates, not put in their place.
  if (auto pinned = TrustedCertificateX509()) roots.push_back(pinned);
  auto client = utils::NewHTTPClient(false, roots);
  auto u = URL();
  if (!u) return base::Errorf("cannot verify certificates: failed to craft URL: %s", u.error());
  return utils::TryConnect(client.get(), u->String());
}

}  // namespace common
