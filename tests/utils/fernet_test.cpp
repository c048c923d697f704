#include "utils/fernet.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "support/paths.h"

namespace utils {
namespace {

using std::chrono::system_clock;

// The published vectors live in the shared test data beside the repository.
nlohmann::json LoadVectors(const std::string& name) {
  for (const std::string& root : {testsupport::SourceDir() + "/../shared/testdata/fernet",
                                  std::string("/work/shared/testdata/fernet")}) {
    std::ifstream in(std::filesystem::path(root) / name);
    if (in) return nlohmann::json::parse(in);
  }
  ADD_FAILURE() << "fernet vectors not found: " << name;
  return nlohmann::json::array();
}

// "1985-10-26T01:20:00-07:00"
system_clock::time_point ParseRFC3339(const std::string& s) {
  std::tm tm{};
  strptime(s.substr(0, 19).c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  long offset = 0;
  if (s.size() >= 25) {
    offset = (std::stol(s.substr(20, 2)) * 60 + std::stol(s.substr(23, 2))) * 60;
    if (s[19] == '-') offset = -offset;
  }
  return system_clock::from_time_t(timegm(&tm) - offset);
}

FernetKey MustKey(const std::string& text) {
  auto k = DecodeFernetKey(text);
  EXPECT_TRUE(k.has_value()) << k.error().message();
  return k.value_or(FernetKey{});
}

TEST(FernetVectors, Generate) {
  auto cases = LoadVectors("generate.json");
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    std::array<unsigned char, 16> iv{};
    for (std::size_t i = 0; i < 16; ++i) iv[i] = c["iv"][i].get<unsigned char>();
    auto tok = EncryptFernetTokenWithIV(MustKey(c["secret"]), c["src"].get<std::string>(),
                                        ParseRFC3339(c["now"]), iv);
    ASSERT_TRUE(tok.has_value());
    EXPECT_EQ(*tok, c["token"].get<std::string>());
  }
}

TEST(FernetVectors, Verify) {
  auto cases = LoadVectors("verify.json");
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    FernetVerifyOptions opts{std::chrono::seconds(c["ttl_sec"].get<int>()), ParseRFC3339(c["now"])};
    auto msg = DecryptFernetToken(MustKey(c["secret"]), c["token"].get<std::string>(), opts);
    ASSERT_TRUE(msg.has_value()) << msg.error().message();
    EXPECT_EQ(*msg, c["src"].get<std::string>());
  }
}

TEST(FernetVectors, Invalid) {
  auto cases = LoadVectors("invalid.json");
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c["desc"].get<std::string>());
    FernetVerifyOptions opts{std::chrono::seconds(c["ttl_sec"].get<int>()), ParseRFC3339(c["now"])};
    auto msg = DecryptFernetToken(MustKey(c["secret"]), c["token"].get<std::string>(), opts);
    ASSERT_FALSE(msg.has_value());
    EXPECT_TRUE(base::IsKind(msg.error(), kFernetInvalidToken));
  }
}

TEST(FernetKey, Decoding) {
  const std::string good = "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=";
  EXPECT_TRUE(DecodeFernetKey(good).has_value());
  EXPECT_TRUE(DecodeFernetKey("  " + good + "\n").has_value());
  EXPECT_EQ(EncodeFernetKey(MustKey(good)), good);
  // The same 32 bytes in the standard alphabet.
  EXPECT_TRUE(DecodeFernetKey("cw/0x689RpI+jtRR7oE8h/eQsKImvJapLeSbXpwF4e4=").has_value());

  struct Bad { const char* name; std::string text; };
  for (const Bad& b : {Bad{"empty", ""}, Bad{"16 bytes", "AAAAAAAAAAAAAAAAAAAAAA=="},
                       Bad{"33 bytes", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
                       Bad{"not base64", "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4!"}}) {
    auto k = DecodeFernetKey(b.text);
    ASSERT_FALSE(k.has_value()) << b.name;
    EXPECT_TRUE(base::IsKind(k.error(), kFernetBadKey)) << b.name;
  }
}

TEST(FernetToken, RoundTripAndTampering) {
  auto key = GenerateFernetKey();
  ASSERT_TRUE(key.has_value());
  for (std::string msg : {std::string(), std::string("x"), std::string(16, 'a'), std::string(1000, '\xff')}) {
    auto tok = EncryptFernetToken(*key, msg);
    ASSERT_TRUE(tok.has_value());
    auto back = DecryptFernetToken(*key, *tok);
    ASSERT_TRUE(back.has_value()) << msg.size();
    EXPECT_EQ(*back, msg);
  }
  auto tok = EncryptFernetToken(*key, "payload").value();
  auto raw = base64::URLDecode(tok).value();
  raw[30] ^= 1;  // one bit of ciphertext
  EXPECT_FALSE(DecryptFernetToken(*key, base64::URLEncode(raw)).has_value());
  raw[30] ^= 1;
  raw[0] = 0x81;  // another version
  EXPECT_FALSE(DecryptFernetToken(*key, base64::URLEncode(raw)).has_value());
}

TEST(FernetToken, AgeLimitOnlyWhenAsked) {
  auto key = GenerateFernetKey().value();
  auto old = system_clock::now() - std::chrono::hours(24 * 365 * 10);
  auto tok = EncryptFernetToken(key, "old", old).value();
  EXPECT_TRUE(DecryptFernetToken(key, tok).has_value());
  EXPECT_FALSE(DecryptFernetToken(key, tok, {std::chrono::seconds(60), system_clock::now()}).has_value());
}

class StoredPassword : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = EncodeFernetKey(GenerateFernetKey().value());
    other_ = EncodeFernetKey(GenerateFernetKey().value());
  }
  std::string key_, other_;
};

