#include "pki/discovery.h"

#include <cctype>
#include <climits>
#include <ctime>

#include "base/format.h"
#include "utils/ip.h"

namespace pki {
namespace {

// Go's strconv.Atoi on the digits of a port: an error for an empty text, non-digits
// or a value beyond 64 bits.
base::Result<std::int64_t> Atoi(const std::string& s) {
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return base::Errorf("strconv.Atoi: parsing %q: invalid syntax", s);
  unsigned long long v = 0;
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return base::Errorf("strconv.Atoi: parsing %q: invalid syntax", s);
    if (v > (ULLONG_MAX - static_cast<unsigned>(c - '0')) / 10) {
      overflow = true;
      continue;
    }
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  unsigned long long limit = negative ? static_cast<unsigned long long>(LLONG_MAX) + 1 : LLONG_MAX;
  if (overflow || v > limit) return base::Errorf("strconv.Atoi: parsing %q: value out of range", s);
  return negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
}

template <class J>
void FingerprintInfoToJSON(J& j, const FingerprintInfo& info) {
  j = J::object();
  if (!info.SHA1.Bytes().empty()) j["sha1"] = info.SHA1.String();
  if (!info.SHA256.Bytes().empty()) j["sha256"] = info.SHA256.String();
  if (!info.SHA512.Bytes().empty()) j["sha512"] = info.SHA512.String();
}

template <class J>
void DiscoveryToJSON(J& j, const Discovery& d) {
  j = J::object();
  j["hostname"] = d.Hostname;
  j["port"] = d.Port;
  j["ipAddress"] = d.IPAddress;
  j["subject"] = d.Subject;
  j["issuer"] = d.Issuer;
  j["notBefore"] = FormatRFC3339(d.NotBefore);
  j["notAfter"] = FormatRFC3339(d.NotAfter);
  j["subjectAlternativeNames"] = J::array();
  for (const std::string& n : d.SubjectAlternativeNames) j["subjectAlternativeNames"].push_back(n);
  J fp;
  FingerprintInfoToJSON(fp, d.Fingerprint);
  j["fingerprint"] = std::move(fp);
  j["pem"] = d.PEM;
  j["caPem"] = d.CAPem;
}

std::chrono::system_clock::time_point TimeFromJSON(const nlohmann::json& j) {
  auto t = ParseRFC3339(j.get<std::string>());
  if (!t) throw nlohmann::json::other_error::create(501, t.error().message(), &j);
  return *t;
}

int Digits(std::string_view s, std::size_t pos, std::size_t n, bool& ok) {
  int v = 0;
  if (pos + n > s.size()) {
    ok = false;
    return 0;
  }
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) ok = false;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

}  // namespace

// ---- Discovery -------------------------------------------------------------

base::Result<Discovery> NewDiscovery(std::string_view hostname, std::int64_t port) {
  auto list = GetCertificateList(hostname, port);
  if (!list) return list.error();
  std::vector<Certificate> certs = std::move(*list);

  Discovery d;
  d.Hostname = std::string(hostname);
  d.Port = port;
  d.Leaf = certs.front();
  auto pem = CertificateToPEM(d.Leaf);
  if (!pem) return pem.error();
  d.PEM = std::move(*pem);

  // A lone leaf is completed from the issuer address it names; a server that sends
  // its intermediates is taken at its word and nothing is downloaded.
  if (certs.size() == 1 && !IssuingCertificateURLs(d.Leaf).empty()) {
    if (auto issuer = GetIssuerCertificate(d.Leaf)) certs.push_back(std::move(*issuer));
  }
  if (certs.size() > 1) {
    d.CA.assign(certs.begin() + 1, certs.end());
    auto ca_pem = CertificateListToPEM(d.CA);
    if (!ca_pem) return ca_pem.error();
    d.CAPem = std::move(*ca_pem);
  }

  auto info = NewFingerprintInfo(FingerprintObject(d.Leaf));
  if (!info) return info.error();
  d.Fingerprint = std::move(*info);
  if (auto fp = d.Fingerprint.GenerateSHA1(); !fp) return fp.error();
  if (auto fp = d.Fingerprint.GenerateSHA256(); !fp) return fp.error();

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
  if (address->Scheme == "http") {
    return base::Errorf("cannot perform TLS certificate discovery: incompatible scheme for URL '%s'", *address);
  }
  std::int64_t port = 0;
  if (std::string text = address->Port(); !text.empty()) {
    auto parsed = Atoi(text);
    if (!parsed) {
      return base::Errorf("failed to parse port number '%s' from URL '%s': %s", text, *address, parsed.error());
    }
    port = *parsed;
  }
  if (port == 0) port = 443;
  // Hostname() drops the brackets of an IPv6 literal; the dial puts them back.
  return NewDiscovery(address->Hostname(), port);
}

// ---- Times -----------------------------------------------------------------

std::string FormatRFC3339(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

base::Result<std::chrono::system_clock::time_point> ParseRFC3339(std::string_view s) {
  // 2006-01-02T15:04:05[.frac](Z|+hh:mm|-hh:mm)
  bool ok = s.size() >= 20 && s[4] == '-' && s[7] == '-' && (s[10] == 'T' || s[10] == 't') && s[13] == ':' &&
            s[16] == ':';
  std::tm tm{};
  tm.tm_year = Digits(s, 0, 4, ok) - 1900;
  tm.tm_mon = Digits(s, 5, 2, ok) - 1;
  tm.tm_mday = Digits(s, 8, 2, ok);
  tm.tm_hour = Digits(s, 11, 2, ok);
  tm.tm_min = Digits(s, 14, 2, ok);
  tm.tm_sec = Digits(s, 17, 2, ok);
  std::size_t pos = 19;
  if (ok && pos < s.size() && s[pos] == '.') {
    ++pos;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) ++pos;
  }
  long offset = 0;
  if (ok && pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z') && pos + 1 == s.size()) {
    // UTC
  } else if (ok && pos + 6 == s.size() && (s[pos] == '+' || s[pos] == '-') && s[pos + 3] == ':') {
    offset = (Digits(s, pos + 1, 2, ok) * 60 + Digits(s, pos + 4, 2, ok)) * 60L;
    if (s[pos] == '-') offset = -offset;
  } else {
    ok = false;
  }
  if (!ok) return base::Errorf("parsing time %q as RFC 3339: cannot parse", std::string(s));
  return std::chrono::system_clock::from_time_t(timegm(&tm) - offset);
}

// ---- JSON ------------------------------------------------------------------

void to_json(nlohmann::json& j, const Fingerprint& fp) { j = fp.String(); }

void from_json(const nlohmann::json& j, Fingerprint& fp) {
  if (auto err = fp.UnmarshalText(j.get<std::string>())) {
    throw nlohmann::json::other_error::create(501, err.message(), &j);
  }
}

void to_json(nlohmann::ordered_json& j, const FingerprintInfo& info) { FingerprintInfoToJSON(j, info); }
void to_json(nlohmann::json& j, const FingerprintInfo& info) { FingerprintInfoToJSON(j, info); }

void from_json(const nlohmann::json& j, FingerprintInfo& info) {
  info = FingerprintInfo();
  if (j.contains("sha1")) from_json(j.at("sha1"), info.SHA1);
  if (j.contains("sha256")) from_json(j.at("sha256"), info.SHA256);
  if (j.contains("sha512")) from_json(j.at("sha512"), info.SHA512);
}

void to_json(nlohmann::ordered_json& j, const Discovery& d) { DiscoveryToJSON(j, d); }
void to_json(nlohmann::json& j, const Discovery& d) { DiscoveryToJSON(j, d); }

void from_json(const nlohmann::json& j, Discovery& d) {
  d = Discovery();
  auto text = [&](const char* key, std::string& out) {
    if (j.contains(key)) out = j.at(key).get<std::string>();
  };
  text("hostname", d.Hostname);
  if (j.contains("port")) d.Port = j.at("port").get<std::int64_t>();
  text("ipAddress", d.IPAddress);
  text("subject", d.Subject);
  text("issuer", d.Issuer);
  if (j.contains("notBefore")) d.NotBefore = TimeFromJSON(j.at("notBefore"));
  if (j.contains("notAfter")) d.NotAfter = TimeFromJSON(j.at("notAfter"));
  if (j.contains("subjectAlternativeNames") && !j.at("subjectAlternativeNames").is_null()) {
    d.SubjectAlternativeNames = j.at("subjectAlternativeNames").get<std::vector<std::string>>();
  }
  if (j.contains("fingerprint")) from_json(j.at("fingerprint"), d.Fingerprint);
  text("pem", d.PEM);
  text("caPem", d.CAPem);
}

base::Result<Discovery> DiscoveryFromJSON(std::string_view text) {
  try {
    return nlohmann::json::parse(text).get<Discovery>();
  } catch (const nlohmann::json::exception& e) {
    return base::Errorf("cannot read discovery record: %s", e.what());
  }
}

// ---- YAML ------------------------------------------------------------------

std::string ToYAML(const Discovery& d) {
  YAML::Emitter out;
  out << YAML::convert<Discovery>::encode(d);
  return std::string(out.c_str()) + "\n";
}

base::Result<Discovery> DiscoveryFromYAML(std::string_view text) {
  try {
    YAML::Node node = YAML::Load(std::string(text));
    Discovery d;
    if (!YAML::convert<Discovery>::decode(node, d)) return base::Error("cannot read discovery record: not a map");
    return d;
  } catch (const std::exception& e) {
    return base::Errorf("cannot read discovery record: %s", e.what());
  }
}

}  // namespace pki

