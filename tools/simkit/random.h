// Random identifiers for the simulators and their launchers (OpenSSL's generator).
#pragma once

#include <cstddef>
#include <string>

namespace tools {

// `bytes` random bytes as lower-case hexadecimal (2 * bytes digits).
std::string RandomHex(std::size_t bytes);
// A random (version 4) UUID in its canonical lower-case form.
std::string RandomUUID();

}  // namespace tools
