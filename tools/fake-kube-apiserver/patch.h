// The three patch formats of PATCH requests:
//  * JSON merge patch (application/merge-patch+json): maps merge, null deletes,
//    everything else (lists included) replaces;
//  * strategic merge patch (application/strategic-merge-patch+json), what kubectl
//    apply sends for built-in kinds: like a merge patch, but the lists of built-in
//    kinds that have a merge key (containers by name, env by name, volumeMounts by
//    mountPath, conditions by type, ...) merge element by element, finalizers merge
//    as a set, and the directives $patch, $retainKeys, $setElementOrder/FIELD and
//    $deleteFromPrimitiveList/FIELD are honoured;
//  * JSON patch (application/json-patch+json): RFC 6902 operations.
#pragma once

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace fakekube {

base::Result<nlohmann::json> ApplyMergePatch(const nlohmann::json& target, const nlohmann::json& patch);
base::Result<nlohmann::json> ApplyStrategicMergePatch(const nlohmann::json& target, const nlohmann::json& patch);
base::Result<nlohmann::json> ApplyJsonPatch(const nlohmann::json& target, const nlohmann::json& ops);

}  // namespace fakekube
