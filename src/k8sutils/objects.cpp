/*
 * Reads and edits schemaless API objects: annotations are merged in memory, and the spec, status,
 * state and processedSpec sections are pulled from the object's content. A missing section gives
 * an error of kind kNotFoundError, while a section of the wrong shape gives a plain error.
 * Finalizers are changed by ChangeFinalizers, which re-reads the object from the server, applies
 * Add or Remove as a function pointer, and writes back only when that step reports a change. The
 * spec and the processed spec are turned into bytes through CanonicalJSON before checksumming.
 */
#include "k8sutils/objects.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "base/format.h"
#include "base/json.h"
#include "k8sutils/kubeclient.h"
#include "utils/names.h"

namespace k8sutils {

base::Error CreateNotFoundError(std::string message) {
  // The kind goes in the second argument, so IsNotFoundError matches on kind and never on the
  // message text.
  return base::Error(std::move(message), std::string(kNotFoundError));
}

bool IsNotFoundError(const base::Error& err) { return base::IsKind(err, kNotFoundError); }

const base::Error& NoStatusFoundError() {
  // Allocated once and never freed, so every caller gets the same object and the reference stays
  // valid even during static destruction.
  static const base::Error* err = new base::Error(CreateNotFoundError("no status found"));
  return *err;
}

void UpdateAnnotations(Unstructured& obj, const std::map<std::string, std::string>& annotations) {
  auto current = obj.GetAnnotations();
  // With no annotations, the given map is set as is; otherwise given values overwrite existing
  // keys, e.g. {a:1,b:2} merged with {b:3} gives {a:1,b:3}.
  if (current.empty()) {
    obj.SetAnnotations(annotations);
    return;
  }
  for (const auto& [k, v] : annotations) current[k] = v;
  obj.SetAnnotations(current);
}

base::Result<base::Dynamic> GetSpec(const base::Dynamic& content) {
  // Both a non-object content and a missing spec end in the not-found error; a spec that exists
  // but is not a map gives a plain error, for which IsNotFoundError is false.
  if (content.is_object()) {
    if (auto it = content.find("spec"); it != content.end()) {
      if (it->is_object()) return *it;
      return base::Errorf("spec is not map: %+v", content);
    }
  }
  // A non-object content is printed as an empty object in the message.
  return CreateNotFoundError(base::Sprintf("no spec found: %+v", content.is_object() ? content : base::Dynamic::object()));
}

base::Result<base::Dynamic> GetStatus(const base::Dynamic& content) {
  if (!content.is_object()) return NoStatusFoundError();
  auto it = content.find("status");
  if (it == content.end()) return NoStatusFoundError();
  if (!it->is_object()) return base::Errorf("status is a %T not a %s", *it, "map[string]interface {}");
  return *it;
}

std::pair<std::string, base::Error> GetState(const base::Dynamic& content) {
  const std::string unknown = "UNKNOWN";
  auto status = GetStatus(content);
  // The GetStatus error is passed on unchanged, so a missing status still tests as not found.
  if (!status) return {unknown, status.error()};
  auto it = status->find("state");
  if (it == status->end()) {
    return {unknown, base::Errorf("could not find %s in statusMap: %+v", "state", *status)};
  }
  if (!it->is_string()) return {unknown, base::Errorf("state is not a string: %+v", *it)};
  // An empty base::Error beside the state means success.
  return {it->get<std::string>(), base::Error()};
}

namespace {

using Change = bool (*)(Unstructured&, const std::vector<std::string>&);

// Works on a fresh copy, so a stale obj does not matter; when change returns false nothing is
// written and no error is returned.
base::Error ChangeFinalizers(const base::Context& ctx, const Unstructured& obj, const std::vector<std::string>& names,
                             Change change) {
  const GroupVersionKind gvk = obj.GetGroupVersionKind();
  auto fresh = GetObject(ctx, obj.GetName(), obj.GetNamespace(), gvk.Group, gvk.Version, gvk.Kind);
  if (!fresh) return fresh.error();
  if (!change(*fresh, names)) return {};
  // The write uses the fresh copy's resource version, so a concurrent change surfaces as the
  // server's conflict error.
  auto written = UpdateObject(ctx, *fresh, obj.GetNamespace(), gvk.Group, gvk.Version, gvk.Kind);
  return written ? base::Error() : written.error();
}

// When the object has no finalizer list, names becomes the list and the function reports a change,
// which leads to a write.
bool Add(Unstructured& u, const std::vector<std::string>& names) {
  auto list = u.FindFinalizers();
  if (!list) {
    u.SetFinalizers(names);
    return true;
  }
  bool changed = false;
  for (const auto& n : names) {
    // Each name is appended only if absent, so duplicates in names are added once, e.g. list [a]
    // with names [b,a,b] gives [a,b].
    if (std::find(list->begin(), list->end(), n) == list->end()) {
      list->push_back(n);
      changed = true;
    }
  }
  if (changed) u.SetFinalizers(*list);
  return changed;
}

bool Remove(Unstructured& u, const std::vector<std::string>& names) {
  auto list = u.FindFinalizers();
  if (!list) return false;
  // remove_if moves the kept entries to the front in their order; keep marks where the removed
  // tail begins.
  auto keep = std::remove_if(list->begin(), list->end(), [&](const std::string& f) {
    return std::find(names.begin(), names.end(), f) != names.end();
  });
  // If keep is the end, no finalizer matched, and the function returns false so no write follows.
  if (keep == list->end()) return false;
  list->erase(keep, list->end());
  u.SetFinalizers(*list);
  return true;
}

}  // namespace

base::Error AddFinalizer(const base::Context& ctx, const Unstructured& obj, const std::vector<std::string>& names) {
  return ChangeFinalizers(ctx, obj, names, Add);
}

base::Error RemoveFinalizer(const base::Context& ctx, const Unstructured& obj, const std::vector<std::string>& names) {
  return ChangeFinalizers(ctx, obj, names, Remove);
}

std::string CanonicalJSON(const base::Dynamic& v) { return base::json::Dump(v); }

base::Result<std::string> GetBytesFromSpec(const Unstructured& obj) {
  auto spec = GetSpec(obj.Object());
  if (!spec) return spec.error();
  return CanonicalJSON(*spec);
}

base::Result<base::Dynamic> GetProcessedSpecMap(const Unstructured& obj) {
  auto status = GetStatus(obj.Object());
  if (!status) return status.error();
  auto it = status->find("processedSpec");
  if (it == status->end()) {
    return CreateNotFoundError(base::Sprintf("field ProcessSpec does not exist in %s at namespace %s", obj.GetName(),
                                             obj.GetNamespace()));
  }
  if (!it->is_object()) {
    return base::Errorf("field ProcessSpec in %s at namespace %s in not a map", obj.GetName(), obj.GetNamespace());
  }
  return *it;
}

base::Result<std::string> GetBytesFromProcessedSpec(const Unstructured& obj) {
  auto m = GetProcessedSpecMap(obj);
  if (!m) return m.error();
  return CanonicalJSON(*m);
}

base::Result<std::string> GenerateCheckSumFromSpec(const Unstructured& obj) {
  auto b = GetBytesFromSpec(obj);
  if (!b) return b.error();
  return utils::GenerateCheckSum(*b);
}

base::Result<std::string> GenerateCheckSumFromProcessedSpec(const Unstructured& obj) {
  auto b = GetBytesFromProcessedSpec(obj);
  if (!b) return b.error();
  return utils::GenerateCheckSum(*b);
}

std::string GetKindName(const Unstructured& obj) {
  std::string kind = obj.GetKind();
  // The cast to unsigned char keeps tolower defined for bytes above 127.
  std::transform(kind.begin(), kind.end(), kind.begin(), [](unsigned char c) { return std::tolower(c); });
  return kind + "-" + obj.GetName();
}

base::Result<std::uint64_t> GetResourceVersionUint(const ResourceVersioner& obj) {
  const std::string rv = obj.GetResourceVersion();
  std::uint64_t v = 0;
  // Digits are parsed first and judged afterwards. "12a" stops before the end and counts as
  // invalid syntax. A value too large for 64 bits consumes all its digits and reports out of
  // range. An empty string fails the first test.
  auto [p, ec] = std::from_chars(rv.data(), rv.data() + rv.size(), v, 10);
  std::string why;
  if (rv.empty() || !std::isdigit(static_cast<unsigned char>(rv[0])) || p != rv.data() + rv.size()) {
    why = "invalid syntax";
  } else if (ec == std::errc::result_out_of_range) {
    why = "value out of range";
  }
  if (!why.empty()) {
    return base::Errorf("failure while parsing resource version: %s",
                        base::Sprintf("strconv.ParseUint: parsing %q: %s", rv, why));
  }
  return v;
}

}  // namespace k8sutils
