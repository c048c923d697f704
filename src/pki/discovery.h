// The discovery record: a serialisable description of the certificate chain an
// endpoint presents, with the leaf's names, validity, fingerprints and PEM.
//
//   auto u = utils::ParseURI("https://[::1]:8443/sdk");
//   auto d = pki::NewDiscoveryFromURL(&*u);
//   if (!d) return d.error();
//   std::string text = pki::ToJSON(*d);   // {"hostname":"::1","port":8443,...}
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/record.h"
#include "base/rfc3339.h"
#include "pki/certificates.h"
#include "pki/fingerprint.h"
#include "utils/url.h"

namespace pki {

struct Discovery {
  static constexpr std::string_view kTypeName = "pki.Discovery";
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

  static constexpr auto Fields() {
    return std::tuple{
        base::Field("Hostname", &Discovery::Hostname, {.json = "hostname", .yaml = "hostname"}),
        base::Field("Port", &Discovery::Port, {.json = "port", .yaml = "port"}),
        base::Field("IPAddress", &Discovery::IPAddress, {.json = "ipAddress", .yaml = "ipAddress"}),
        base::Field("Subject", &Discovery::Subject, {.json = "subject", .yaml = "subject"}),
        base::Field("Issuer", &Discovery::Issuer, {.json = "issuer", .yaml = "issuer"}),
        base::Field("NotBefore", &Discovery::NotBefore, {.json = "notBefore", .yaml = "notBefore"}),
        base::Field("NotAfter", &Discovery::NotAfter, {.json = "notAfter", .yaml = "notAfter"}),
        base::Field("SubjectAlternativeNames", &Discovery::SubjectAlternativeNames,
                    {.json = "subjectAlternativeNames", .yaml = "subjectAlternativeNames"}),
        base::Field("Fingerprint", &Discovery::Fingerprint, {.json = "fingerprint", .yaml = "fingerprint"}),
        base::Field("PEM", &Discovery::PEM, {.json = "pem", .yaml = "pem"}),
        base::Field("CAPem", &Discovery::CAPem, {.json = "caPem", .yaml = "caPem"}),
        base::Field("Leaf", &Discovery::Leaf, {.json = "-", .yaml = "-"}),
        base::Field("CA", &Discovery::CA, {.json = "-", .yaml = "-"})};
  }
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

// RFC 3339 texts: the library's one reader and writer (base/rfc3339.h).
using base::FormatRFC3339;
using base::ParseRFC3339;

// The JSON and YAML forms, from the record's description: keys in field order,
// times in RFC 3339, fingerprints as their text form ("sha1"/"sha256"/"sha512"
// left out when empty), an empty name list as []. Reading errors: "cannot read
// discovery record: %v".
std::string ToJSON(const Discovery& d);
base::Result<Discovery> DiscoveryFromJSON(std::string_view text);
std::string ToYAML(const Discovery& d);
base::Result<Discovery> DiscoveryFromYAML(std::string_view text);

// The same JSON form for code that builds nlohmann documents (the status section,
// the overviews): written and read through the codec above. from_json throws
// std::runtime_error with the reading error.
void to_json(nlohmann::json& j, const Discovery& d);
void to_json(nlohmann::ordered_json& j, const Discovery& d);
void from_json(const nlohmann::json& j, Discovery& d);
void from_json(const nlohmann::ordered_json& j, Discovery& d);

}  // namespace pki
