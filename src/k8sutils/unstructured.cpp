/*
 * Reads and writes the fields of an object held as a base::Dynamic map. Readers walk key paths
 * with FindPath and TextAt and give empty values when a step is missing or has the wrong type.
 * Writers to metadata go through Meta, which creates "metadata" as an empty map, or replaces it
 * when it is not one. ParseGroupVersion splits an apiVersion text into group and version and is
 * what GetGroupVersionKind uses.
 */
#include "k8sutils/unstructured.h"

namespace k8sutils {

Unstructured::Unstructured(base::Dynamic content) : object_(std::move(content)) {
  // Content that is not a map (null, an array, text) is dropped and replaced by an empty map, so
  // every accessor starts from a map.
  if (!object_.is_object()) object_ = base::Dynamic::object();
}

GroupVersionKind Unstructured::GetGroupVersionKind() const { return ParseGroupVersion(GetAPIVersion(), GetKind()); }

void Unstructured::SetGroupVersionKind(const GroupVersionKind& gvk) {
  SetAPIVersion(gvk.GroupVersion());
  SetKind(gvk.Kind);
}

std::optional<std::vector<std::string>> Unstructured::FindFinalizers() const {
  auto m = object_.find("metadata");
  if (m == object_.end() || !m->is_object()) return std::nullopt;
  auto f = m->find("finalizers");
  if (f == m->end() || !f->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& v : *f) {
    // Entries that are not text are dropped: ["a", 3] gives {"a"}.
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

void Unstructured::SetFinalizers(const std::vector<std::string>& names) {
  base::Dynamic list = base::Dynamic::array();
  for (const auto& n : names) list.push_back(n);
  // An empty names vector writes an empty list, which FindFinalizers then reports as a list, not
  // as none.
  Meta()["finalizers"] = std::move(list);
}

std::map<std::string, std::string> Unstructured::TextMap(const char* field) const {
  std::map<std::string, std::string> out;
  auto m = object_.find("metadata");
  if (m == object_.end() || !m->is_object()) return out;
  auto f = m->find(field);
  if (f == m->end() || !f->is_object()) return out;
  for (const auto& [k, v] : f->items()) {
    if (v.is_string()) out[k] = v.get<std::string>();
  }
  return out;
}

void Unstructured::SetTextMap(const char* field, const std::map<std::string, std::string>& m) {
  // Clearing does not create "metadata" when it is missing; it only erases the field when a map is
  // there.
  if (m.empty()) {
    auto meta = object_.find("metadata");
    if (meta != object_.end() && meta->is_object()) meta->erase(field);
    return;
  }
  base::Dynamic obj = base::Dynamic::object();
  for (const auto& [k, v] : m) obj[k] = v;
  Meta()[field] = std::move(obj);
}

base::Dynamic& Unstructured::Meta() {
  auto& m = object_["metadata"];
  // A "metadata" value that is not a map is overwritten, so what it held is lost.
  if (!m.is_object()) m = base::Dynamic::object();
  return m;
}

const base::Dynamic* FindPath(const base::Dynamic& obj, std::initializer_list<const char*> path) {
  const base::Dynamic* cur = &obj;
  for (const char* key : path) {
    // Only the steps taken into need to be maps; the value at the last key may be of any type.
    if (!cur->is_object()) return nullptr;
    auto it = cur->find(key);
    if (it == cur->end()) return nullptr;
    cur = &*it;
  }
  return cur;
}

std::string TextAt(const base::Dynamic& obj, std::initializer_list<const char*> path) {
  const base::Dynamic* v = FindPath(obj, path);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

GroupVersionKind ParseGroupVersion(std::string_view api_version, std::string kind) {
  GroupVersionKind gvk;
  // Splits at the first slash: "apps/v1" gives group "apps" and version "v1", "v1" gives an empty
  // group, and "a/b/c" gives group "a" and version "b/c".
  auto slash = api_version.find('/');
  if (slash == std::string_view::npos) {
    gvk.Version = std::string(api_version);
  } else {
    gvk.Group = std::string(api_version.substr(0, slash));
    gvk.Version = std::string(api_version.substr(slash + 1));
  }
  gvk.Kind = std::move(kind);
  return gvk;
}

}  // namespace k8sutils
