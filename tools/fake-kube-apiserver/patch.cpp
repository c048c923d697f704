/*
 * Applies the three patch formats to a JSON value and returns a new value, leaving the target
 * untouched. Merge patch and JSON patch are handed to nlohmann::json's merge_patch and patch. The
 * strategic merge runs through MergeMap, which recurses into itself for maps and into MergeList
 * for lists. Both use Fresh for values with no counterpart in the original, so directives inside
 * those values are processed rather than stored. StrategyFor picks each list's behaviour from its
 * field name alone, and Reorder applies $setElementOrder once a map's keys are merged.
 */
#include "fake-kube-apiserver/patch.h"

#include <algorithm>
#include <map>
#include <string>

namespace fakekube {

using json = nlohmann::json;

namespace {

// Key prefixes of the two per-field directives; the field name follows the slash, as in
// "$setElementOrder/containers".
constexpr std::string_view kSetOrder = "$setElementOrder/";
constexpr std::string_view kDeleteFromPrimitive = "$deleteFromPrimitiveList/";

// How a list field of the built-in kinds merges. The field names are unique enough
// across Pod, Job and metadata that the name alone decides.
struct ListStrategy {
  // kReplace is the default for any field not named in StrategyFor.
  enum Kind { kReplace, kMergeByKey, kPrimitiveSet } kind = kReplace;
  std::string key;
};

// For example, "env" merges by "name", "finalizers" merges as a set, and an unlisted field such as
// "args" is replaced whole.
ListStrategy StrategyFor(const std::string& field) {
  static const std::map<std::string, std::string> by_key = {
      {"containers", "name"},          {"initContainers", "name"},   {"ephemeralContainers", "name"},
      {"env", "name"},                 {"volumes", "name"},          {"volumeMounts", "mountPath"},
      {"volumeDevices", "devicePath"}, {"ports", "containerPort"},   {"imagePullSecrets", "name"},
      {"hostAliases", "ip"},           {"conditions", "type"},       {"ownerReferences", "uid"},
      {"resourceClaims", "name"},      {"schedulingGates", "name"},  {"topologySpreadConstraints", "topologyKey"},
      {"podIPs", "ip"},                {"hostIPs", "ip"},
  };
  if (field == "finalizers") return {ListStrategy::kPrimitiveSet, ""};
  auto it = by_key.find(field);
  if (it != by_key.end()) return {ListStrategy::kMergeByKey, it->second};
  return {};
}

// Gives every strategic merge failure the same prefix.
base::Error Bad(const std::string& why) { return base::Error("invalid strategic merge patch: " + why); }

base::Result<json> MergeMap(json original, const json& patch);

// A patch value placed where the original has nothing to merge with: directives
// are still interpreted (against an empty original), never stored.
base::Result<json> Fresh(const json& value, const std::string& field);

// Elements carrying {"$patch": "replace"} are dropped and switch the list to replacement. For
// merge-by-key lists, a patch element is merged into the first original element with an equal key
// and appended when none matches. For example, original containers [{name:a,image:x}] patched with
// [{name:a,image:y},{name:b}] give [{name:a,image:y},{name:b}].
base::Result<json> MergeList(const json& original, const json& patch, const std::string& field) {
  if (!patch.is_array()) return Bad("list expected for " + field);
  ListStrategy st = StrategyFor(field);
  // {"$patch": "replace"} inside a list replaces the whole list with the other elements.
  bool replace = false;
  json elements = json::array();
  for (const json& e : patch) {
    if (e.is_object() && e.contains("$patch") && e["$patch"] == "replace") {
      replace = true;
      continue;
    }
    elements.push_back(e);
  }
  // The original counts only when it is a list and no replace directive was seen; otherwise
  // merging starts from an empty list.
  json base_list = original.is_array() && !replace ? original : json::array();
  if (st.kind == ListStrategy::kReplace || replace) {
    json out = json::array();
    for (const json& e : elements) {
      auto v = Fresh(e, field);
      if (!v) return v;
      out.push_back(*v);
    }
    return out;
  }
  if (st.kind == ListStrategy::kPrimitiveSet) {
    json out = base_list;
    for (const json& e : elements) {
      // Set merge keeps the original order and appends new values in patch order, skipping
      // duplicates: ["a"] patched with ["a","b"] gives ["a","b"].
      if (std::find(out.begin(), out.end(), e) == out.end()) out.push_back(e);
    }
    return out;
  }
  json out = base_list;
  for (const json& e : elements) {
    if (!e.is_object() || !e.contains(st.key)) {
      // An element without its merge key cannot be matched; real servers reject it.
      return Bad("map in list " + field + " lacks the merge key " + st.key);
    }
    auto match = std::find_if(out.begin(), out.end(),
                              [&](const json& o) { return o.is_object() && o.contains(st.key) && o[st.key] == e[st.key]; });
    // "$patch": "delete" removes the match and is no error when nothing matches; "merge" proceeds
    // as usual; any other directive fails the whole patch.
    if (e.contains("$patch")) {
      if (e["$patch"] == "delete") {
        if (match != out.end()) out.erase(match);
        continue;
      }
      if (e["$patch"] != "merge") return Bad("unknown $patch directive in " + field);
    }
    if (match != out.end()) {
      auto merged = MergeMap(*match, e);
      if (!merged) return merged;
      *match = *merged;
    } else {
      auto v = Fresh(e, field);
      if (!v) return v;
      out.push_back(*v);
    }
  }
  return out;
}

// Merging against an empty map or list strips directives and $-keys from a value that has no
// counterpart in the original; scalars come back unchanged.
base::Result<json> Fresh(const json& value, const std::string& field) {
  if (value.is_object()) return MergeMap(json::object(), value);
  if (value.is_array()) return MergeList(json::array(), value, field);
  return value;
}

// Puts the list at `field` into the order that $setElementOrder gives; elements the
// order does not name keep their relative order after the named ones.
void Reorder(json& list, const json& order, const std::string& field) {
  if (!list.is_array() || !order.is_array()) return;
  ListStrategy st = StrategyFor(field);
  json ordered = json::array();
  json rest = list;
  for (const json& want : order) {
    auto it = std::find_if(rest.begin(), rest.end(), [&](const json& have) {
      if (st.kind == ListStrategy::kMergeByKey && want.is_object() && have.is_object())
        return want.contains(st.key) && have.contains(st.key) && want[st.key] == have[st.key];
      return want == have;
    });
    if (it != rest.end()) {
      ordered.push_back(*it);
      rest.erase(it);
    }
  }
  for (json& e : rest) ordered.push_back(std::move(e));
  list = std::move(ordered);
}

// Works in stages: a $patch directive on the map itself, then $deleteFromPrimitiveList removals,
// then ordinary keys, then $setElementOrder, then $retainKeys. Since $retainKeys runs last, it
// also drops keys the patch just added unless they are named.
base::Result<json> MergeMap(json original, const json& patch) {
  // A non-map patch value replaces the original outright.
  if (!patch.is_object()) return patch;
  if (!original.is_object()) original = json::object();
  if (patch.contains("$patch")) {
    const json& d = patch["$patch"];
    if (d == "replace") {
      json copy = patch;
      copy.erase("$patch");
      return MergeMap(json::object(), copy);
    }
    // Null tells the caller to remove the key that held this map.
    if (d == "delete") return json(nullptr);
    if (d != "merge") return Bad("unknown $patch directive " + d.dump());
  }
  for (auto it = patch.begin(); it != patch.end(); ++it) {
    const std::string& key = it.key();
    // rfind(prefix, 0) == 0 is a prefix test. Values listed under the directive are removed from
    // the primitive list by equality, and the directive does nothing when either side is not a
    // list.
    if (key.rfind(kDeleteFromPrimitive, 0) == 0) {
      std::string field = key.substr(kDeleteFromPrimitive.size());
      if (original.contains(field) && original[field].is_array() && it->is_array()) {
        json kept = json::array();
        for (const json& e : original[field])
          if (std::find(it->begin(), it->end(), e) == it->end()) kept.push_back(e);
        original[field] = kept;
      }
    }
  }
  for (auto it = patch.begin(); it != patch.end(); ++it) {
    const std::string& key = it.key();
    if (key.starts_with("$")) continue;
    const json& value = *it;
    // As in a JSON merge patch, null deletes the key.
    if (value.is_null()) {
      original.erase(key);
      continue;
    }
    // Scalars replace the original value; maps and lists merge with the original value at the same
    // key, or with an empty one.
    base::Result<json> merged = value;
    if (value.is_object()) {
      merged = MergeMap(original.contains(key) ? original[key] : json::object(), value);
    } else if (value.is_array()) {
      merged = MergeList(original.contains(key) ? original[key] : json::array(), value, key);
    }
    if (!merged) return merged;
    // A nested "$patch": "delete" comes back as null and removes the key.
    if (merged->is_null()) {
      original.erase(key);
    } else {
      original[key] = *merged;
    }
  }
  for (auto it = patch.begin(); it != patch.end(); ++it) {
    if (it.key().rfind(kSetOrder, 0) != 0) continue;
    std::string field = it.key().substr(kSetOrder.size());
    // Reordering runs after merging, so the newly appended elements are ordered too.
    if (original.contains(field)) Reorder(original[field], *it, field);
  }
  if (patch.contains("$retainKeys")) {
    const json& keep = patch["$retainKeys"];
    if (!keep.is_array()) return Bad("$retainKeys must be a list");
    for (auto it = original.begin(); it != original.end();) {
      if (std::find(keep.begin(), keep.end(), it.key()) == keep.end())
        it = original.erase(it);
      else
        ++it;
    }
  }
  return original;
}

}  // namespace

// RFC 7386 through nlohmann's merge_patch: null removes a key, and lists and scalars replace. The
// result is a copy of the target.
base::Result<json> ApplyMergePatch(const json& target, const json& patch) {
  json out = target;
  out.merge_patch(patch);
  return out;
}

// Only a map is accepted at the top level, because the strategic directives live in map keys.
base::Result<json> ApplyStrategicMergePatch(const json& target, const json& patch) {
  if (!patch.is_object()) return Bad("the patch is not a map");
  return MergeMap(target, patch);
}

base::Result<json> ApplyJsonPatch(const json& target, const json& ops) {
  if (!ops.is_array()) return base::Error("json patch must be a list of operations");
  try {
    // patch returns a new value and throws on a failing operation, such as a failed "test" or a
    // missing path; the exception becomes an error and no partial result is returned.
    return target.patch(ops);
  } catch (const json::exception& e) {
    return base::Error(std::string("the json patch could not be applied: ") + e.what());
  }
}

}  // namespace fakekube
