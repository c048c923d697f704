// Operations on schemaless objects of the lifecycle manager: annotations,
// finalizers, the spec and status sections, spec bytes and checksums, and the
// not-found error of a missing section.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/dynamic.h"
#include "base/error.h"
#include "k8sutils/unstructured.h"

namespace k8sutils {

// Kind of the not-found error of a missing spec, status or processed spec.
inline constexpr std::string_view kNotFoundError = "*k8sutils.NotFoundError";
// An error of kind kNotFoundError whose text is message unchanged.
base::Error CreateNotFoundError(std::string message);
// True when err itself is a not-found error of a section.
bool IsNotFoundError(const base::Error& err);
// The one shared "no status found" error that GetStatus returns.
const base::Error& NoStatusFoundError();

// Merges annotations into the object in memory (given values win); no request.
void UpdateAnnotations(Unstructured& obj, const std::map<std::string, std::string>& annotations);

// The map under "spec". Missing: not-found error "no spec found: %+v"; not a map:
// "spec is not map: %+v" (both with the whole content).
base::Result<base::Dynamic> GetSpec(const base::Dynamic& content);
// The map under "status". Missing (or no content): NoStatusFoundError(); not a map:
// "status is a %T not a %T".
base::Result<base::Dynamic> GetStatus(const base::Dynamic& content);
// The status's "state" text; on every error the state is "UNKNOWN".
std::pair<std::string, base::Error> GetState(const base::Dynamic& content);

// Read the object afresh from the server, add (append missing names in order) or
// remove names from its finalizers, and write it back only when the list changed.
// A write conflict is returned, not retried; obj itself is never changed.
base::Error AddFinalizer(const base::Context& ctx, const Unstructured& obj, const std::vector<std::string>& names);
base::Error RemoveFinalizer(const base::Context& ctx, const Unstructured& obj, const std::vector<std::string>& names);

// Compact JSON with the keys of every map in ascending byte order, escaped the way
// checksums of stored resources were always computed (<, > and & as \u003c ...).
std::string CanonicalJSON(const base::Dynamic& v);

base::Result<std::string> GetBytesFromSpec(const Unstructured& obj);
// The status's "processedSpec" map. Missing: not-found error "field ProcessSpec
// does not exist in NAME at namespace NS"; not a map: "field ProcessSpec in NAME at
// namespace NS in not a map".
base::Result<base::Dynamic> GetProcessedSpecMap(const Unstructured& obj);
base::Result<std::string> GetBytesFromProcessedSpec(const Unstructured& obj);
// Lower-case hexadecimal MD5 of the bytes above: equal for specs that differ only
// in key order.
base::Result<std::string> GenerateCheckSumFromSpec(const Unstructured& obj);
base::Result<std::string> GenerateCheckSumFromProcessedSpec(const Unstructured& obj);

// "neutron-main" for kind Neutron, name main.
std::string GetKindName(const Unstructured& obj);
// The resource version as a decimal number; else "failure while parsing resource
// version: strconv.ParseUint: parsing "x": invalid syntax".
base::Result<std::uint64_t> GetResourceVersionUint(const ResourceVersioner& obj);

}  // namespace k8sutils