TEST_F(StoredPassword, EncryptThenDecrypt) {
  auto enc = FernetEncrypt(key_, "Passw0rd with blanks");
  ASSERT_TRUE(enc.has_value());
  auto inner = base64::StdDecode(*enc).value();
  EXPECT_EQ(inner.rfind("fernet ", 0), 0u);
  EXPECT_EQ(inner.find("Passw0rd"), std::string::npos);
  auto dec = FernetDecrypt(key_, *enc);
  ASSERT_TRUE(dec.has_value());
  EXPECT_EQ(*dec, "Passw0rd with blanks");
}

TEST_F(StoredPassword, AlreadyEncryptedIsKept) {
  auto enc = FernetEncrypt(key_, "pw").value();
  auto again = FernetEncrypt(key_, enc);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, enc);
}

TEST_F(StoredPassword, OtherKeyGivesEmptyText) {
  auto enc = FernetEncrypt(other_, "pw").value();
  auto dec = FernetDecrypt(key_, enc);
  ASSERT_TRUE(dec.has_value());
  EXPECT_EQ(*dec, "");
}

TEST_F(StoredPassword, PlainTextComesBackWithAnError) {
  struct Case { const char* name; std::string text; std::string err; };
  for (const Case& c : {
           Case{"not base64", "pa$$word", "illegal base64 data at input byte 2"},
           Case{"base64 of plain text", base64::StdEncode("hello world"), "Can't do fernet decryption"},
           Case{"three pieces", base64::StdEncode("fernet a b"), "Can't do fernet decryption"},
           Case{"wrong prefix", base64::StdEncode("fernat abc"), "Can't do fernet decryption"},
       }) {
    auto dec = FernetDecrypt(key_, c.text);
    ASSERT_FALSE(dec.has_value()) << c.name;
    EXPECT_EQ(dec.error().message(), c.err) << c.name;
  }
}

TEST_F(StoredPassword, BadKeyIsAnErrorNotAnEmptyToken) {
  std::vector<std::string> lines;
  auto old = base::log::SetSink({[&](std::string_view l) { lines.emplace_back(l); }, false});
  auto enc = FernetEncrypt("short", "pw");
  base::log::SetSink(old);
  ASSERT_FALSE(enc.has_value());
  EXPECT_TRUE(base::IsKind(enc.error(), kFernetBadKey));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("failed to encrypt and sign"), std::string::npos);
  EXPECT_EQ(lines[0].find("short"), std::string::npos);
  EXPECT_FALSE(FernetDecrypt("short", FernetEncrypt(key_, "pw").value()).has_value());
}

TEST(Base64, DecodeRules) {
  struct Case { std::string in; bool ok; std::string out; };
  for (const Case& c : {Case{"", true, ""}, Case{"YQ==", true, "a"}, Case{"YWI=", true, "ab"},
                        Case{"YWJj", true, "abc"}, Case{"YW\r\nJj", true, "abc"}, Case{"YQ", false, ""},
                        Case{"YQ=", false, ""}, Case{"Y===", false, ""}, Case{"YQ==YQ==", false, ""},
                        Case{"YW-j", false, ""}}) {
    auto r = base64::StdDecode(c.in);
    ASSERT_EQ(r.has_value(), c.ok) << c.in;
    if (c.ok) EXPECT_EQ(*r, c.out) << c.in;
  }
}

}  // namespace
}  // namespace utils
