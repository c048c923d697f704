/*
 * Builds the Kubernetes Status objects the server sends back for errors. Each helper returns an
 * ApiError made of an HTTP code, a reason, a message and details, and ToStatus turns it into a
 * JSON body with status "Failure". The resource-level errors share one message shape: the
 * qualified resource, the JSON-quoted name, then the cause. Their details name the object, and its
 * group when it has one.
 */
#include "fake-kube-apiserver/status.h"

namespace fakekube {

json ApiError::ToStatus() const {
  json s = {{"kind", "Status"},   {"apiVersion", "v1"}, {"metadata", json::object()},
            {"status", "Failure"}, {"message", message}, {"reason", reason},
            {"code", code}};
  // Null details are left out, but an empty object is kept. So MethodNotAllowed and PathNotFound
  // send "details": {}, while BadRequest, Expired, Unauthorized, NotAcceptable and
  // UnsupportedMediaType send no details field.
  if (!details.is_null()) s["details"] = details;
  return s;
}

namespace {

json Details(const ResourceRef& r, std::string_view name) {
  // The kind field carries the reference's resource name, and group is added only for a named
  // group, so core resources have none.
  json d = {{"name", std::string(name)}, {"kind", r.resource}};
  if (!r.group.empty()) d["group"] = r.group;
  return d;
}

// Dumping as JSON adds the double quotes and escapes quotes and backslashes inside the name, so x
// appears in messages as "x".
std::string Quote(std::string_view s) { return json(std::string(s)).dump(); }

}  // namespace

ApiError NotFound(const ResourceRef& r, std::string_view name) {
  return {404, "NotFound", r.Qualified() + " " + Quote(name) + " not found", Details(r, name)};
}

ApiError AlreadyExists(const ResourceRef& r, std::string_view name) {
  return {409, "AlreadyExists", r.Qualified() + " " + Quote(name) + " already exists", Details(r, name)};
}

ApiError Conflict(const ResourceRef& r, std::string_view name) {
  // The standard wording that tells clients to re-read the object and retry.
  return ConflictMessage(r, name,
                         "the object has been modified; please apply your changes to the latest version and try again");
}

ApiError ConflictMessage(const ResourceRef& r, std::string_view name, std::string_view why) {
  return {409, "Conflict",
          "Operation cannot be fulfilled on " + r.Qualified() + " " + Quote(name) + ": " + std::string(why),
          Details(r, name)};
}

ApiError Invalid(const ResourceRef& r, std::string_view kind, std::string_view name, std::string_view field,
                 std::string_view cause_reason, std::string_view detail) {
  std::string cause = std::string(field) + ": " + std::string(detail);
  json d = {{"name", std::string(name)}, {"kind", std::string(kind)}};
  if (!r.group.empty()) d["group"] = r.group;
  // Holds exactly one cause, whose field and message are repeated in the top-level message.
  d["causes"] = json::array({{{"reason", std::string(cause_reason)},
                              {"message", std::string(detail)},
                              {"field", std::string(field)}}});
  // Kinds of a named group are shown qualified: Job.batch "x" is invalid.
  std::string who = std::string(kind) + (r.group.empty() ? "" : "." + r.group) + " " + Quote(name);
  // With kind Job, group batch, name x, field spec.template and detail "Required value", the
  // message reads: Job.batch "x" is invalid: spec.template: Required value.
  return {422, "Invalid", who + " is invalid: " + cause, d};
}

ApiError BadRequest(std::string_view message) { return {400, "BadRequest", std::string(message), nullptr}; }

ApiError Forbidden(const ResourceRef& r, std::string_view name, std::string_view why) {
  return {403, "Forbidden", r.Qualified() + " " + Quote(name) + " is forbidden: " + std::string(why), Details(r, name)};
}

ApiError Expired(std::string_view message) { return {410, "Expired", std::string(message), nullptr}; }

ApiError Unauthorized() { return {401, "Unauthorized", "Unauthorized", nullptr}; }

ApiError MethodNotAllowed() {
  return {405, "MethodNotAllowed", "the server does not allow this method on the requested resource",
          json::object()};
}

ApiError NotAcceptable() {
  return {406, "NotAcceptable",
          "only the following media types are accepted: application/json, application/yaml", nullptr};
}

ApiError UnsupportedMediaType(std::string_view message) {
  return {415, "UnsupportedMediaType", std::string(message), nullptr};
}

ApiError PathNotFound() {
  return {404, "NotFound", "the server could not find the requested resource", json::object()};
}

}  // namespace fakekube
