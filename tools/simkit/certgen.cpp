/*
 * Creates P-256 key pairs and X.509 v3 certificates and returns both as PEM text. MakeSelfSigned
 * and MakeSigned both go through Make. Make sets the serial, validity, subject and issuer, adds
 * the extensions in a fixed order, and signs with SHA-256 using the issuer's key or its own.
 * MakeSigned first reads the issuer back from PEM and checks that its key matches its certificate.
 * OpenSSL objects are held by unique_ptr with Deleter, and every failure becomes an error text
 * holding the thread's queued OpenSSL reason.
 */
#include "simkit/certgen.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "base/format.h"

namespace tools::certgen {
namespace {

// Binds an OpenSSL free function as a template argument, so the unique_ptr carries no extra state
// and frees the object on every return path.
template <class T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using PKeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

// The most recent OpenSSL error queued on this thread, then clears the queue.
std::string SslError() {
  // ERR_get_error takes the oldest queued code. Clearing the rest of the queue keeps a later
  // failure from reporting a stale reason.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown OpenSSL error";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

// Combines the step name with the OpenSSL reason, for example "certgen: signing: <reason>".
base::Error Fail(std::string_view what) {
  return base::Errorf("certgen: %s: %s", what, SslError());
}

// Adds `ext` (taking ownership) to the certificate.
base::Error AddExt(X509* cert, X509_EXTENSION* raw, std::string_view what) {
  // The extension is wrapped before the null check, so it is freed whether adding succeeds or
  // fails; X509_add_ext stores its own copy.
  ExtPtr ext(raw);
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) return Fail(what);
  return {};
}

template <class T>
base::Error AddD2i(X509* cert, int nid, bool critical, T* value, std::string_view what) {
  // X509V3_EXT_i2d encodes the value into a new extension without taking ownership of it, so every
  // caller frees its own structure afterwards.
  return AddExt(cert, X509V3_EXT_i2d(nid, critical ? 1 : 0, value), what);
}

// Colons and spaces are dropped first, so "0A:1b" becomes "0A1b" and yields the bytes 0x0A and
// 0x1B. An empty or odd-length result, or any other character, fails.
base::Result<std::vector<unsigned char>> ParseHex(std::string_view hex) {
  std::string clean;
  for (char c : hex) {
    if (c == ':' || c == ' ') continue;
    clean.push_back(c);
  }
  if (clean.empty() || clean.size() % 2 != 0) {
    return base::Errorf("certgen: bad authority key id %q", hex);
  }
  std::vector<unsigned char> out;
  for (std::size_t i = 0; i < clean.size(); i += 2) {
    int v = 0;
    for (std::size_t j = i; j < i + 2; ++j) {
      char c = clean[j];
      // Each digit is shifted in: for "1b", v is 1 after the first digit, then (1 << 4) | 11 =
      // 0x1B.
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
      else return base::Errorf("certgen: bad authority key id %q", hex);
    }
    out.push_back(static_cast<unsigned char>(v));
  }
  return out;
}

base::Error AddSubjectAltNames(X509* cert, const CertRequest& req) {
  // With no names at all, the extension is left out rather than written empty.
  if (req.dns_names.empty() && req.ip_addresses.empty()) return {};
  GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
  // The stack owns every pushed name and its string. One pop_free releases them all, both on the
  // error path and after encoding.
  auto free_names = [&] { sk_GENERAL_NAME_pop_free(names, GENERAL_NAME_free); };
  for (const auto& dns : req.dns_names) {
    ASN1_IA5STRING* s = ASN1_IA5STRING_new();
    ASN1_STRING_set(s, dns.data(), static_cast<int>(dns.size()));
    GENERAL_NAME* gn = GENERAL_NAME_new();
    GENERAL_NAME_set0_value(gn, GEN_DNS, s);
    sk_GENERAL_NAME_push(names, gn);
  }
  for (const auto& ip : req.ip_addresses) {
    // a2i_IPADDRESS accepts IPv4 or IPv6 text. Errors it queues on failure are cleared, so a later
    // SslError does not report them.
    ASN1_OCTET_STRING* addr = a2i_IPADDRESS(ip.c_str());
    if (addr == nullptr) {
      free_names();
      ERR_clear_error();
      return base::Errorf("certgen: %q is not an IP address", ip);
    }
    GENERAL_NAME* gn = GENERAL_NAME_new();
    GENERAL_NAME_set0_value(gn, GEN_IPADD, addr);
    sk_GENERAL_NAME_push(names, gn);
  }
  base::Error err = AddD2i(cert, NID_subject_alt_name, false, names, "subjectAltName");
  free_names();
  return err;
}

base::Error AddKeyIdentifiers(X509* cert, const CertRequest& req, X509* issuer_cert) {
  if (!req.key_identifiers) return {};
  // The subject key id is the SHA-1 digest of the certificate's public key bits, as
  // X509_pubkey_digest computes it.
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int md_len = 0;
  if (X509_pubkey_digest(cert, EVP_sha1(), md, &md_len) != 1) return Fail("subject key id");
  ASN1_OCTET_STRING* ski = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(ski, md, static_cast<int>(md_len));
  base::Error err = AddD2i(cert, NID_subject_key_identifier, false, ski, "subject key id");
  ASN1_OCTET_STRING_free(ski);
  if (err) return err;

  // The authority key id is chosen in this order: an explicit hex value; for a self-signed
  // certificate, the digest just computed; the issuer's own subject key id; otherwise the issuer's
  // key digested the same way.
  std::vector<unsigned char> aki;
  if (!req.authority_key_id_hex.empty()) {
    auto parsed = ParseHex(req.authority_key_id_hex);
    if (!parsed) return parsed.error();
    aki = std::move(*parsed);
  } else if (issuer_cert == nullptr) {
    aki.assign(md, md + md_len);  // self-signed: the authority is the subject
  } else if (const ASN1_OCTET_STRING* id = X509_get0_subject_key_id(issuer_cert)) {
    aki.assign(ASN1_STRING_get0_data(id), ASN1_STRING_get0_data(id) + ASN1_STRING_length(id));
  } else {
    // An issuer without its own identifier: derive it the same way ours is derived.
    X509_PUBKEY* pub = X509_get_X509_PUBKEY(issuer_cert);
    const unsigned char* der = nullptr;
    int der_len = 0;
    // X509_PUBKEY_get0_param yields the raw public key bytes, the same input X509_pubkey_digest
    // hashes, so the result matches the id the issuer would have derived.
    if (!X509_PUBKEY_get0_param(nullptr, &der, &der_len, nullptr, pub) ||
        EVP_Digest(der, der_len, md, &md_len, EVP_sha1(), nullptr) != 1) {
      return Fail("authority key id");
    }
    aki.assign(md, md + md_len);
  }
  // Only the keyid part of the authority identifier is set; the issuer name and serial stay
  // absent.
  AUTHORITY_KEYID* akid = AUTHORITY_KEYID_new();
  akid->keyid = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(akid->keyid, aki.data(), static_cast<int>(aki.size()));
  err = AddD2i(cert, NID_authority_key_identifier, false, akid, "authority key id");
  AUTHORITY_KEYID_free(akid);
  return err;
}

base::Error AddAuthorityInfoAccess(X509* cert, const CertRequest& req) {
  if (req.ca_issuers_url.empty()) return {};
  // Holds one access description of method caIssuers, whose location is the URL given as a URI
  // name.
  AUTHORITY_INFO_ACCESS* aia = sk_ACCESS_DESCRIPTION_new_null();
  ACCESS_DESCRIPTION* ad = ACCESS_DESCRIPTION_new();
  ASN1_OBJECT_free(ad->method);
  ad->method = OBJ_nid2obj(NID_ad_ca_issuers);
  ASN1_IA5STRING* uri = ASN1_IA5STRING_new();
  ASN1_STRING_set(uri, req.ca_issuers_url.data(), static_cast<int>(req.ca_issuers_url.size()));
  GENERAL_NAME_set0_value(ad->location, GEN_URI, uri);
  sk_ACCESS_DESCRIPTION_push(aia, ad);
  base::Error err = AddD2i(cert, NID_info_access, false, aia, "authority info access");
  AUTHORITY_INFO_ACCESS_free(aia);
  return err;
}

base::Error AddConstraints(X509* cert, const CertRequest& req) {
  BASIC_CONSTRAINTS* bc = BASIC_CONSTRAINTS_new();
  // For a CA, 0xFF marks the cA flag true; otherwise it is false. Basic constraints and key usage
  // are both marked critical.
  bc->ca = req.is_ca ? 0xFF : 0;
  base::Error err = AddD2i(cert, NID_basic_constraints, true, bc, "basic constraints");
  BASIC_CONSTRAINTS_free(bc);
  if (err) return err;

  ASN1_BIT_STRING* ku = ASN1_BIT_STRING_new();
  // Bit numbers of the keyUsage field.
  constexpr int kDigitalSignature = 0, kKeyEncipherment = 2, kKeyCertSign = 5, kCrlSign = 6;
  ASN1_BIT_STRING_set_bit(ku, kDigitalSignature, 1);
  if (req.is_ca) {
    ASN1_BIT_STRING_set_bit(ku, kKeyCertSign, 1);
    ASN1_BIT_STRING_set_bit(ku, kCrlSign, 1);
  } else {
    ASN1_BIT_STRING_set_bit(ku, kKeyEncipherment, 1);
  }
  err = AddD2i(cert, NID_key_usage, true, ku, "key usage");
  ASN1_BIT_STRING_free(ku);
  // A CA certificate ends here. Leaf certificates also get an extended key usage that allows both
  // TLS server and client authentication.
  if (err || req.is_ca) return err;

  EXTENDED_KEY_USAGE* eku = sk_ASN1_OBJECT_new_null();
  sk_ASN1_OBJECT_push(eku, OBJ_nid2obj(NID_server_auth));
  sk_ASN1_OBJECT_push(eku, OBJ_nid2obj(NID_client_auth));
  err = AddD2i(cert, NID_ext_key_usage, false, eku, "extended key usage");
  sk_ASN1_OBJECT_pop_free(eku, ASN1_OBJECT_free);
  return err;
}

// Exactly one argument is used: a non-null cert is written as a certificate, otherwise the key is
// written as an unencrypted private key.
base::Result<std::string> ToPem(X509* cert, EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  int ok = cert ? PEM_write_bio_X509(bio.get(), cert)
                : PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  if (ok != 1) return Fail("PEM encoding");
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  // The memory BIO's bytes are copied into the string before the BIO is freed on return.
  return std::string(data, static_cast<std::size_t>(len));
}

// Builds and signs the certificate; a null issuer means self-signed.
base::Result<Identity> Make(const CertRequest& req, X509* issuer_cert, EVP_PKEY* issuer_key) {
  // Each call makes a fresh P-256 key for the new certificate; an issuer's key only signs.
  PKeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return Fail("generating the EC key");
  X509Ptr cert(X509_new());
  if (!cert) return Fail("allocating the certificate");
  X509_set_version(cert.get(), X509_VERSION_3);

  // Sixteen random bytes form a 128-bit serial number.
  unsigned char serial_bytes[16];
  if (RAND_bytes(serial_bytes, sizeof serial_bytes) != 1) return Fail("random serial");
  serial_bytes[0] &= 0x7F;  // serials are positive
  serial_bytes[0] |= 0x01;  // and keep their full length
  BIGNUM* bn = BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);

