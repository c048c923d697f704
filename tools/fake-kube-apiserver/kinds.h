// Per-kind behaviour of the built-in kinds the way the real API server applies it:
// defaults filled on create (Job selectors and pod-template labels, Secret type,
// Pod and Namespace phases), fields that cannot change on update, and the metadata
// checks every object goes through (names, labels, annotations).
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "fake-kube-apiserver/registry.h"
#include "fake-kube-apiserver/status.h"

namespace fakekube {

// The server's clock: the system clock moved by an offset that tests can set, so
// that objects age without waiting.
std::chrono::system_clock::time_point Now();
void SetClockOffset(std::chrono::seconds offset);
std::chrono::seconds ClockOffset();
// The current time as the API writes it: "2026-12-15T01:56:39Z".
std::string NowRfc3339();
std::string FormatRfc3339(std::chrono::system_clock::time_point t);
// "2026-12-15T01:56:39Z" (fractions and offsets accepted); nothing when malformed.
std::optional<std::chrono::system_clock::time_point> ParseRfc3339(const std::string& text);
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