YAML::Node YAML::convert<pki::Discovery>::encode(const pki::Discovery& d) {
  Node n(NodeType::Map);
  n["hostname"] = d.Hostname;
  n["port"] = d.Port;
  n["ipAddress"] = d.IPAddress;
  n["subject"] = d.Subject;
  n["issuer"] = d.Issuer;
  n["notBefore"] = pki::FormatRFC3339(d.NotBefore);
  n["notAfter"] = pki::FormatRFC3339(d.NotAfter);
  Node sans(NodeType::Sequence);
  for (const std::string& s : d.SubjectAlternativeNames) sans.push_back(s);
  // An empty list reads "[]" on the key's own line.
  if (d.SubjectAlternativeNames.empty()) sans.SetStyle(EmitterStyle::Flow);
  n["subjectAlternativeNames"] = sans;
  Node fp(NodeType::Map);
  if (!d.Fingerprint.SHA1.Bytes().empty()) fp["sha1"] = d.Fingerprint.SHA1.String();
  if (!d.Fingerprint.SHA256.Bytes().empty()) fp["sha256"] = d.Fingerprint.SHA256.String();
  if (!d.Fingerprint.SHA512.Bytes().empty()) fp["sha512"] = d.Fingerprint.SHA512.String();
  if (fp.size() == 0) fp.SetStyle(EmitterStyle::Flow);
  n["fingerprint"] = fp;
  n["pem"] = d.PEM;
  n["caPem"] = d.CAPem;
  return n;
}

