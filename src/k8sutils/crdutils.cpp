/*
 * Finds a cluster's custom resource definitions by singular name and works out which properties of
 * their OpenAPI v3 schemas are marked with format "secret". NewCRDObj fills a process-wide cache
 * from ListCRDs under a mutex on its first successful call, then matches names case-insensitively
 * against that cache. Each CRDObj picks its validation schema through ValidationSchema and
 * flattens it lazily, once per object, into a SecretKeys map by walking nested "properties".
 */
#include "k8sutils/crdutils.h"

#include <algorithm>
#include <cctype>

#include "base/format.h"
#include "k8sutils/kubeclient.h"

namespace k8sutils {

namespace {

// Each byte goes through unsigned char because std::tolower is undefined for negative char values
// other than EOF.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Null both when v is not an object and when key is absent, so callers can chain lookups without
// checking types first.
const base::Dynamic* Child(const base::Dynamic& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// Records every property it meets, secret or not, then descends into it. For example {properties:
// {auth: {properties: {password: {format: "secret"}}}}} gives "auth" = false and "auth-password" =
// true.
void Walk(const base::Dynamic& schema, const std::string& prefix, SecretKeys& out, int depth) {
  // Schemas are trees from the server; the bound only guards against absurd input.
  if (depth > 64) return;
  const base::Dynamic* props = Child(schema, "properties");
  // A schema without an object "properties" adds nothing, which is how leaves and arrays end the
  // recursion.
  if (!props || !props->is_object()) return;
  for (const auto& [name, child] : props->items()) {
    std::string path = prefix.empty() ? name : prefix + "-" + name;
    const base::Dynamic* fmt = Child(child, "format");
    out[path] = fmt && fmt->is_string() && fmt->get<std::string>() == "secret";
    Walk(child, path, out, depth + 1);
  }
}

// The definition-wide spec.validation schema wins; otherwise the storage version's schema,
// otherwise the first version that has one. Versions without a schema are skipped, and null is
// returned when none has one.
const base::Dynamic* ValidationSchema(const base::Dynamic& crd) {
  const base::Dynamic* spec = Child(crd, "spec");
  if (!spec) return nullptr;
  if (const base::Dynamic* v = Child(*spec, "validation")) {
    if (const base::Dynamic* s = Child(*v, "openAPIV3Schema")) return s;
  }
  const base::Dynamic* versions = Child(*spec, "versions");
  if (!versions || !versions->is_array()) return nullptr;
  const base::Dynamic* first = nullptr;
  for (const auto& ver : *versions) {
    const base::Dynamic* schema = Child(ver, "schema");
    const base::Dynamic* s = schema ? Child(*schema, "openAPIV3Schema") : nullptr;
    if (!s) continue;
    const base::Dynamic* storage = Child(ver, "storage");
    if (storage && storage->is_boolean() && storage->get<bool>()) return s;
    if (!first) first = s;
  }
  return first;
}

// All fields are guarded by mu; fetched turns true only after a successful list, so a failed list
// is tried again on the next call.
struct DefinitionCache {
  std::mutex mu;
  bool fetched = false;
  std::vector<base::Dynamic> items;
};
DefinitionCache& Definitions() {
  // Allocated once and never freed, so the cache stays usable during static destruction at exit.
  static DefinitionCache* c = new DefinitionCache();
  return *c;
}

}  // namespace

bool SecretKeys::IsSecret(const std::string& path) const {
  auto it = find(path);
  return it != end() && it->second;
}

SecretKeys SecretKeysOfSchema(const base::Dynamic& schema) {
  SecretKeys out;
  Walk(schema, "", out, 0);
  return out;
}

const SecretKeys& CRDObj::GetSecretKeys() const {
  std::call_once(once_, [this] {
    // With no schema the map stays empty; call_once makes concurrent first callers wait for one
    // computation.
    if (const base::Dynamic* s = ValidationSchema(definition_.Object())) secret_keys_ = SecretKeysOfSchema(*s);
  });
  return secret_keys_;
}

base::Result<std::vector<base::Dynamic>> ListCRDs(const base::Context& ctx, const ListOptions& opts) {
  auto ext = ExtClient();
  if (!ext) return base::Error("cannot list crds: ext client singleton is nil");
  auto list = ext->ListCustomResourceDefinitions(ctx, opts);
  if (!list) return list.error();
  std::vector<base::Dynamic> out;
  // Items are moved out of the response list.
  for (auto& item : (*list)["items"]) out.push_back(std::move(item));
  return out;
}

base::Result<std::shared_ptr<CRDObj>> NewCRDObj(const base::Context& ctx, const std::string& kind) {
  DefinitionCache& c = Definitions();
  // The lock is held across the list request, so concurrent first callers wait for one fetch
  // instead of each listing.
  std::lock_guard lock(c.mu);
  if (!c.fetched) {
    auto items = ListCRDs(ctx);
    if (!items) return base::Error("could not list crds").WithCause(items.error());
    c.items = std::move(*items);
    c.fetched = true;
  }
  const std::string want = Lower(kind);
  for (const auto& crd : c.items) {
    const base::Dynamic* spec = Child(crd, "spec");
    const base::Dynamic* names = spec ? Child(*spec, "names") : nullptr;
    const base::Dynamic* singular = names ? Child(*names, "singular") : nullptr;
    if (singular && singular->is_string() && Lower(singular->get<std::string>()) == want) {
      // Each call builds a fresh CRDObj from a copy of the cached definition, so its secret keys
      // are computed again per object.
      return std::make_shared<CRDObj>(Unstructured(crd));
    }
  }
  return base::Errorf("could not find crd for %s", kind);
}

}  // namespace k8sutils
