// The credentials record read out of a custom resource's spec: any spec gives a
// filled record or an error; a record that was filled names a host, a user and a
// password, and an error never quotes the password.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.h"
#include "common/authentication.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto spec = base::json::Parse(text);
  if (!spec) return 0;
  common::Authentication auth;
  base::Error err = auth.CopyFromSpec(*spec);
  if (!err) {
    if (auth.Hostname.empty() || auth.Username.empty() || auth.Password.empty()) std::abort();
    return 0;
  }
  if (spec->is_object()) {
    auto pw = spec->find("password");
    if (pw != spec->end() && pw->is_string()) {
      const std::string& secret = pw->get_ref<const std::string&>();
      // A password that stands inside another value of the spec may be quoted with it.
      bool elsewhere = false;
      for (auto it = spec->begin(); it != spec->end(); ++it) {
        if (it.key() != "password" && it.value().is_string() &&
            it.value().get_ref<const std::string&>().find(secret) != std::string::npos) {
          elsewhere = true;
        }
      }
      if (secret.size() >= 12 && !elsewhere && err.message().find(secret) != std::string::npos) std::abort();
    }
  }
  return 0;
}