  // The offsets are in seconds and are split into days and leftover seconds for X509_time_adj_ex.
  // For example, 90000 gives 1 day and 3600 s, and -3600 gives 0 days and -3600 s.
  const long nb = static_cast<long>(req.not_before.count());
  const long na = static_cast<long>(req.not_after.count());
  if (!X509_time_adj_ex(X509_getm_notBefore(cert.get()), static_cast<int>(nb / 86400), nb % 86400, nullptr) ||
      !X509_time_adj_ex(X509_getm_notAfter(cert.get()), static_cast<int>(na / 86400), na % 86400, nullptr)) {
    return Fail("validity");
  }

  X509_NAME* subject = X509_get_subject_name(cert.get());
  // An empty common name leaves the subject empty; a self-signed certificate then also has an
  // empty issuer.
  if (!req.common_name.empty() &&
      X509_NAME_add_entry_by_NID(subject, NID_commonName, MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(req.common_name.c_str()),
                                 -1, -1, 0) != 1) {
    return Fail("subject name");
  }
  // The issuer name is the issuer certificate's subject, or this certificate's own subject when it
  // is self-signed.
  X509_set_issuer_name(cert.get(), issuer_cert ? X509_get_subject_name(issuer_cert) : subject);
  X509_set_pubkey(cert.get(), key.get());

