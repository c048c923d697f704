/*
 * Builds the discovery record for an endpoint. NewDiscoveryFromURL turns a URL into a host and
 * port and hands them to NewDiscovery. NewDiscovery fetches the presented chain, completes a lone
 * leaf with its downloaded issuer, fingerprints the leaf and copies its names and validity into
 * the record. The codecs write and read the JSON and YAML forms from the record's field
 * description, and the nlohmann hooks go through the JSON codec so both paths give the same text.
 */
#include "pki/discovery.h"

#include <stdexcept>

#include "base/format.h"
#include "base/json.h"
#include "base/strconv.h"
#include "base/yaml.h"
#include "utils/ip.h"

namespace pki {

// ---- Discovery -------------------------------------------------------------

base::Result<Discovery> NewDiscovery(std::string_view hostname, std::int64_t port) {
  auto list = GetCertificateList(hostname, port);
  if (!list) return list.error();
  std::vector<Certificate> certs = std::move(*list);

  Discovery d;
  d.Hostname = std::string(hostname);
  d.Port = port;
  // The first certificate presented is the leaf; every later one ends up in CA.
  d.Leaf = certs.front();
  auto pem = CertificateToPEM(d.Leaf);
  if (!pem) return pem.error();
  d.PEM = std::move(*pem);

  // A lone leaf is completed from the issuer address it names; a server that sends
  // its intermediates is taken at its word and nothing is downloaded.
  if (certs.size() == 1 && !IssuingCertificateURLs(d.Leaf).empty()) {
    // A failed issuer download is dropped: the record is then built from the leaf alone, and CA
    // and CAPem stay empty.
    if (auto issuer = GetIssuerCertificate(d.Leaf)) certs.push_back(std::move(*issuer));
  }
  // With a leaf plus one intermediate, for example, CA holds that intermediate and CAPem its
  // single PEM block.
  if (certs.size() > 1) {
    d.CA.assign(certs.begin() + 1, certs.end());
    auto ca_pem = CertificateListToPEM(d.CA);
    if (!ca_pem) return ca_pem.error();
    d.CAPem = std::move(*ca_pem);
  }

  // Only SHA1 and SHA256 are generated here, so SHA512 stays empty and is left out of the
  // serialised fingerprint.
  auto info = NewFingerprintInfo(FingerprintObject(d.Leaf));
  if (!info) return info.error();
  d.Fingerprint = std::move(*info);
  if (auto fp = d.Fingerprint.GenerateSHA1(); !fp) return fp.error();
  if (auto fp = d.Fingerprint.GenerateSHA256(); !fp) return fp.error();

  // Set only when the host parses as an IP address; for a DNS name, or when parsing fails,
  // IPAddress stays empty.
  if (auto ip = utils::ParseHostnameOrIPAddress(hostname); ip && *ip) d.IPAddress = (*ip)->String();
  d.Subject = SubjectName(d.Leaf);
  d.Issuer = IssuerName(d.Leaf);
  d.NotBefore = pki::NotBefore(d.Leaf);
  d.NotAfter = pki::NotAfter(d.Leaf);
  d.SubjectAlternativeNames = DNSNames(d.Leaf);
  for (std::string& ip : IPAddresses(d.Leaf)) d.SubjectAlternativeNames.push_back(std::move(ip));
  return d;
}

base::Result<Discovery> NewDiscoveryFromURL(const utils::URL* address) {
  if (address == nullptr) {
    return base::Errorf("cannot perform certificate discovery from a nil %T", address);
  }
  // Only the exact scheme "http" is refused; any other scheme, including an empty one, goes on to
  // the dial.
  if (address->Scheme == "http") {
    return base::Errorf("cannot perform TLS certificate discovery: incompatible scheme for URL '%s'", *address);
  }
  std::int64_t port = 0;
  if (std::string text = address->Port(); !text.empty()) {
    auto parsed = base::Atoi(text);
    if (!parsed) {
      return base::Errorf("failed to parse port number '%s' from URL '%s': %s", text, *address, parsed.error());
    }
    port = *parsed;
  }
  if (port == 0) port = 443;
  // Hostname() drops the brackets of an IPv6 literal; the dial puts them back.
  return NewDiscovery(address->Hostname(), port);
}

// ---- Codecs ------------------------------------------------------------------

std::string ToJSON(const Discovery& d) { return base::json::Marshal(d); }

base::Result<Discovery> DiscoveryFromJSON(std::string_view text) {
  Discovery d;
  if (auto err = base::json::Unmarshal(text, d)) return base::Errorf("cannot read discovery record: %v", err);
  return d;
}

std::string ToYAML(const Discovery& d) { return base::yaml::Marshal(d); }

base::Result<Discovery> DiscoveryFromYAML(std::string_view text) {
  Discovery d;
  if (auto err = base::yaml::Unmarshal(text, d)) return base::Errorf("cannot read discovery record: %v", err);
  return d;
}

// Parsing ToJSON's output keeps the codec's key names, time format and fingerprint text; the
// ordered_json overload also keeps the field order.
void to_json(nlohmann::json& j, const Discovery& d) { j = nlohmann::json::parse(ToJSON(d)); }
void to_json(nlohmann::ordered_json& j, const Discovery& d) { j = nlohmann::ordered_json::parse(ToJSON(d)); }

namespace {
// The whole record is replaced, so Leaf and CA, which the JSON form does not carry, end up
// default-constructed rather than keeping d's earlier values.
void ReadOrThrow(const std::string& text, Discovery& d) {
  auto read = DiscoveryFromJSON(text);
  if (!read) throw std::runtime_error(read.error().message());
  d = std::move(*read);
}
}  // namespace

void from_json(const nlohmann::json& j, Discovery& d) { ReadOrThrow(j.dump(), d); }
void from_json(const nlohmann::ordered_json& j, Discovery& d) { ReadOrThrow(j.dump(), d); }

}  // namespace pki
