/*
 * Keeps the resource types the server answers for and renders the discovery documents from them.
 * Six built-in types are fixed at construction. The types that definitions declare are checked by
 * FromDefinition, tested for clashes with Taken, then stored by definition name through Put and
 * dropped with Remove. Lookups and the discovery documents all walk All, which lists built-in
 * types before custom ones, so a built-in type wins any lookup it shares with a definition.
 * Version lists are sorted by HigherPriority, so their first entry is the preferred version.
 */
#include "fake-kube-apiserver/registry.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace fakekube {

namespace {

// Every resource entry advertises all eight verbs; subresource entries carry their own shorter
// lists instead.
const std::vector<std::string> kAllVerbs = {"create", "delete", "deletecollection", "get",
                                            "list",   "patch",  "update",           "watch"};

// Kubernetes version priority: v2 > v1 > v1beta2 > v1beta1 > v1alpha1 > anything else (by name).
struct VersionRank {
  int level;  // 3 GA, 2 beta, 1 alpha, 0 other
  int major;
  int minor;
};

// Reads "v" and then digits as the major number. Nothing after them means GA ({3, major, 0});
// otherwise "beta" or "alpha" must follow with at least one digit, so "v1beta2" gives {2, 1, 2}.
// Anything else, such as "v1rc1" or "foo", ranks as other with all numbers zero.
VersionRank Rank(const std::string& v) {
  if (v.size() < 2 || v[0] != 'v' || !std::isdigit(static_cast<unsigned char>(v[1]))) return {0, 0, 0};
  size_t i = 1;
  int major = 0;
  while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i]))) major = major * 10 + (v[i++] - '0');
  if (i == v.size()) return {3, major, 0};
  int level = 0;
  if (v.compare(i, 4, "beta") == 0) { level = 2; i += 4; }
  else if (v.compare(i, 5, "alpha") == 0) { level = 1; i += 5; }
  else return {0, 0, 0};
  // "v1beta" with no minor number is not treated as a beta version; it ranks as other.
  if (i == v.size()) return {0, 0, 0};
  int minor = 0;
  for (; i < v.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(v[i]))) return {0, 0, 0};
    minor = minor * 10 + (v[i] - '0');
  }
  return {level, major, minor};
}

// Strict ordering for std::sort, true when a comes first: GA before pre-release, pre-release
// before other, then higher major, beta before alpha, then higher minor; two others compare by
// name. So v2beta1 precedes v1beta2 (major decides), but v1 precedes v2beta1 (GA decides).
bool HigherPriority(const std::string& a, const std::string& b) {
  VersionRank ra = Rank(a), rb = Rank(b);
  if (ra.level == 0 && rb.level == 0) return a < b;
  if ((ra.level == 3) != (rb.level == 3)) return ra.level == 3;
  // Exactly one side is other here and GA cases are already settled, so the ranked side comes
  // first.
  if (ra.level == 0 || rb.level == 0) return rb.level == 0;
  if (ra.major != rb.major) return ra.major > rb.major;
  if (ra.level != rb.level) return ra.level > rb.level;
  return ra.minor > rb.minor;
}

// Lowercases ASCII only, one byte at a time through std::tolower.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A non-array input or non-string elements are dropped silently, giving a shorter or empty list
// rather than an error.
std::vector<std::string> Strings(const json& list) {
  std::vector<std::string> out;
  if (list.is_array())
    for (const json& e : list)
      if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

json ResourceEntry(const ResourceType& t) {
  json e = {{"name", t.plural},     {"singularName", t.singular}, {"namespaced", t.namespaced},
            {"kind", t.kind},       {"verbs", kAllVerbs}};
  // shortNames and categories are written only when non-empty, so a type without them omits the
  // keys entirely.
  if (!t.short_names.empty()) e["shortNames"] = t.short_names;
  if (!t.categories.empty()) e["categories"] = t.categories;
  return e;
}

// Subresources are named "plural/sub", for example "pods/log", with an empty singular name and the
// parent's kind and scope.
json SubresourceEntry(const ResourceType& t, const std::string& sub, std::vector<std::string> verbs) {
  return {{"name", t.plural + "/" + sub}, {"singularName", ""}, {"namespaced", t.namespaced},
          {"kind", t.kind},               {"verbs", std::move(verbs)}};
}

json GroupVersion(const std::string& group, const std::string& version) {
  return {{"groupVersion", group + "/" + version}, {"version", version}};
}

}  // namespace

bool ResourceType::Serves(const std::string& version) const {
  return std::find(versions.begin(), versions.end(), version) != versions.end();
}

