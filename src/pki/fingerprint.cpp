/*
 * Computes digests of certificates, keys and raw bytes, and compares them. NewFingerprint picks
 * the bytes to digest through DigestInput, gets a Hash from the algorithm's name and wraps the sum
 * in a Fingerprint. A Fingerprint's algorithm is later recovered from its length alone. Matching
 * takes a fresh fingerprint of a certificate, key or remote leaf with that recovered algorithm and
 * compares in constant time. FingerprintInfo holds one object and keeps up to three fingerprints
 * of it, cleared whenever the object changes.
 */
#include "pki/fingerprint.h"

#include <openssl/crypto.h>
#include <openssl/x509.h>

#include "base/format.h"
#include "utils/openssl.h"

namespace pki {
namespace {

// Any other key type, or a null handle, makes a PublicKey unfingerprintable.
bool IsRSAOrEC(const std::shared_ptr<EVP_PKEY>& key) {
  if (!key) return false;
  int id = EVP_PKEY_get_base_id(key.get());
  return id == EVP_PKEY_RSA || id == EVP_PKEY_RSA_PSS || id == EVP_PKEY_EC;
}

// DER SubjectPublicKeyInfo of the key's public half.
base::Result<pki::Bytes> PublicKeyDER(const std::shared_ptr<EVP_PKEY>& key) {
  // The first call, with no buffer, only reports the encoded length; the second call writes into
  // out.
  int len = i2d_PUBKEY(key.get(), nullptr);
  if (len <= 0) return base::Error("x509: cannot marshal the public key");
  pki::Bytes out(static_cast<std::size_t>(len));
  unsigned char* p = out.data();
  i2d_PUBKEY(key.get(), &p);
  return out;
}

// Monostate falls through to the last test and yields false; a Bytes value is accepted even when
// empty, and NewFingerprint rejects the empty case later.
bool Fingerprintable(const FingerprintObject& obj) {
  if (const auto* pub = std::get_if<PublicKey>(&obj)) return IsRSAOrEC(pub->key);
  if (const auto* priv = std::get_if<PrivateKey>(&obj)) return priv->key != nullptr;
  if (const auto* cert = std::get_if<Certificate>(&obj)) return *cert != nullptr;
  return std::holds_alternative<pki::Bytes>(obj);
}

// The bytes that stand for obj in a digest; nothing when obj is not fingerprintable.
base::Result<std::optional<pki::Bytes>> DigestInput(const FingerprintObject& obj) {
  // An empty optional, not an error, so that NewFingerprint can report the object's type name.
  if (!Fingerprintable(obj)) return std::optional<pki::Bytes>();
  if (const auto* cert = std::get_if<Certificate>(&obj)) return std::optional(DER(*cert));
  if (const auto* bytes = std::get_if<pki::Bytes>(&obj)) return std::optional(*bytes);
  const auto& key = std::holds_alternative<PublicKey>(obj) ? std::get<PublicKey>(obj).key
                                                           : std::get<PrivateKey>(obj).key;
  auto der = PublicKeyDER(key);
  if (!der) return der.error();
  return std::optional(std::move(*der));
}

// Returns -1 for any character that is not a hexadecimal digit.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string ObjectTypeName(const FingerprintObject& obj) {
  // The cases follow the alternative order of FingerprintObject; reordering that variant would
  // mislabel every message.
  switch (obj.index()) {
    case 0: return "<nil>";
    case 1: return "*X509";
    case 2: return "*pki.PublicKey";
    case 3: return "*pki.PrivateKey";
    default: return "[]uint8";
  }
}

// ---- Hash and FingerprintAlgorithm -----------------------------------------

Hash::Hash(const EVP_MD* md, std::string name)
    : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free), name_(std::move(name)) {
  // The context is freed by the deleter given to ctx_, so a Hash owns its digest state.
  EVP_DigestInit_ex(ctx_.get(), md, nullptr);
}

void Hash::Write(std::span<const std::uint8_t> data) { EVP_DigestUpdate(ctx_.get(), data.data(), data.size()); }

pki::Bytes Hash::Sum() const {
  // Finish a copy so the state can take more input afterwards.
  utils::ossl::MDCtxPtr copy(EVP_MD_CTX_new());
  EVP_MD_CTX_copy_ex(copy.get(), ctx_.get());
  // Sized for the largest digest, then cut to the real length, e.g. 32 bytes for SHA256.
  pki::Bytes out(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  EVP_DigestFinal_ex(copy.get(), out.data(), &len);
  out.resize(len);
  return out;
}

std::string Hash::TypeName() const { return "*pki.Hash"; }

std::unique_ptr<Hash> FingerprintAlgorithm::NewHash() const {
  const EVP_MD* md = nullptr;
  // Matching is exact, so "sha256" or "SHA-256" yields nullptr.
  if (name_ == "SHA1") md = EVP_sha1();
  if (name_ == "SHA256") md = EVP_sha256();
  if (name_ == "SHA512") md = EVP_sha512();
  if (md == nullptr) return nullptr;
  return std::unique_ptr<Hash>(new Hash(md, name_));
}

// ---- Fingerprint -----------------------------------------------------------

FingerprintAlgorithm Fingerprint::Algorithm() const {
  // A length of 16, for example, or an empty fingerprint, gives the invalid algorithm, so any
  // later match attempt fails at NewHash.
  switch (bytes_.size()) {
    case 20: return kSHA1;
    case 32: return kSHA256;
    case 64: return kSHA512;
    default: return kInvalidFingerprintAlgorithm;
  }
}

std::string Fingerprint::String() const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    if (i) out += ':';
    // Each byte becomes two upper-case digits, e.g. {0x0A, 0xBC} gives "0A:BC".
    out += kDigits[bytes_[i] >> 4];
    out += kDigits[bytes_[i] & 0xf];
  }
  return out;
}

