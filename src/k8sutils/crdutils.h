// Custom resource definitions of the cluster and the properties their schemas mark
// as secret (format "secret").
//
//   auto crd = k8sutils::NewCRDObj(ctx, "Neutron");          // by singular name, any case
//   if (crd && (*crd)->IsSecret("auth-password")) ...   // path of property names
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/dynamic.h"
#include "base/error.h"
#include "k8sutils/clients.h"
#include "k8sutils/unstructured.h"

namespace k8sutils {

// Property path (names from the top of the schema joined with "-") to true when the
// property is secret.
class SecretKeys : public std::map<std::string, bool> {
 public:
  // False for unknown paths.
  bool IsSecret(const std::string& path) const;
};

// The secret-key map of an OpenAPI v3 schema: follows "properties" only (not items,
// additionalProperties or the allOf/oneOf/anyOf combinators). A schema that is not
// a map gives an empty map.
SecretKeys SecretKeysOfSchema(const base::Dynamic& schema);

// One custom resource definition with its secret keys, computed on first use.
class CRDObj {
 public:
  explicit CRDObj(Unstructured definition) : definition_(std::move(definition)) {}

  const Unstructured& Definition() const { return definition_; }
  std::string GetName() const { return definition_.GetName(); }
  GroupVersionKind GetGroupVersionKind() const { return definition_.GetGroupVersionKind(); }

  // The validation schema's secret keys (the definition-wide schema, else that of
  // the storage version, else of the first version that has one; none: empty).
  const SecretKeys& GetSecretKeys() const;
  bool IsSecret(const std::string& path) const { return GetSecretKeys().IsSecret(path); }

 private:
  Unstructured definition_;
  mutable std::once_flag once_;
  mutable SecretKeys secret_keys_;
};

// Lists the cluster's definitions with the ExtClient; its errors are returned.
base::Result<std::vector<base::Dynamic>> ListCRDs(const base::Context& ctx, const ListOptions& opts = {});

// The definition whose singular name equals kind, ignoring letter case. The list of
// definitions is fetched on the first call and kept for the life of the process.
// Errors: "could not list crds", "could not find crd for KIND".
base::Result<std::shared_ptr<CRDObj>> NewCRDObj(const base::Context& ctx, const std::string& kind);

}  // namespace k8sutils
