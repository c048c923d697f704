// The discovery record: a serialisable description of the certificate chain an
// endpoint presents, with the leaf's names, validity, fingerprints and PEM.
//
//   auto u = utils::ParseURI("https://[::1]:8443/sdk");
//   auto d = pki::NewDiscoveryFromURL(&*u);
//   if (!d) return d.error();
//   nlohmann::ordered_json j = *d;   // {"hostname":"::1","port":8443,...}
#pragma once

#include <yaml-cpp/yaml.h>

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "pki/certificates.h"
#include "pki/fingerprint.h"
#include "utils/url.h"

namespace pki {

struct Discovery {
  std::string Hostname;                               // "hostname": the host as given
  std::int64_t Port = 0;                              // "port"
  std::string IPAddress;                              // "ipAddress": canonical text when the host is an IP
  std::string Subject;                                // "subject": leaf subject, RFC 2253
  std::string Issuer;                                 // "issuer"
  std::chrono::system_clock::time_point NotBefore;    // "notBefore": RFC 3339
  std::chrono::system_clock::time_point NotAfter;     // "notAfter"
  std::vector<std::string> SubjectAlternativeNames;   // "subjectAlternativeNames": DNS names, then IPs
  FingerprintInfo Fingerprint;                        // "fingerprint": SHA1 and SHA256 of the leaf
  std::string PEM;                                    // "pem": the leaf
  std::string CAPem;                                  // "caPem": the rest of the chain, may be empty
  Certificate Leaf;                                   // not serialised
  std::vector<Certificate> CA;                        // not serialised: server's order, fetched issuer last
};

// Fetches the chain of hostname:port (errors of GetCertificateList unchanged). When
// the server presents only its leaf and the leaf names an issuer address, the
// issuer is downloaded and appended; failing to get it is not an error.
base::Result<Discovery> NewDiscovery(std::string_view hostname, std::int64_t port);

// NewDiscovery for the host and port of address (443 when it has none or 0).
// Errors: "cannot perform certificate discovery from a nil *url.URL", "cannot
// perform TLS certificate discovery: incompatible scheme for URL '...'" for the
// scheme "http", and "failed to parse port number '...' from URL '...': ...".
base::Result<Discovery> NewDiscoveryFromURL(const utils::URL* address);

// RFC 3339 text of a time in UTC with whole seconds ("2026-01-02T03:04:05Z"), and
// its reverse (any zone offset accepted).
std::string FormatRFC3339(std::chrono::system_clock::time_point t);
base::Result<std::chrono::system_clock::time_point> ParseRFC3339(std::string_view text);

// JSON form (nlohmann): fingerprints as their text form, "sha1"/"sha256"/"sha512"
// left out when empty. from_json throws nlohmann's exceptions on malformed input;
// DiscoveryFromJSON is the non-throwing entry.
void to_json(nlohmann::json& j, const Fingerprint& fp);
void from_json(const nlohmann::json& j, Fingerprint& fp);
void to_json(nlohmann::ordered_json& j, const FingerprintInfo& info);
void to_json(nlohmann::json& j, const FingerprintInfo& info);
void from_json(const nlohmann::json& j, FingerprintInfo& info);
void to_json(nlohmann::ordered_json& j, const Discovery& d);
void to_json(nlohmann::json& j, const Discovery& d);
void from_json(const nlohmann::json& j, Discovery& d);
base::Result<Discovery> DiscoveryFromJSON(std::string_view text);

// YAML form: the same keys in field order.
std::string ToYAML(const Discovery& d);
base::Result<Discovery> DiscoveryFromYAML(std::string_view text);

}  // namespace pki

template <>
struct YAML::convert<pki::Discovery> {
  static YAML::Node encode(const pki::Discovery& d);
  static bool decode(const YAML::Node& node, pki::Discovery& d);
};
