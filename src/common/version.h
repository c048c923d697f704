// The change report between two versions of a resource's spec, as kept in the
// version history of its configuration secret: what was added, modified and
// removed, by dotted key path, with sensitive values masked.
//
//   common::Diffs d;
//   d.CalculateDiff(old_spec, new_spec, "");
//   std::string entry = common::ToYAML(d.ConvertToMap());
//
// A value is masked ("*****") when any step of its path or its text contains
// "password", "passphrase" or "fernet" in any letter case.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.h"
#include "base/dynamic.h"

namespace common {

inline constexpr std::string_view kMask = "*****";

// True when text contains a sensitive word, ignoring letter case.
bool IsSensitive(std::string_view text);

struct Diffs {
  std::map<std::string, base::Dynamic> added;
  std::map<std::string, std::pair<base::Dynamic, base::Dynamic>> modified;  // (old, new)
  std::map<std::string, base::Dynamic> removed;

  // Compares two spec maps below prefix ("" at the top): maps are compared key by
  // key, anything else by deep equality.
  void CalculateDiff(const base::Dynamic& old_map, const base::Dynamic& new_map, const std::string& prefix);
  // {"time": now in UTC ("Tue Mar 5 14:07:09 UTC 2019"), "added", "modified",
  // "removed"}: nested maps by path; a modified leaf becomes "<key>_old" and
  // "<key>_new".
  base::Dynamic ConvertToMap() const;
};

// The report's time text of t, in UTC.
std::string ReportTime(base::SystemTime t);

// YAML text of a dynamic value, map keys sorted; texts that would read back as
// another kind of value are quoted.
std::string ToYAML(const base::Dynamic& v);

}  // namespace common