// Designated initializers must follow ResourceType's field order. Fields left out keep their
// defaults, so CustomResourceDefinition is the only built-in type with unconditional_update turned
// off.
Registry::Registry() {
  auto add = [&](ResourceType t) { builtin_.push_back(std::move(t)); };
  add({.group = "", .versions = {"v1"}, .plural = "namespaces", .singular = "namespace", .kind = "Namespace",
       .list_kind = "NamespaceList", .short_names = {"ns"}, .namespaced = false, .status_subresource = true});
  add({.group = "", .versions = {"v1"}, .plural = "secrets", .singular = "secret", .kind = "Secret",
       .list_kind = "SecretList", .delete_returns_status = true});
  add({.group = "", .versions = {"v1"}, .plural = "configmaps", .singular = "configmap", .kind = "ConfigMap",
       .list_kind = "ConfigMapList", .short_names = {"cm"}, .delete_returns_status = true});
  add({.group = "", .versions = {"v1"}, .plural = "pods", .singular = "pod", .kind = "Pod", .list_kind = "PodList",
       .short_names = {"po"}, .categories = {"all"}, .status_subresource = true, .log_subresource = true});
  add({.group = "batch", .versions = {"v1"}, .plural = "jobs", .singular = "job", .kind = "Job",
       .list_kind = "JobList", .categories = {"all"}, .status_subresource = true, .keeps_generation = true});
  add({.group = "apiextensions.k8s.io", .versions = {"v1"}, .plural = "customresourcedefinitions",
       .singular = "customresourcedefinition", .kind = "CustomResourceDefinition",
       .list_kind = "CustomResourceDefinitionList", .short_names = {"crd", "crds"}, .categories = {"api-extensions"},
       .namespaced = false, .status_subresource = true, .unconditional_update = false, .keeps_generation = true});
}

// Built-in types come first in constructor order, then custom types in order of definition name;
// the pointers refer to the registry's own storage.
std::vector<const ResourceType*> Registry::All() const {
  std::vector<const ResourceType*> out;
  for (const ResourceType& t : builtin_) out.push_back(&t);
  for (const auto& [name, t] : custom_) out.push_back(&t);
  return out;
}

const ResourceType* Registry::Find(const std::string& group, const std::string& version,
                                   const std::string& plural) const {
  // The first match wins, so a built-in type shadows a definition with the same group and plural;
  // Taken reports that case.
  for (const ResourceType* t : All())
    if (t->group == group && t->plural == plural && t->Serves(version)) return t;
  return nullptr;
}

// Unlike Find, this matches a type even when it serves no version at all.
const ResourceType* Registry::FindPlural(const std::string& group, const std::string& plural) const {
  for (const ResourceType* t : All())
    if (t->group == group && t->plural == plural) return t;
  return nullptr;
}

const ResourceType* Registry::FindKind(const std::string& group, const std::string& kind) const {
  for (const ResourceType* t : All())
    if (t->group == group && t->kind == kind) return t;
  return nullptr;
}

// Checks run in a fixed order and the first failure is returned, so a definition missing both
// group and plural reports only spec.group.
base::Result<ResourceType> Registry::FromDefinition(const json& crd) {
  // value() returns by value; binding the result to a const reference extends the temporary's
  // lifetime.
  const json& spec = crd.value("spec", json::object());
  const json& names = spec.value("names", json::object());
  ResourceType t;
  // Custom types get no strategic merge patch, need a resourceVersion on PUT and track
  // metadata.generation.
  t.builtin = false;
  t.unconditional_update = false;
  t.keeps_generation = true;
  t.group = spec.value("group", "");
  t.plural = names.value("plural", "");
  t.kind = names.value("kind", "");
  if (t.group.empty()) return base::Error("spec.group: Required value");
  if (t.plural.empty()) return base::Error("spec.names.plural: Required value");
  if (t.kind.empty()) return base::Error("spec.names.kind: Required value");
  // "example.com" passes this check, while "example" fails it.
  if (t.group.find('.') == std::string::npos)
    return base::Error("spec.group: Invalid value: \"" + t.group + "\": should be a domain with at least one dot");
  // Only letter case is compared here, so "Widgets" fails but other characters pass this check.
  if (Lower(t.plural) != t.plural)
    return base::Error("spec.names.plural: Invalid value: \"" + t.plural + "\": a lowercase RFC 1123 label must consist of lower case alphanumeric characters or '-'");
  // For example, plural "widgets" and group "example.com" require metadata.name
  // "widgets.example.com".
  std::string want = t.plural + "." + t.group;
  std::string name = crd.value("metadata", json::object()).value("name", "");
  if (name != want)
    return base::Error("metadata.name: Invalid value: \"" + name + "\": must be spec.names.plural+\".\"+spec.group");
  // Defaults for the optional names: kind "Widget" yields singular "widget" and list kind
  // "WidgetList".
  t.singular = names.value("singular", Lower(t.kind));
  t.list_kind = names.value("listKind", t.kind + "List");
  t.short_names = Strings(names.value("shortNames", json::array()));
  t.categories = Strings(names.value("categories", json::array()));
  std::string scope = spec.value("scope", "");
  if (scope != "Namespaced" && scope != "Cluster")
    return base::Error("spec.scope: Unsupported value: \"" + scope + "\": supported values: \"Cluster\", \"Namespaced\"");
  t.namespaced = scope == "Namespaced";
  const json& versions = spec.value("versions", json::array());
  // Returns the same message for an empty version list as for a wrong storage count.
  if (!versions.is_array() || versions.empty()) return base::Error("spec.versions: Invalid value: must have exactly one version marked as storage version");
  int storage = 0;
  std::set<std::string> seen;
  for (const json& v : versions) {
    std::string vname = v.value("name", "");
    if (vname.empty()) return base::Error("spec.versions[].name: Required value");
    if (!seen.insert(vname).second) return base::Error("spec.versions: Invalid value: must contain unique version names");
    if (v.value("storage", false)) ++storage;
    // Versions not marked served are still validated and can hold storage, but they are not
    // listed, so Find never matches them.
    if (v.value("served", false)) t.versions.push_back(vname);
    // A status subresource declared on any one version turns it on for the type as a whole.
    if (v.contains("subresources") && v["subresources"].is_object() && v["subresources"].contains("status"))
      t.status_subresource = true;
  }
  if (storage != 1) return base::Error("spec.versions: Invalid value: must have exactly one version marked as storage version");
  // Sorting puts the preferred version first, which Group relies on for preferredVersion.
  std::sort(t.versions.begin(), t.versions.end(), HigherPriority);
  return t;
}

