#include "utils/fernet.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "base/base64.h"
#include "base/format.h"
#include "base/log.h"

namespace utils {

namespace {

constexpr unsigned char kVersion = 0x80;
constexpr std::size_t kHeaderLen = 1 + 8 + 16;  // version, time stamp, IV
constexpr std::size_t kMacLen = 32;
constexpr std::chrono::seconds kMaxClockSkew{60};

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

base::Error InvalidToken() { return base::Error("invalid fernet token", std::string(kFernetInvalidToken)); }

std::array<unsigned char, kMacLen> Mac(const FernetKey& key, std::string_view signed_part) {
  std::array<unsigned char, kMacLen> mac{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.signing.data(), static_cast<int>(key.signing.size()),
       reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(), mac.data(), &len);
  return mac;
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// AES-128-CBC with PKCS#7 padding; decrypt fails on a bad length or padding.
base::Result<std::string> Crypt(bool encrypt, const FernetKey& key, const unsigned char* iv,
                                std::string_view in) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return base::Error("cannot allocate cipher context");
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.encryption.data(), iv, encrypt ? 1 : 0) != 1) {
    return base::Error("cannot initialise AES-128-CBC");
  }
  std::string out(in.size() + 16, '\0');
  int n1 = 0, n2 = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_CipherUpdate(ctx.get(), o, &n1, reinterpret_cast<const unsigned char*>(in.data()),
                       static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), o + n1, &n2) != 1) {
    return encrypt ? base::Error("AES-128-CBC encryption failed") : InvalidToken();
  }
  out.resize(static_cast<std::size_t>(n1 + n2));
  return out;
}

}  // namespace

base::Result<FernetKey> DecodeFernetKey(std::string_view text) {
  text = TrimSpace(text);
  auto raw = base64::URLDecode(text);
  if (!raw) raw = base64::StdDecode(text);
  if (!raw || raw->size() != 32) {
    return base::Error("fernet key must be 32 bytes in Base64", std::string(kFernetBadKey));
  }
  FernetKey key;
  std::memcpy(key.signing.data(), raw->data(), 16);
  std::memcpy(key.encryption.data(), raw->data() + 16, 16);
  OPENSSL_cleanse(raw->data(), raw->size());
  return key;
}

std::string EncodeFernetKey(const FernetKey& key) {
  std::string raw(reinterpret_cast<const char*>(key.signing.data()), 16);
  raw.append(reinterpret_cast<const char*>(key.encryption.data()), 16);
  std::string out = base64::URLEncode(raw);
  OPENSSL_cleanse(raw.data(), raw.size());
  return out;
}

base::Result<FernetKey> GenerateFernetKey() {
  FernetKey key;
  if (RAND_bytes(key.signing.data(), 16) != 1 || RAND_bytes(key.encryption.data(), 16) != 1) {
    return base::Error("cannot generate a fernet key: no randomness");
  }
  return key;
}

base::Result<std::string> EncryptFernetTokenWithIV(const FernetKey& key, std::string_view msg,
                                                   std::chrono::system_clock::time_point now,
                                                   const std::array<unsigned char, 16>& iv) {
  auto ct = Crypt(true, key, iv.data(), msg);
  if (!ct) return ct.error();
  std::string tok;
  tok.reserve(kHeaderLen + ct->size() + kMacLen);
  tok += static_cast<char>(kVersion);
  auto ts = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
  for (int i = 7; i >= 0; --i) tok += static_cast<char>(ts >> (8 * i) & 0xff);
  tok.append(reinterpret_cast<const char*>(iv.data()), iv.size());
  tok += *ct;
  auto mac = Mac(key, tok);
  tok.append(reinterpret_cast<const char*>(mac.data()), mac.size());
  return base64::URLEncode(tok);
}

base::Result<std::string> EncryptFernetToken(const FernetKey& key, std::string_view msg,
                                             std::chrono::system_clock::time_point now) {
  std::array<unsigned char, 16> iv{};
  if (RAND_bytes(iv.data(), static_cast<int>(iv.size())) != 1) {
    return base::Error("cannot make a fernet IV: no randomness");
  }
  return EncryptFernetTokenWithIV(key, msg, now, iv);
}

base::Result<std::string> DecryptFernetToken(const FernetKey& key, std::string_view token,
                                             const FernetVerifyOptions& opts) {
  auto raw = base64::URLDecode(token);
  if (!raw) return InvalidToken();
  const std::string& t = *raw;
  if (t.size() < kHeaderLen + 16 + kMacLen || static_cast<unsigned char>(t[0]) != kVersion) {
    return InvalidToken();
  }
  std::size_t body = t.size() - kMacLen;
  auto mac = Mac(key, std::string_view(t).substr(0, body));
  if (CRYPTO_memcmp(mac.data(), t.data() + body, kMacLen) != 0) return InvalidToken();

  if (opts.ttl) {
    std::uint64_t ts = 0;
    for (int i = 1; i <= 8; ++i) ts = ts << 8 | static_cast<unsigned char>(t[i]);
    // Stamps beyond any real clock cannot be meant; refuse rather than overflow.
    if (ts > static_cast<std::uint64_t>(INT64_MAX / 2)) return InvalidToken();
    auto stamp = std::chrono::system_clock::time_point(std::chrono::seconds(static_cast<std::int64_t>(ts)));
    if (opts.now > stamp + *opts.ttl || stamp > opts.now + kMaxClockSkew) return InvalidToken();
  }
  std::string_view ct = std::string_view(t).substr(kHeaderLen, body - kHeaderLen);
  if (ct.size() % 16 != 0) return InvalidToken();
  return Crypt(false, key, reinterpret_cast<const unsigned char*>(t.data()) + 9, ct);
}

base::Result<std::string> FernetDecrypt(std::string_view key_text, std::string_view text) {
  auto key = DecodeFernetKey(key_text);
  if (!key) return key.error();
  auto decoded = base64::StdDecode(text);
  if (!decoded) return decoded.error();
  const std::string& d = *decoded;
  auto blank = d.find(' ');
  if (blank == std::string::npos || d.find(' ', blank + 1) != std::string::npos ||
      d.compare(0, blank, "fernet") != 0) {
    return base::Error("Can't do fernet decryption");
  }
  auto msg = DecryptFernetToken(*key, std::string_view(d).substr(blank + 1));
  // A token that does not verify reads as an empty password, not as a failure.
  if (!msg) return std::string();
  return *msg;
}

base::Result<std::string> FernetEncrypt(std::string_view key_text, std::string_view text) {
  if (auto done = FernetDecrypt(key_text, text)) return std::string(text);
  auto key = DecodeFernetKey(key_text);
  auto tok = key ? EncryptFernetToken(*key, text) : base::Result<std::string>(key.error());
  if (!tok) {
    base::log::Warnf("failed to encrypt and sign: %v", tok.error());
    return tok.error();
  }
  return base64::StdEncode("fernet " + *tok);
}

}  // namespace utils
