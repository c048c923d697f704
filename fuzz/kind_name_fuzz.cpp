// Texts that name things: "Kind:name" references from custom resources, object
// names built from them, and (riding along) the version and VM UUID parsers, which
// read texts from the manager and from firmware files.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <re2/re2.h>

#include "utils/names.h"
#include "utils/strings.h"
#include "utils/versions.h"
#include "utils/vm_uuid.h"

namespace {
bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto kn = utils::GetKindAndName(text)) {
    if (kn->Kind.empty() || kn->Name.empty()) std::abort();
    if (text.find(kn->Kind + ":" + kn->Name) == std::string_view::npos) std::abort();
  }

  const std::string cut = utils::truncateIfExceedSize(text, 63);
  if (cut.size() > 63) std::abort();
  if (size > 63 && !cut.empty() && !IsAlnum(cut.back())) std::abort();
  (void)utils::FormatName(text);
  (void)utils::UpperFirstLetter(text);
  (void)utils::IsNumeric(text);

  if (auto v = utils::ParseVersionMajorMinor(text); v && !(*v >= 0)) std::abort();
  if (auto v = utils::ParseVersionMajor(text); v && *v < 0) std::abort();

  static const RE2 kUUID("(?i)^[a-f0-9]{8}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{12}$");
  if (auto id = utils::extractVMUUID(text); id && !RE2::FullMatch(*id, kUUID)) std::abort();
  return 0;
}
