// Per-kind behaviour of the built-in kinds the way the real API server applies it:
// defaults filled on create (Job selectors and pod-template labels, Secret type,
// Pod and Namespace phases), fields that cannot change on update, and the metadata
// checks every object goes through (names, labels, annotations).
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "fake-kube-apiserver/registry.h"
#include "fake-kube-apiserver/status.h"

namespace fakekube {

// The current time as the API writes it: "2026-12-15T01:56:39Z".
std::string NowRfc3339();
// A random (version 4) UUID.
std::string NewUid();
// Five characters as generateName appends them.
std::string RandomSuffix();

// Name, label and annotation checks (422 Invalid on a bad one).
std::optional<ApiError> ValidateMetadata(const ResourceType& t, const json& obj);
// Defaults and checks for a new object; metadata.uid and name are already set.
// Resets the status of kinds with a status subresource, as the real API does.
std::optional<ApiError> PrepareCreate(const ResourceType& t, json& obj);
// Checks an update against the stored object (immutable fields) and normalises it.
std::optional<ApiError> PrepareUpdate(const ResourceType& t, json& obj, const json& old);

}  // namespace fakekube
