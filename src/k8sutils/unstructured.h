// Schemaless Kubernetes objects: a resource held as a nested map (base::Dynamic) with
// accessors for the standard metadata. Messages print such content with base's
// formatter: %v gives "map[kind:Neutron spec:map[a:1]]", %T "map[string]interface {}".
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/dynamic.h"
#include "base/format.h"
#include "base/record.h"

namespace k8sutils {

struct GroupVersionKind {
  std::string Group, Version, Kind;
  static constexpr std::string_view kTypeName = "schema.GroupVersionKind";
  static constexpr auto Fields() {
    return std::tuple{base::Field("Group", &GroupVersionKind::Group), base::Field("Version", &GroupVersionKind::Version),
                      base::Field("Kind", &GroupVersionKind::Kind)};
  }
  // "group/version" or "version" for the core group.
  std::string GroupVersion() const { return Group.empty() ? Version : Group + "/" + Version; }
  bool operator==(const GroupVersionKind&) const = default;
};

struct GroupVersionResource {
  std::string Group, Version, Resource;
  static constexpr std::string_view kTypeName = "schema.GroupVersionResource";
  static constexpr auto Fields() {
    return std::tuple{base::Field("Group", &GroupVersionResource::Group),
                      base::Field("Version", &GroupVersionResource::Version),
                      base::Field("Resource", &GroupVersionResource::Resource)};
  }
  bool operator==(const GroupVersionResource&) const = default;
};

// The value at a path of keys below obj ({"status", "startTime"}), or null when a
// step is missing or not a map.
const base::Dynamic* FindPath(const base::Dynamic& obj, std::initializer_list<const char*> path);
// The text at that path; empty when it is missing or not text.
std::string TextAt(const base::Dynamic& obj, std::initializer_list<const char*> path);

// Anything that can tell its resource version text.
class ResourceVersioner {
 public:
  virtual ~ResourceVersioner() = default;
  virtual std::string GetResourceVersion() const = 0;
};

// One object; the content is a JSON object (apiVersion, kind, metadata, spec, status).
// Getters return empty values for missing or mistyped fields, never fail.
class Unstructured : public ResourceVersioner {
 public:
  Unstructured() : object_(base::Dynamic::object()) {}
  explicit Unstructured(base::Dynamic content);

  base::Dynamic& Object() { return object_; }
  const base::Dynamic& Object() const { return object_; }

  std::string GetAPIVersion() const { return Text({"apiVersion"}); }
  void SetAPIVersion(const std::string& v) { object_["apiVersion"] = v; }
  std::string GetKind() const { return Text({"kind"}); }
  void SetKind(const std::string& v) { object_["kind"] = v; }
  GroupVersionKind GetGroupVersionKind() const;
  void SetGroupVersionKind(const GroupVersionKind& gvk);

  std::string GetName() const { return Text({"metadata", "name"}); }
  void SetName(const std::string& v) { Meta()["name"] = v; }
  std::string GetNamespace() const { return Text({"metadata", "namespace"}); }
  void SetNamespace(const std::string& v) { Meta()["namespace"] = v; }
  std::string GetResourceVersion() const override { return Text({"metadata", "resourceVersion"}); }
  void SetResourceVersion(const std::string& v) { Meta()["resourceVersion"] = v; }
  std::string GetUID() const { return Text({"metadata", "uid"}); }
  std::string GetCreationTimestamp() const { return Text({"metadata", "creationTimestamp"}); }
  std::string GetDeletionTimestamp() const { return Text({"metadata", "deletionTimestamp"}); }

  // Text values only; an empty map removes the field.
  std::map<std::string, std::string> GetAnnotations() const { return TextMap("annotations"); }
  void SetAnnotations(const std::map<std::string, std::string>& m) { SetTextMap("annotations", m); }
  std::map<std::string, std::string> GetLabels() const { return TextMap("labels"); }
  void SetLabels(const std::map<std::string, std::string>& m) { SetTextMap("labels", m); }

  // The finalizer list, or none when the object has no list at all (an empty list
  // is a list).
  std::optional<std::vector<std::string>> FindFinalizers() const;
  std::vector<std::string> GetFinalizers() const { return FindFinalizers().value_or(std::vector<std::string>{}); }
  void SetFinalizers(const std::vector<std::string>& names);

 private:
  std::string Text(std::initializer_list<const char*> path) const { return TextAt(object_, path); }
  std::map<std::string, std::string> TextMap(const char* field) const;
  void SetTextMap(const char* field, const std::map<std::string, std::string>& m);
  base::Dynamic& Meta();

  base::Dynamic object_;
};

// Splits "group/version" ("v1" is the core group).
GroupVersionKind ParseGroupVersion(std::string_view api_version, std::string kind = {});

}  // namespace k8sutils

// Dynamic content embedded in a record prints the Go way.
template <>
struct base::Formatter<k8sutils::Unstructured> {
  static void Format(std::string& out, const k8sutils::Unstructured& u, const FmtSpec& s) {
    FmtSpec t = s;
    if (t.verb == 'v') t.verb = 's';
    out += '{';
    if (s.plus_v) out += "Object:";
    fmt_detail::FormatString(out, base::Sprintf("%v", u.Object()), t);
    out += '}';
  }
  static std::string TypeName() { return "unstructured.Unstructured"; }
};
