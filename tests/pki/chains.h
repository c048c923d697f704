// Certificates for the pki tests, made fresh by certgen and read with OpenSSL
// directly (so the tests do not lean on the PEM reader they check).
#pragma once

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <string>

#include "simkit/certgen.h"
#include "pki/certificates.h"

namespace pkitest {

inline tools::certgen::Identity MustMake(const tools::certgen::CertRequest& req,
                                         const tools::certgen::Identity* issuer = nullptr) {
  auto id = issuer ? tools::certgen::MakeSigned(req, *issuer) : tools::certgen::MakeSelfSigned(req);
  if (!id) ADD_FAILURE() << "certgen: " << id.error().message();
  return id ? *id : tools::certgen::Identity{};
}

inline tools::certgen::Identity MakeCA(const std::string& name = "test CA") {
  return MustMake({.common_name = name, .is_ca = true});
}

inline pki::Certificate ReadCert(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return utils::AdoptCertificate(x);
}

inline std::shared_ptr<EVP_PKEY> ReadKey(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* k = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return std::shared_ptr<EVP_PKEY>(k, EVP_PKEY_free);
}

}  // namespace pkitest
