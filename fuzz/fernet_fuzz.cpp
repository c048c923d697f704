// Fernet tokens and stored passwords: any input decrypts to a message or an error,
// never a crash; Base64 round trips; a token we make decrypts back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "utils/fernet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string kKeyText = "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=";
  static const utils::FernetKey kKey = utils::DecodeFernetKey(kKeyText).value();
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  (void)utils::DecodeFernetKey(text);
  (void)utils::DecryptFernetToken(kKey, text, {std::chrono::seconds(60)});
  auto plain = utils::FernetDecrypt(kKeyText, text);
  if (plain && !plain->empty()) {
    // Only a stored form that verifies gives a message: encrypting it again must
    // give something that decrypts to the same message.
    auto again = utils::FernetEncrypt(kKeyText, *plain);
    if (!again || utils::FernetDecrypt(kKeyText, *again).value_or("<bad>") != *plain) std::abort();
  }
  if (utils::base64::StdDecode(utils::base64::StdEncode(text)).value_or("<bad>") != text) std::abort();
  if (utils::base64::URLDecode(utils::base64::URLEncode(text)).value_or("<bad>") != text) std::abort();
  if (size <= 64) {
    auto tok = utils::EncryptFernetToken(kKey, text);
    if (!tok || utils::DecryptFernetToken(kKey, *tok).value_or("<bad>") != text) std::abort();
  }
  return 0;
}