bool YAML::convert<pki::Discovery>::decode(const YAML::Node& n, pki::Discovery& d) {
  if (!n.IsMap()) return false;
  d = pki::Discovery();
  auto text = [&](const char* key, std::string& out) {
    if (n[key]) out = n[key].as<std::string>();
  };
  auto time = [&](const char* key, std::chrono::system_clock::time_point& out) {
    if (!n[key]) return true;
    auto t = pki::ParseRFC3339(n[key].as<std::string>());
    if (t) out = *t;
    return t.has_value();
  };
  auto fingerprint = [&](const char* key, pki::Fingerprint& out) {
    const Node& f = n["fingerprint"];
    return !f[key] || !out.UnmarshalText(f[key].as<std::string>());
  };
  text("hostname", d.Hostname);
  if (n["port"]) d.Port = n["port"].as<std::int64_t>();
  text("ipAddress", d.IPAddress);
  text("subject", d.Subject);
  text("issuer", d.Issuer);
  if (!time("notBefore", d.NotBefore) || !time("notAfter", d.NotAfter)) return false;
  if (n["subjectAlternativeNames"]) d.SubjectAlternativeNames = n["subjectAlternativeNames"].as<std::vector<std::string>>();
  if (n["fingerprint"] && (!fingerprint("sha1", d.Fingerprint.SHA1) || !fingerprint("sha256", d.Fingerprint.SHA256) ||
                           !fingerprint("sha512", d.Fingerprint.SHA512))) {
    return false;
  }
  text("pem", d.PEM);
  text("caPem", d.CAPem);
  return true;
}