bool Fingerprint::Equal(const Fingerprint& other) const {
  // Lengths are compared first, because CRYPTO_memcmp reads bytes_.size() bytes from both sides.
  if (bytes_.size() != other.bytes_.size()) return false;
  return CRYPTO_memcmp(bytes_.data(), other.bytes_.data(), bytes_.size()) == 0;
}

base::Error Fingerprint::UnmarshalText(std::string_view text) {
  std::string hex;
  for (char c : text) {
    // Colons are dropped wherever they appear, so "0A:BC", "0ABC" and "0:ABC" all read the same.
    if (c != ':') hex += c;
  }
  auto invalid = [](char c) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f) return base::Errorf("encoding/hex: invalid byte: U+%04X '%s'", u, std::string(1, c));
    return base::Errorf("encoding/hex: invalid byte: U+%04X", u);
  };
  pki::Bytes out;
  // For "AB:C" the stripped text is "ABC": "AB" is read, then "C" is a valid digit with nothing
  // after it, giving the odd-length error. For "0G" the error names 'G' as an invalid byte.
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = HexValue(hex[i]);
    if (hi < 0) return invalid(hex[i]);
    if (i + 1 == hex.size()) return base::Error("encoding/hex: odd length hex string");
    int lo = HexValue(hex[i + 1]);
    if (lo < 0) return invalid(hex[i + 1]);
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  // bytes_ is replaced only after every pair has been read, so a failure leaves the old value;
  // empty text gives an empty fingerprint and no error.
  bytes_ = std::move(out);
  return {};
}

bool Fingerprint::MatchesCertificate(const Certificate& cert) const {
  return MatchesKey(FingerprintObject(cert));
}

std::pair<int, bool> Fingerprint::MatchesAnyCertificate(std::span<const Certificate> certs) const {
  for (std::size_t i = 0; i < certs.size(); ++i) {
    if (MatchesCertificate(certs[i])) return {static_cast<int>(i), true};
  }
  return {-1, false};
}

bool Fingerprint::MatchesKey(const FingerprintObject& obj) const {
  // Using this fingerprint's own length-derived algorithm means a SHA1 pin is only compared with a
  // SHA1 digest.
  auto other = NewFingerprint(Algorithm(), obj);
  return other && Equal(*other);
}

base::Error Fingerprint::MatchesRemoteHost(std::string_view hostname, std::int64_t port) const {
  auto leaf = GetCertificate(hostname, port);
  if (!leaf) return leaf.error();
  // A fingerprint of unrecognised length fails here with the bad-algorithm error instead of
  // reporting a mismatch.
  auto remote = NewFingerprint(Algorithm(), FingerprintObject(*leaf));
  if (!remote) return remote.error();
  if (Equal(*remote)) return {};
  return base::Errorf("remote host at '%s:%d' fingerprint value of '%s' does not match '%s'", hostname, port,
                      remote->String(), String());
}

base::Result<Fingerprint> NewFingerprint(const FingerprintAlgorithm& algorithm, const FingerprintObject& obj) {
  // The checks run in order: a key encoding failure first, then no usable object, then an unknown
  // algorithm, and only then empty bytes.
  auto input = DigestInput(obj);
  if (!input) return input.error();
  if (!*input) {
    return base::Errorf("cannot generate a %s fingerprint for %s", algorithm.String(), ObjectTypeName(obj));
  }
  std::unique_ptr<Hash> hash = algorithm.NewHash();
  if (!hash) return base::Errorf("bad fingerprinting algorithm: %s", algorithm.String());
  if ((*input)->empty()) return base::Errorf("cannot create %s fingerprint on an empty byte slice", hash->TypeName());
  hash->Write(**input);
  return Fingerprint(hash->Sum());
}

base::Result<Fingerprint> NewSHA1Fingerprint(const FingerprintObject& obj) { return NewFingerprint(kSHA1, obj); }
base::Result<Fingerprint> NewSHA256Fingerprint(const FingerprintObject& obj) { return NewFingerprint(kSHA256, obj); }
base::Result<Fingerprint> NewSHA512Fingerprint(const FingerprintObject& obj) { return NewFingerprint(kSHA512, obj); }

// ---- FingerprintInfo -------------------------------------------------------

base::Error FingerprintInfo::SetObject(FingerprintObject obj) {
  // No object is accepted as a way to clear; a rejected object leaves the current object and
  // fingerprints unchanged.
  if (!std::holds_alternative<std::monostate>(obj) && !Fingerprintable(obj)) {
    return base::Errorf("cannot use %s as target for fingerprinting", ObjectTypeName(obj));
  }
  // The fingerprints are cleared before the object is replaced, so the stored ones never describe
  // an earlier object.
  SHA1 = SHA256 = SHA512 = Fingerprint();
  object_ = std::move(obj);
  return {};
}

base::Result<Fingerprint> FingerprintInfo::GenerateSHA1() {
  auto fp = NewSHA1Fingerprint(object_);
  // On failure the field keeps its previous value, which SetObject will already have cleared.
  if (fp) SHA1 = *fp;
  return fp;
}

base::Result<Fingerprint> FingerprintInfo::GenerateSHA256() {
  auto fp = NewSHA256Fingerprint(object_);
  if (fp) SHA256 = *fp;
  return fp;
}

base::Result<Fingerprint> FingerprintInfo::GenerateSHA512() {
  auto fp = NewSHA512Fingerprint(object_);
  if (fp) SHA512 = *fp;
  return fp;
}

base::Result<FingerprintInfo> NewFingerprintInfo(FingerprintObject obj) {
  FingerprintInfo info;
  if (auto err = info.SetObject(std::move(obj))) return err;
  return info;
}

}  // namespace pki
