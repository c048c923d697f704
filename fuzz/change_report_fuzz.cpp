// The change report between two versions of a resource's spec (as a version secret
// holds them): two JSON documents separated by a NUL byte. A document compared with
// itself has no changes, the report always writes as YAML, and no value under a
// sensitive key reaches the report unmasked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.h"
#include "common/version.h"

namespace {

std::string Report(const base::Dynamic& old_doc, const base::Dynamic& new_doc) {
  common::Diffs d;
  d.CalculateDiff(old_doc, new_doc, "");
  return common::ToYAML(d.ConvertToMap());
}

// A copy with the values of sensitive top-level keys set to null.
base::Dynamic Blanked(const base::Dynamic& doc) {
  base::Dynamic out = doc;
  if (!out.is_object()) return out;
  for (auto it = out.begin(); it != out.end(); ++it) {
    if (common::IsSensitive(it.key())) it.value() = nullptr;
  }
  return out;
}

// True when the text of a sensitive top-level key shows in the report although the
// same report over the documents without those texts does not hold it anyway.
bool LeaksSensitive(const base::Dynamic& old_doc, const base::Dynamic& new_doc, const std::string& report) {
  const std::string blank = Report(Blanked(old_doc), Blanked(new_doc));
  for (const base::Dynamic* doc : {&old_doc, &new_doc}) {
    if (!doc->is_object()) continue;
    for (auto it = doc->begin(); it != doc->end(); ++it) {
      if (!common::IsSensitive(it.key()) || !it.value().is_string()) continue;
      const std::string& secret = it.value().get_ref<const std::string&>();
      if (secret.size() < 8 || blank.find(secret) != std::string::npos) continue;
      // The report names a changed key as KEY_old and KEY_new: a text inside those is no leak.
      if ((it.key() + "_old: ").find(secret) != std::string::npos ||
          (it.key() + "_new: ").find(secret) != std::string::npos) {
        continue;
      }
      if (report.find(secret) != std::string::npos) return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto nul = input.find('\0');
  if (nul == std::string_view::npos) return 0;
  auto old_doc = base::json::Parse(input.substr(0, nul));
  auto new_doc = base::json::Parse(input.substr(nul + 1));
  if (!old_doc || !new_doc) return 0;

  common::Diffs same;
  same.CalculateDiff(*old_doc, *old_doc, "");
  if (!same.added.empty() || !same.modified.empty() || !same.removed.empty()) std::abort();

  const std::string report = Report(*old_doc, *new_doc);
  if (report.empty()) std::abort();
  if (LeaksSensitive(*old_doc, *new_doc, report)) std::abort();
  return 0;
}
