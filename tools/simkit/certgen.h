// Certificates for the simulators and the tests: self-signed authorities and
// certificates they sign, written as PEM. Keys are EC P-256.
//
//   auto ca = tools::certgen::MakeSelfSigned({.common_name = "sim CA", .is_ca = true});
//   auto leaf = tools::certgen::MakeSigned({.common_name = "mgr", .ip_addresses = {"127.0.0.5"}}, *ca);
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/error.h"

namespace tools::certgen {

struct Identity {
  std::string cert_pem;
  std::string key_pem;
};

struct CertRequest {
  std::string common_name;
  std::vector<std::string> dns_names;     // subjectAltName DNS entries
  std::vector<std::string> ip_addresses;  // subjectAltName IP entries (IPv4 or IPv6 text)
  bool is_ca = false;                     // basicConstraints CA:TRUE and keyCertSign
  // Validity relative to now.
  std::chrono::seconds not_before{-3600};
  std::chrono::seconds not_after{std::chrono::hours(24 * 365)};
  // Authority Information Access "CA Issuers" address; none when empty.
  std::string ca_issuers_url;
  // Subject and authority key identifiers; when authority_key_id_hex is set it is
  // written instead of the issuer's real one (for mismatch tests).
  bool key_identifiers = true;
  std::string authority_key_id_hex;
};

base::Result<Identity> MakeSelfSigned(const CertRequest& req);
base::Result<Identity> MakeSigned(const CertRequest& req, const Identity& issuer);

}  // namespace tools::certgen
