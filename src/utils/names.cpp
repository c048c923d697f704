/*
 * Builds and checks object names. GenerateName appends a random suffix to a prefix and passes the
 * result to FormatName, which cuts it with truncateIfExceedSize and lower-cases it.
 * truncateIfExceedSize uses ReturnFirstLetterOrDigit to find a letter or digit for the last place.
 * RandomSuffix draws bytes from OpenSSL and falls back to std::random_device. GenerateCheckSum
 * hex-encodes an MD5 digest, and GetKindAndName splits "kind:name" with one anchored regular
 * expression.
 */
#include "utils/names.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <re2/re2.h>

#include <array>
#include <memory>
#include <random>

#include "base/format.h"
#include "utils/openssl.h"
#include "utils/strings.h"

namespace utils {
namespace {

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

constexpr std::string_view kNameAlphabet = "bcdfghjklmnpqrstvwxz2456789";

// Uniform picks from the alphabet: random bytes above the largest multiple of its
// size are thrown away so that no character is favoured.
std::string RandomSuffix(std::size_t n) {
  // The alphabet has 27 characters, and 256 % 27 = 13, so kLimit = 243. Bytes 243 to 255 are
  // skipped, and each character keeps exactly 9 of the 243 accepted byte values.
  constexpr unsigned kLimit = 256 - 256 % kNameAlphabet.size();
  std::string out;
  // Each round of 32 bytes yields at most 32 characters, so a long suffix takes several rounds.
  while (out.size() < n) {
    std::array<unsigned char, 32> buf{};
    if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1) {
      // The system generator is the fallback when OpenSSL's cannot be seeded.
      std::random_device rd;
      for (auto& b : buf) b = static_cast<unsigned char>(rd());
    }
    for (unsigned char b : buf) {
      // The size check drops the leftover bytes of the last round once n characters are there.
      if (b < kLimit && out.size() < n) out += kNameAlphabet[b % kNameAlphabet.size()];
    }
  }
  return out;
}

}  // namespace

base::Result<std::string> GenerateCheckSum(std::string_view data) {
  ossl::MDCtxPtr ctx(EVP_MD_CTX_new());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) {
    return base::Errorf("cannot compute the md5 digest of %d bytes", data.size());
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    // High nibble first: byte 0xa5 gives "a5", so the 16 MD5 bytes give 32 digits.
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> ReturnFirstLetterOrDigit(std::string_view text) {
  static const RE2 kLetterOrDigit("([a-zA-Z0-9])");
  std::vector<std::pair<std::string, std::string>> out;
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece group;
  // FindAndConsume moves input past each match, so every letter or digit is collected once, in
  // order.
  while (RE2::FindAndConsume(&input, kLetterOrDigit, &group)) {
    out.emplace_back(std::string(group), std::string(group));
  }
  return out;
}

std::string truncateIfExceedSize(std::string_view text, std::size_t size) {
  if (text.size() <= size) return std::string(text);
  if (size == 0) return {};
  // Example: "abc-def" with size 4 has '-' at index 3, so the result is "abc" plus 'd', the first
  // letter after the cut: "abcd".
  if (IsAlnum(text[size - 1])) return std::string(text.substr(0, size));
  std::string out(text.substr(0, size - 1));
  const auto after = ReturnFirstLetterOrDigit(text.substr(size));
  if (!after.empty()) return out + after.front().second;
  while (!out.empty() && !IsAlnum(out.back())) out.pop_back();
  return out;
}

// Lower-casing comes after truncation to 63 bytes.
std::string FormatName(std::string_view text) { return unicode::ToLower(truncateIfExceedSize(text, 63)); }

std::string GenerateName(std::string_view prefix) {
  // The "-" and the ten suffix characters count toward the 63 bytes. A 60-byte prefix keeps only
  // two suffix characters, and those two end the name with an alphanumeric.
  return FormatName(std::string(prefix) + "-" + RandomSuffix(10));
}

base::Result<KindAndName> GetKindAndName(std::string_view text) {
  static const RE2 kKindAndName(R"(^\s*([a-zA-Z][a-zA-Z0-9\-]*):([a-zA-Z][a-zA-Z0-9\-]*)\s*$)");
  std::string kind, name;
  if (!RE2::FullMatch(re2::StringPiece(text.data(), text.size()), kKindAndName, &kind, &name)) {
    return base::Errorf("invalid KindAndName format: %v", text);
  }
  return KindAndName{std::move(kind), std::move(name)};
}

}  // namespace utils
