/*
 * Compares two nested maps into added, modified and removed entries keyed by dotted paths, then
 * turns them back into nested maps for a YAML report. CalculateDiff fills the three member maps by
 * walking both inputs recursively. ConvertToMap rebuilds the nesting through Insert, masking
 * sensitive keys and values, and stamps the report with ReportTime. ToYAML writes any such value,
 * quoting text that YAML would read as another type.
 */
#include "common/version.h"

#include <yaml-cpp/yaml.h>

#include <ctime>

#include "base/json.h"
#include "k8sutils/unstructured.h"
#include "utils/maps.h"
#include "utils/strings.h"

namespace common {

namespace {

// The words match as lowercase substrings, so "DB_Password" and "fernetKeys" both count as
// sensitive.
constexpr std::string_view kSensitiveWords[] = {"password", "passphrase", "fernet"};

// Values are judged by their printed text, so a number or a map is checked as it prints.
std::string Text(const base::Dynamic& v) { return base::Sprintf("%v", v); }

std::string Join(const std::string& prefix, const std::string& key) {
  return prefix.empty() ? key : prefix + "." + key;
}

// Inserts value at path below m. `sensitive` says whether a step above was.
void Insert(base::Dynamic& m, const std::string& path, const base::Dynamic* value,
            const std::pair<base::Dynamic, base::Dynamic>* pair, bool sensitive) {
  // The path splits at its first dot, so a key that itself contains a dot comes back nested: key
  // "a.b" is rebuilt as a then b.
  if (auto dot = path.find('.'); dot != std::string::npos) {
    const std::string head = path.substr(0, dot);
    base::Dynamic& child = m[head];
    if (child.is_null()) child = base::Dynamic::object();
    if (!child.is_object()) return;  // something else already sits there: dropped
    // Once any step is sensitive, everything below it is masked: for "db.password.x", x is masked.
    Insert(child, path.substr(dot + 1), value, pair, sensitive || IsSensitive(head));
    return;
  }
  const bool masked = sensitive || IsSensitive(path);
  if (pair) {
    // Both sides are masked if either side's text is sensitive, so neither leaks: old "x" and new
    // "password1" both show kMask.
    const bool hide = masked || IsSensitive(Text(pair->first)) || IsSensitive(Text(pair->second));
    m[path + "_old"] = hide ? base::Dynamic(kMask) : pair->first;
    m[path + "_new"] = hide ? base::Dynamic(kMask) : pair->second;
    return;
  }
  // An added or removed map is split into one leaf per key under the same parent, and each key's
  // own name is checked at its leaf.
  if (value->is_object()) {
    for (const auto& [k, v] : value->items()) Insert(m, path + "." + k, &v, nullptr, sensitive);
    return;
  }
  m[path] = masked || IsSensitive(Text(*value)) ? base::Dynamic(kMask) : *value;
}

// True for text that YAML could read as something other than a plain string: empty text, boolean
// or null words in any case, numbers, or text that does not load as a single scalar. "yes", "1e3"
// and "a: b" get quoted; "hello" does not.
bool LooksLikeOtherScalar(const std::string& s) {
  if (s.empty()) return true;
  static const char* kWords[] = {"true", "false", "yes", "no", "on", "off", "null", "~", "y", "n"};
  const std::string low = utils::unicode::ToLower(s);
  for (const char* w : kWords) {
    if (low == w) return true;
  }
  try {
    auto node = YAML::Load(s);
    if (!node.IsScalar()) return true;
    double d;
    if (YAML::convert<double>::decode(node, d)) return true;
  } catch (const std::exception&) {
    // Text that YAML cannot parse is also quoted, so it stays a string.
    return true;
  }
  return false;
}

void Emit(YAML::Emitter& out, const base::Dynamic& v) {
  switch (v.type()) {
    case base::Dynamic::value_t::object:
      out << YAML::BeginMap;
      for (const auto& [k, child] : v.items()) {
        out << YAML::Key;
        // Keys are quoted by the same test as values, so a key such as "on" stays text.
        if (LooksLikeOtherScalar(k)) out << YAML::DoubleQuoted;
        out << k << YAML::Value;
        Emit(out, child);
      }
      out << YAML::EndMap;
      break;
    case base::Dynamic::value_t::array:
      out << YAML::BeginSeq;
      for (const auto& child : v) Emit(out, child);
      out << YAML::EndSeq;
      break;
    case base::Dynamic::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      if (LooksLikeOtherScalar(s)) out << YAML::DoubleQuoted;
      out << s;
      break;
    }
    case base::Dynamic::value_t::boolean:
      out << (v.get<bool>() ? "true" : "false");
      break;
    case base::Dynamic::value_t::null:
      out << YAML::Null;
      break;
    default:  // numbers, written as the JSON codec writes them (3, not 3.0)
      out << base::json::Dump(v);
      break;
  }
}

}  // namespace

bool IsSensitive(std::string_view text) {
  const std::string low = utils::unicode::ToLower(text);
  for (std::string_view w : kSensitiveWords) {
    if (low.find(w) != std::string::npos) return true;
  }
  return false;
}

// Inputs that are not maps count as empty, so comparing a map with null reports all its keys
// removed. Results accumulate in the members across calls. For example, {a:{b:1}} against
// {a:{b:2},c:3} gives modified a.b=(1,2) and added c=3.
void Diffs::CalculateDiff(const base::Dynamic& old_map, const base::Dynamic& new_map, const std::string& prefix) {
  const base::Dynamic empty = base::Dynamic::object();
  const base::Dynamic& o = old_map.is_object() ? old_map : empty;
  const base::Dynamic& n = new_map.is_object() ? new_map : empty;
  for (const auto& [key, ov] : o.items()) {
    const std::string path = Join(prefix, key);
    auto it = n.find(key);
    if (it == n.end()) {
      removed[path] = ov;
    } else if (ov.is_object() && it->is_object()) {
      CalculateDiff(ov, *it, path);
    } else if (ov.is_object() || !utils::DeepEqual(ov, *it)) {
      modified[path] = {ov, *it};
    }
  }
  for (const auto& [key, nv] : n.items()) {
    if (!o.contains(key)) added[Join(prefix, key)] = nv;
  }
}

// Each bucket is rebuilt on its own, and the time is taken when this is called, not when the diff
// was made.
base::Dynamic Diffs::ConvertToMap() const {
  base::Dynamic a = base::Dynamic::object(), m = base::Dynamic::object(), r = base::Dynamic::object();
  for (const auto& [path, v] : added) Insert(a, path, &v, nullptr, false);
  for (const auto& [path, p] : modified) Insert(m, path, nullptr, &p, false);
  for (const auto& [path, v] : removed) Insert(r, path, &v, nullptr, false);
  return {{"time", ReportTime(base::Now())}, {"added", a}, {"modified", m}, {"removed", r}};
}

// Formats in UTC with fixed English day and month names, so the locale has no effect. The day of
// the month is unpadded, the time is zero-padded, and the year comes last.
std::string ReportTime(base::SystemTime t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %s %d %02d:%02d:%02d UTC %04d", kDays[tm.tm_wday], kMonths[tm.tm_mon],
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
  return buf;
}

std::string ToYAML(const base::Dynamic& v) {
  YAML::Emitter out;
  Emit(out, v);
  std::string text = out.c_str();
  // The text always ends in a line feed, so it can be written out as a file as it is.
  if (!text.empty() && text.back() != '\n') text += '\n';
  return text;
}

}  // namespace common