// Replaces the whole type stored under this name.
void Registry::Put(const std::string& crd_name, ResourceType type) { custom_[crd_name] = std::move(type); }

void Registry::Remove(const std::string& crd_name) { custom_.erase(crd_name); }

// A clash is the same group with either the same plural or the same kind. The definition's own
// entry under crd_name is skipped, so an update of it does not clash with itself; built-in types
// are never skipped.
bool Registry::Taken(const std::string& crd_name, const ResourceType& type) const {
  for (const ResourceType& t : builtin_)
    if (t.group == type.group && (t.plural == type.plural || t.kind == type.kind)) return true;
  for (const auto& [name, t] : custom_)
    if (name != crd_name && t.group == type.group && (t.plural == type.plural || t.kind == type.kind)) return true;
  return false;
}

json Registry::CoreVersions(const std::string& server_address) const {
  return {{"kind", "APIVersions"},
          {"versions", {"v1"}},
          {"serverAddressByClientCIDRs", {{{"clientCIDR", "0.0.0.0/0"}, {"serverAddress", server_address}}}}};
}

std::optional<json> Registry::Group(const std::string& group) const {
  std::vector<std::string> versions;
  for (const ResourceType* t : All()) {
    // The core group has no /apis/GROUP document, so an empty group always yields nullopt.
    if (t->group != group || group.empty()) continue;
    for (const std::string& v : t->versions)
      if (std::find(versions.begin(), versions.end(), v) == versions.end()) versions.push_back(v);
  }
  // Also nullopt when the group's types serve no versions.
  if (versions.empty()) return std::nullopt;
  // For example, types serving v1beta1 and v1 sort to v1 then v1beta1, and v1 becomes
  // preferredVersion.
  std::sort(versions.begin(), versions.end(), HigherPriority);
  json list = json::array();
  for (const std::string& v : versions) list.push_back(GroupVersion(group, v));
  return json{{"kind", "APIGroup"}, {"apiVersion", "v1"}, {"name", group}, {"versions", list},
              {"preferredVersion", GroupVersion(group, versions.front())}};
}

json Registry::Groups() const {
  std::vector<std::string> names;
  // Groups appear in first-seen order over All, so built-in groups precede custom ones.
  for (const ResourceType* t : All())
    if (!t->group.empty() && std::find(names.begin(), names.end(), t->group) == names.end()) names.push_back(t->group);
  json groups = json::array();
  for (const std::string& g : names) {
    json one = *Group(g);
    // Entries inside an APIGroupList carry no kind or apiVersion of their own.
    one.erase("kind");
    one.erase("apiVersion");
    groups.push_back(one);
  }
  return {{"kind", "APIGroupList"}, {"apiVersion", "v1"}, {"groups", groups}};
}

std::optional<json> Registry::Resources(const std::string& group, const std::string& version) const {
  json resources = json::array();
  bool any = false;
  for (const ResourceType* t : All()) {
    if (t->group != group || !t->Serves(version)) continue;
    any = true;
    resources.push_back(ResourceEntry(*t));
    // Status accepts get, patch and update; log below accepts only get.
    if (t->status_subresource) resources.push_back(SubresourceEntry(*t, "status", {"get", "patch", "update"}));
    if (t->log_subresource) resources.push_back(SubresourceEntry(*t, "log", {"get"}));
  }
  // nullopt when nothing in the group serves this version.
  if (!any) return std::nullopt;
  // The core group's groupVersion is the bare version ("v1"); other groups use "batch/v1" form.
  return json{{"kind", "APIResourceList"}, {"apiVersion", "v1"},
              {"groupVersion", group.empty() ? version : group + "/" + version}, {"resources", resources}};
}

}  // namespace fakekube
