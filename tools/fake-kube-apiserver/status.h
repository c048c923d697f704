// API errors of the fake API server and their wire form: a Status object
// (kind Status, apiVersion v1, status Failure, message, reason, details, code),
// exactly as clients of the real API server expect to decode it.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace fakekube {

using json = nlohmann::json;

// One failed request. `details` is the Status "details" object (may be null).
struct ApiError {
  int code = 500;
  std::string reason;
  std::string message;
  json details;

  // The Status object sent to the client.
  json ToStatus() const;
};

// Identifies the resource an error is about: `resource` is the plural name
// ("configmaps"), `group` the API group ("" for the core group).
struct ResourceRef {
  std::string group;
  std::string resource;
  // "configmaps" or "jobs.batch": the qualified name the messages show.
  std::string Qualified() const { return group.empty() ? resource : resource + "." + group; }
};

ApiError NotFound(const ResourceRef& r, std::string_view name);
ApiError AlreadyExists(const ResourceRef& r, std::string_view name);
// 409 on a stale resourceVersion.
ApiError Conflict(const ResourceRef& r, std::string_view name);
// 409 with a message of the caller's own (failed preconditions and the like).
ApiError ConflictMessage(const ResourceRef& r, std::string_view name, std::string_view why);
// 422: `kind` is the object's kind, `field` the path of the bad field,
// `cause_reason` one of FieldValueInvalid, FieldValueRequired, FieldValueForbidden,
// FieldValueNotSupported; `detail` the text after the field.
ApiError Invalid(const ResourceRef& r, std::string_view kind, std::string_view name, std::string_view field,
                 std::string_view cause_reason, std::string_view detail);
ApiError BadRequest(std::string_view message);
ApiError Forbidden(const ResourceRef& r, std::string_view name, std::string_view why);
// 410 for a watch that starts before the oldest event the server still holds.
ApiError Expired(std::string_view message);
ApiError Unauthorized();
ApiError MethodNotAllowed();
ApiError NotAcceptable();
ApiError UnsupportedMediaType(std::string_view message);
// 404 for paths that name no resource at all.
ApiError PathNotFound();

}  // namespace fakekube
