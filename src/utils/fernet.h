// Fernet tokens (the published symmetric token format: version byte 0x80, a 64-bit
// big-endian time stamp, a 16-byte IV, AES-128-CBC ciphertext with PKCS#7 padding
// and an HMAC-SHA256 over all of that, in URL-safe Base64 with padding), and the
// stored form of encrypted passwords built on them: standard Base64 of "fernet "
// followed by a token.
//
//   auto out = utils::FernetEncrypt(key_text, "s3cret");   // "ZmVybmV0IGdBQUFB..."
//   auto back = utils::FernetDecrypt(key_text, *out);        // "s3cret"
//
// Nothing here logs a key, a token or a message.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/base64.h"
#include "base/error.h"

namespace utils {

// Kind of every error caused by a key that is not a Fernet key.
inline constexpr std::string_view kFernetBadKey = "fernet.BadKey";
// Kind of the error of a token that does not verify.
inline constexpr std::string_view kFernetInvalidToken = "fernet.InvalidToken";

// A decoded key: the first half signs, the second half encrypts.
struct FernetKey {
  std::array<unsigned char, 16> signing{};
  std::array<unsigned char, 16> encryption{};
};

// Decodes a key from its text form: 32 bytes in URL-safe or standard Base64 (white
// space around it is ignored). Fails with kind kFernetBadKey, never echoing the text.
base::Result<FernetKey> DecodeFernetKey(std::string_view text);
// The key's standard text form (URL-safe Base64 with padding).
std::string EncodeFernetKey(const FernetKey& key);
// A fresh random key.
base::Result<FernetKey> GenerateFernetKey();

// Makes a token of msg stamped with `now` and a random IV.
base::Result<std::string> EncryptFernetToken(
    const FernetKey& key, std::string_view msg,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
// Same with a given IV: only for reproducing known tokens.
base::Result<std::string> EncryptFernetTokenWithIV(const FernetKey& key, std::string_view msg,
                                                   std::chrono::system_clock::time_point now,
                                                   const std::array<unsigned char, 16>& iv);

struct FernetVerifyOptions {
  // Maximum age of a token; none means tokens never expire. With an age limit a
  // token stamped more than 60 s in the future is refused too (clock skew).
  std::optional<std::chrono::seconds> ttl;
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
};
// Verifies the token's HMAC (in constant time), version, age and padding and returns
// the message; any failure is an error of kind kFernetInvalidToken.
base::Result<std::string> DecryptFernetToken(const FernetKey& key, std::string_view token,
                                             const FernetVerifyOptions& opts = {});

// Decrypts a stored password: key is the key's text form, text the stored form.
// Text that is not standard Base64 comes back unchanged with the decoder's error;
// Base64 that is not "fernet <token>" comes back unchanged with the error "Can't do
// fernet decryption". A token that fails verification (another key, tampering)
// gives the empty text and no error. An unusable key is an error of kind kFernetBadKey.
base::Result<std::string> FernetDecrypt(std::string_view key, std::string_view text);

// Encrypts a password to its stored form. Text that FernetDecrypt accepts is already
// encrypted and comes back unchanged. An unusable key is an error (logged as a
// warning too); the result then is empty, never a stored form without a token.
base::Result<std::string> FernetEncrypt(std::string_view key, std::string_view text);

// Base64 lives in base/base64.h; the old spelling stays for its callers.
namespace base64 = ::base::base64;

}  // namespace utils