  // Extensions are added after the public key is set, because AddKeyIdentifiers digests that key.
  if (auto err = AddConstraints(cert.get(), req)) return err;
  if (auto err = AddSubjectAltNames(cert.get(), req)) return err;
  if (auto err = AddKeyIdentifiers(cert.get(), req, issuer_cert)) return err;
  if (auto err = AddAuthorityInfoAccess(cert.get(), req)) return err;

  // A self-signed certificate is signed with its own new key.
  EVP_PKEY* signer = issuer_key ? issuer_key : key.get();
  if (X509_sign(cert.get(), signer, EVP_sha256()) <= 0) return Fail("signing");

  auto cert_pem = ToPem(cert.get(), nullptr);
  if (!cert_pem) return cert_pem.error();
  auto key_pem = ToPem(nullptr, key.get());
  if (!key_pem) return key_pem.error();
  return Identity{.cert_pem = std::move(*cert_pem), .key_pem = std::move(*key_pem)};
}

}  // namespace

base::Result<Identity> MakeSelfSigned(const CertRequest& req) {
  return Make(req, nullptr, nullptr);
}

base::Result<Identity> MakeSigned(const CertRequest& req, const Identity& issuer) {
  // The issuer is parsed from PEM on every call. A key that does not belong to its certificate is
  // refused before any new key is generated.
  BioPtr cert_bio(BIO_new_mem_buf(issuer.cert_pem.data(), static_cast<int>(issuer.cert_pem.size())));
  X509Ptr issuer_cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
  if (!issuer_cert) return Fail("reading the issuer certificate");
  BioPtr key_bio(BIO_new_mem_buf(issuer.key_pem.data(), static_cast<int>(issuer.key_pem.size())));
  PKeyPtr issuer_key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  if (!issuer_key) return Fail("reading the issuer key");
  if (X509_check_private_key(issuer_cert.get(), issuer_key.get()) != 1) {
    return Fail("issuer key does not match its certificate");
  }
  return Make(req, issuer_cert.get(), issuer_key.get());
}

}  // namespace tools::certgen
