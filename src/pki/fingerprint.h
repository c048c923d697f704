// Certificate and key fingerprints: raw digests whose algorithm follows from their
// length (20 bytes SHA1, 32 SHA256, 64 SHA512), written as upper-case hexadecimal
// pairs joined by ":" ("0A:BC:DE").
//
//   auto fp = pki::NewSHA256Fingerprint(pki::FingerprintObject(cert));
//   pki::Fingerprint pinned;
//   if (auto err = pinned.UnmarshalText(text)) return err;
//   if (!pinned.MatchesCertificate(cert)) ...
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/record.h"
#include "pki/certificates.h"

namespace pki {

// An OpenSSL key handle seen as its public half; fingerprinted when RSA or EC.
struct PublicKey {
  std::shared_ptr<EVP_PKEY> key;
};
// A private key (any algorithm OpenSSL can derive a public key from); fingerprinted
// through its public half.
struct PrivateKey {
  std::shared_ptr<EVP_PKEY> key;
};

// The things a fingerprint can be taken of; monostate is "no object". The digested
// bytes are the certificate's DER, the public key's DER SubjectPublicKeyInfo, or
// the bytes themselves.
using FingerprintObject = std::variant<std::monostate, Certificate, PublicKey, PrivateKey, Bytes>;

// The name of the object's type as messages print it ("<nil>" for no object).
std::string ObjectTypeName(const FingerprintObject& obj);

// A fresh digest state of one algorithm.
class Hash {
 public:
  void Write(std::span<const std::uint8_t> data);
  Bytes Sum() const;
  // Name of the digest's type, as messages print it ("*pki.Hash").
  std::string TypeName() const;

 private:
  friend class FingerprintAlgorithm;
  Hash(const EVP_MD* md, std::string name);
  std::shared_ptr<EVP_MD_CTX> ctx_;
  std::string name_;
};

// The name of a digest: "SHA1", "SHA256" or "SHA512" (exact spelling).
class FingerprintAlgorithm {
 public:
  FingerprintAlgorithm() = default;
  explicit FingerprintAlgorithm(std::string name) : name_(std::move(name)) {}
  const std::string& String() const { return name_; }
  // A fresh digest for the three known names; nullptr for any other.
  std::unique_ptr<Hash> NewHash() const;
  bool operator==(const FingerprintAlgorithm&) const = default;

 private:
  std::string name_;
};

inline const FingerprintAlgorithm kSHA1{"SHA1"};
inline const FingerprintAlgorithm kSHA256{"SHA256"};
inline const FingerprintAlgorithm kSHA512{"SHA512"};
inline const FingerprintAlgorithm kInvalidFingerprintAlgorithm{"InvalidFingerprintAlgorithm"};

class Fingerprint {
 public:
  Fingerprint() = default;
  explicit Fingerprint(pki::Bytes bytes) : bytes_(std::move(bytes)) {}

  // SHA1, SHA256 or SHA512 by length, InvalidFingerprintAlgorithm otherwise.
  FingerprintAlgorithm Algorithm() const;
  // "0A:BC:DE"; empty for an empty fingerprint.
  std::string String() const;
  const pki::Bytes& Bytes() const { return bytes_; }
  // Same length and bytes, compared in time independent of the contents.
  bool Equal(const Fingerprint& other) const;

  // An empty fingerprint is left out of a record's "omitempty" form.
  bool IsZero() const { return bytes_.empty(); }
  std::string MarshalText() const { return String(); }
  // Reads hexadecimal of either case, with or without ":" separators. On error the
  // fingerprint is left as it was.
  base::Error UnmarshalText(std::string_view text);

  // Compare with a fingerprint of the same algorithm taken of cert / obj; any
  // failure to take that fingerprint counts as no match.
  bool MatchesCertificate(const Certificate& cert) const;
  // Index of the first matching certificate and true, or -1 and false.
  std::pair<int, bool> MatchesAnyCertificate(std::span<const Certificate> certs) const;
  bool MatchesKey(const FingerprintObject& obj) const;
  // Fetches the leaf of hostname:port and compares; fails with the retrieval or
  // fingerprint error, or "remote host at 'h:p' fingerprint value of 'X' does not
  // match 'Y'".
  base::Error MatchesRemoteHost(std::string_view hostname, std::int64_t port) const;

 private:
  pki::Bytes bytes_;
};

// The digest of obj. Errors: "cannot generate a ALG fingerprint for TYPE" (no or
// unusable object), "bad fingerprinting algorithm: ALG", "cannot create TYPE
// fingerprint on an empty byte slice", or a key encoding error.
base::Result<Fingerprint> NewFingerprint(const FingerprintAlgorithm& algorithm, const FingerprintObject& obj);
base::Result<Fingerprint> NewSHA1Fingerprint(const FingerprintObject& obj);
base::Result<Fingerprint> NewSHA256Fingerprint(const FingerprintObject& obj);
base::Result<Fingerprint> NewSHA512Fingerprint(const FingerprintObject& obj);

// The fingerprints of one object; a field stays empty until generated.
struct FingerprintInfo {
  static constexpr std::string_view kTypeName = "pki.FingerprintInfo";
  Fingerprint SHA1;
  Fingerprint SHA256;
  Fingerprint SHA512;
  static constexpr auto Fields() {
    return std::tuple{
        base::Field("SHA1", &FingerprintInfo::SHA1, {.json = "sha1,omitempty", .yaml = "sha1,omitempty"}),
        base::Field("SHA256", &FingerprintInfo::SHA256, {.json = "sha256,omitempty", .yaml = "sha256,omitempty"}),
        base::Field("SHA512", &FingerprintInfo::SHA512, {.json = "sha512,omitempty", .yaml = "sha512,omitempty"})};
  }

  const FingerprintObject& Object() const { return object_; }
  // Accepts no object or any fingerprintable one ("cannot use TYPE as target for
  // fingerprinting" otherwise); clears the three fingerprints.
  base::Error SetObject(FingerprintObject obj);
  // Compute the object's fingerprint and, on success, store it in its field.
  base::Result<Fingerprint> GenerateSHA1();
  base::Result<Fingerprint> GenerateSHA256();
  base::Result<Fingerprint> GenerateSHA512();

 private:
  FingerprintObject object_;
};

base::Result<FingerprintInfo> NewFingerprintInfo(FingerprintObject obj);

}  // namespace pki
