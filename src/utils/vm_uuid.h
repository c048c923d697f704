// The BIOS UUID of the virtual machine this process runs in, read from a file,
// from the environment or from the machine's firmware product serial.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace utils {

// Where the hypervisor exposes the VM's UUID as the machine's product serial.
inline constexpr std::string_view kProductSerialPath = "/sys/class/dmi/id/product_serial";
// Environment variables: the UUID itself, and a file that holds it.
inline constexpr std::string_view kVMUUIDEnv = "KESTRUM_VM_UUID";
inline constexpr std::string_view kVMUUIDPathEnv = "KESTRUM_VM_UUID_PATH";

// The UUID in data (white space around it ignored): a plain 8-4-4-4-12 UUID is
// returned as it is; the serial form "korvane-42 1a 2b 3c 4d 5e 6f 70-81 92 a3 b4
// c5 d6 e7 f8" becomes 421a2b3c-4d5e-6f70-8192-a3b4c5d6e7f8. Letter case is kept.
// None for anything else.
std::optional<std::string> extractVMUUID(std::string_view data);

// The UUID in the file at path (cleaned; at most its first 128 bytes are read).
// Errors: CheckArgString's for an empty path, "error reading vm uuid from file %q:
// %s" when it cannot be opened, "file at %q does not contain a valid VM UUID".
base::Result<std::string> ReadVMUUIDFromPath(std::string_view path);

// The UUID held by the environment variable name. Errors: CheckArgString's for an
// empty name, "environment variable %q is not defined or exported",
// "environment variable %q contains a malformed VM UUID".
base::Result<std::string> ReadVMUUIDFromEnv(std::string_view name);

// The first UUID found in: the given files, the file named by KESTRUM_VM_UUID_PATH,
// the variable KESTRUM_VM_UUID, and last the product serial file (read once, even
// when also listed earlier). Fails with "failed to locate a valid VM UUID: %s",
// every source's failure joined with "; " in the order tried.
base::Result<std::string> ReadVMUUID(const std::vector<std::string>& paths = {});
// ReadVMUUID with another product serial file (tests use a temporary file).
base::Result<std::string> ReadVMUUIDWithSerial(const std::vector<std::string>& paths,
                                               std::string_view serial_path);

}  // namespace utils
