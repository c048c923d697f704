#include "fake-kube-apiserver/api.h"

#include "fake-kube-apiserver/kinds.h"
#include "fake-kube-apiserver/manifests.h"
#include "fake-kube-apiserver/protobuf.h"
#include "fake-kube-apiserver/table.h"

#include <charconv>
#include <chrono>

namespace fakekube {

namespace {

Response JsonResponse(const json& body, int status = 200) { return {status, "application/json", body.dump(), nullptr}; }

std::string Param(const Request& req, const std::string& key) {
  auto it = req.params.find(key);
  return it == req.params.end() ? std::string() : it->second;
}

// A truth value in a query, read as the real server reads it: absent is false, and
// anything present but "0" and "false" (in any case) is true, so "True" and an
// empty value are true.
bool Flag(const Request& req, const std::string& key) {
  auto it = req.params.find(key);
  if (it == req.params.end()) return false;
  std::string v = it->second;
  for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return v != "0" && v != "false";
}

std::optional<long long> ParseInt(const std::string& s) {
  long long v;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) out.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

std::string Trim(std::string s) {
  s.erase(0, s.find_first_not_of(" \t"));
  s.erase(s.find_last_not_of(" \t") + 1);
  return s;
}

// True when the Accept header allows a plain JSON answer. Requests for the
// aggregated discovery or Table forms list plain JSON as their fallback, which is
// what this server gives; a header that only allows other forms gets 406.
bool AcceptsJson(const std::string& accept) {
  if (Trim(accept).empty()) return true;
  size_t start = 0;
  while (start <= accept.size()) {
    size_t comma = accept.find(',', start);
    if (comma == std::string::npos) comma = accept.size();
    std::string range = accept.substr(start, comma - start);
    std::string type = Trim(range.substr(0, range.find(';')));
    bool converted = range.find("as=") != std::string::npos;
    if (!converted && (type == "application/json" || type == "*/*" || type == "application/*")) return true;
    start = comma + 1;
  }
  return false;
}

base::Result<json> ParseJson(const std::string& body) {
  try {
    return json::parse(body);
  } catch (const json::exception& e) {
    return base::Error(std::string("couldn't get version/kind; json parse error: ") + e.what());
  }
}

// A request body in JSON, YAML or (for the built-in kinds typed clients send that
// way) protobuf. What cannot be read gets 415 with the reason, which clients show.
ApiResult<json> ParseBody(const Request& req) {
  std::string type = Trim(req.content_type.substr(0, req.content_type.find(';')));
  if (type == "application/vnd.kubernetes.protobuf") {
    auto obj = DecodeProtobufObject(req.body);
    if (!obj)
      return std::unexpected(UnsupportedMediaType(obj.error().message() +
                                                  "; send the object as application/json instead"));
    return *obj;
  }
  if (type.find("protobuf") != std::string::npos || type == "application/cbor")
    return std::unexpected(UnsupportedMediaType(
        "the body of the request was in an unknown format - accepted media types include: application/json, "
        "application/yaml, application/vnd.kubernetes.protobuf"));
  if (type == "application/yaml") {
    auto doc = ParseYamlDocument(req.body);
    if (!doc) return std::unexpected(BadRequest(doc.error().message()));
    return *doc;
  }
  auto doc = ParseJson(req.body);
  if (!doc) return std::unexpected(BadRequest(doc.error().message()));
  return *doc;
}


std::optional<ApiError> ReadDeleteOptions(const Request& req, DeleteOptions& o) {
  if (auto g = ParseInt(Param(req, "gracePeriodSeconds"))) o.grace_period_seconds = *g;
  o.propagation_policy = Param(req, "propagationPolicy");
  if (req.params.count("orphanDependents")) o.orphan_dependents = Flag(req, "orphanDependents");
  o.dry_run = Param(req, "dryRun") == "All";
  if (Trim(req.body).empty()) return std::nullopt;
  auto body = ParseJson(req.body);
  if (!body || !body->is_object()) return BadRequest("the body of a delete request must be DeleteOptions");
  const json& b = *body;
  if (b.contains("gracePeriodSeconds") && b["gracePeriodSeconds"].is_number_integer())
    o.grace_period_seconds = b["gracePeriodSeconds"].get<long long>();
  if (b.contains("propagationPolicy") && b["propagationPolicy"].is_string())
    o.propagation_policy = b["propagationPolicy"].get<std::string>();
  if (b.contains("orphanDependents") && b["orphanDependents"].is_boolean())
    o.orphan_dependents = b["orphanDependents"].get<bool>();
  if (b.contains("preconditions") && b["preconditions"].is_object()) {
    o.precondition_uid = b["preconditions"].value("uid", "");
    o.precondition_resource_version = b["preconditions"].value("resourceVersion", "");
  }
  if (b.contains("dryRun") && b["dryRun"].is_array())
    for (const json& d : b["dryRun"]) o.dry_run = o.dry_run || d == "All";
  return std::nullopt;
}

// The last `n` lines of a log text (a final line feed does not start another line).
std::string TailLines(const std::string& text, long long n) {
  if (n <= 0) return "";
  size_t end = text.size();
  if (end > 0 && text[end - 1] == '\n') --end;
  size_t pos = end;
  long long seen = 0;
  while (pos > 0) {
    size_t nl = text.rfind('\n', pos - 1);
    if (nl == std::string::npos) {
      pos = 0;
      break;
    }
    if (++seen == n) {
      pos = nl + 1;
      break;
    }
    pos = nl;
  }
  return text.substr(pos);
}

ListOptions ReadListOptions(const Request& req) {
  ListOptions o;
  o.label_selector = Param(req, "labelSelector");
  o.field_selector = Param(req, "fieldSelector");
  o.limit = ParseInt(Param(req, "limit")).value_or(0);
  o.continue_token = Param(req, "continue");
  return o;
}

}  // namespace

Response ErrorResponse(const ApiError& e) { return JsonResponse(e.ToStatus(), e.code); }

std::optional<Response> Api::Count(const std::string& what) {
  std::lock_guard lock(stats_mu_);
  ++stats_[what];
  ++total_;
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->what != what) continue;
    ApiError e{it->code, it->reason, it->message, nullptr};
    if (--it->count <= 0) faults_.erase(it);
    return ErrorResponse(e);
  }
  return std::nullopt;
}

json Api::Stats() const {
  json out;
  {
    std::lock_guard lock(stats_mu_);
    out = {{"total", total_}, {"requests", stats_}};
  }
  if (extra_stats_) out.update(extra_stats_());
  return out;
}

Response Api::Handle(const Request& req) {
  const std::string& p = req.path;
  if (p == "/healthz" || p == "/livez" || p == "/readyz") return {200, "text/plain", "ok", nullptr};
  if (p.starts_with("/_fake/")) return HandleHook(req);
  // No OpenAPI documents: an empty v2 document (valid as an empty protobuf message)
  // lets kubectl fall back to its built-in knowledge, and v3 is plainly absent.
  if (p == "/openapi/v2") return {200, "application/com.github.proto-openapi.spec.v2.v1.0+protobuf", "", nullptr};
  if (!AcceptsJson(req.accept)) return ErrorResponse(NotAcceptable());
  std::vector<std::string> segs = Split(p);
  if (p == "/version") {
    Count("discovery");
    return JsonResponse({{"major", "1"}, {"minor", "32"}, {"gitVersion", "v1.32.0-fake"}, {"gitCommit", ""},
                         {"gitTreeState", "clean"}, {"buildDate", "2026-01-01T00:00:00Z"},
                         {"goVersion", "go1.23"}, {"compiler", "gc"}, {"platform", "linux/amd64"}});
  }
  if (segs.empty()) return ErrorResponse(PathNotFound());
  bool discovery_path = (segs[0] == "api" && segs.size() <= 2) || (segs[0] == "apis" && segs.size() <= 3);
  if (discovery_path) {
    if (req.method != "GET") return ErrorResponse(MethodNotAllowed());
    Count("discovery");
    bool found = false;
    json doc;
    if (segs[0] == "api") {
      doc = segs.size() == 1 ? store_.Discovery("api", "", "", server_address_, &found)
                             : store_.Discovery("resources", "", segs[1], "", &found);
    } else if (segs.size() == 1) {
      doc = store_.Discovery("apis", "", "", "", &found);
    } else if (segs.size() == 2) {
      doc = store_.Discovery("group", segs[1], "", "", &found);
    } else {
      doc = store_.Discovery("resources", segs[1], segs[2], "", &found);
    }
    if (!found) return ErrorResponse(PathNotFound());
    return JsonResponse(doc);
  }
  if (segs[0] == "api" && segs.size() > 2)
    return HandleResource(req, "", segs[1], std::vector<std::string>(segs.begin() + 2, segs.end()));
  if (segs[0] == "apis" && segs.size() > 3)
    return HandleResource(req, segs[1], segs[2], std::vector<std::string>(segs.begin() + 3, segs.end()));
  return ErrorResponse(PathNotFound());
}

Response Api::HandleResource(const Request& req, const std::string& group, const std::string& version,
                             std::vector<std::string> segs) {
  bool watch = Flag(req, "watch");
  if (segs[0] == "watch") {
    watch = true;
    segs.erase(segs.begin());
    if (segs.empty()) return ErrorResponse(PathNotFound());
  }
  Target t{group, version, "", "", ""};
  std::string sub;
  bool namespaced_path = segs[0] == "namespaces" && segs.size() >= 3 &&
                         !(segs.size() == 3 && (segs[2] == "status" || segs[2] == "finalize"));
  size_t rest = 0;
  if (namespaced_path) {
    t.ns = segs[1];
    t.plural = segs[2];
    rest = 3;
  } else {
    t.plural = segs[0];
    rest = 1;
  }
  if (segs.size() > rest) t.name = segs[rest];
  if (segs.size() > rest + 1) sub = segs[rest + 1];
  if (segs.size() > rest + 2) return ErrorResponse(PathNotFound());
  std::optional<ResourceType> rt = store_.FindType(group, version, t.plural);
  if (!rt) return ErrorResponse(PathNotFound());
  if (!rt->namespaced && namespaced_path) return ErrorResponse(PathNotFound());
  if (rt->namespaced && !namespaced_path && !t.name.empty()) return ErrorResponse(PathNotFound());
  if (!sub.empty() && !(sub == "status" && rt->status_subresource) && !(sub == "log" && rt->log_subresource))
    return ErrorResponse(PathNotFound());
  const std::string& m = req.method;
  std::string what = rt->plural + (sub.empty() ? "" : "/" + sub);
  bool dry_run = Param(req, "dryRun") == "All";

  if (watch) {
    if (m != "GET" || !sub.empty()) return ErrorResponse(MethodNotAllowed());
    if (auto injected = Count("watch " + what)) return *injected;
    return Watch(*rt, t, req);
  }
  if (sub == "log") {
    if (m != "GET") return ErrorResponse(MethodNotAllowed());
    if (auto injected = Count("get " + what)) return *injected;
    auto text = store_.Log(t.ns, t.name, Param(req, "container"), Flag(req, "previous"));
    if (!text) return ErrorResponse(text.error());
    std::string out = *text;
    if (auto tail = ParseInt(Param(req, "tailLines")); tail && *tail >= 0) out = TailLines(out, *tail);
    if (auto limit = ParseInt(Param(req, "limitBytes")); limit && *limit >= 0 && *limit < (long long)out.size())
      out.resize(*limit);
    if (!Flag(req, "follow") || Flag(req, "previous")) return {200, "text/plain", out, nullptr};
    // Follow: what is there, then what the container writes, until the pod has
    // finished or is going away, or the client leaves.
    Response res{200, "text/plain", "", nullptr};
    Store& store = store_;
    res.stream = [&store, t, container = Param(req, "container"), first = out,
                  sent = text->size()](StreamIo& io) mutable {
      if (!io.Write(first)) return;
      Store::Subscription subscription(store);
      const int wake = subscription.fd();
      if (wake < 0) return;
      while (!store.ShuttingDown()) {
        Store::DrainSubscription(wake);
        auto pod = store.Get(t);
        auto now = store.Log(t.ns, t.name, container);
        if (now && now->size() > sent) {
          if (!io.Write(now->substr(sent))) return;
          sent = now->size();
        } else if (now && now->size() < sent) {
          sent = now->size();  // a restart started a new log
        }
        if (!pod || !now) return;
        std::string phase = pod->value("status", json::object()).value("phase", "");
        if (phase == "Succeeded" || phase == "Failed" || (*pod)["metadata"].contains("deletionTimestamp")) return;
        // Output arrives without an event: look again after a short while as well.
        if (io.WaitReadable(wake, std::chrono::steady_clock::now() + std::chrono::milliseconds(200)) ==
            StreamIo::Wait::kClosed)
          return;
      }
    };
    return res;
  }
  if (t.name.empty()) {
    if (m == "GET") {
      if (auto injected = Count("list " + what)) return *injected;
      auto r = store_.List(t, ReadListOptions(req));
      if (!r) return ErrorResponse(r.error());
      if (std::string tv = TableVersion(req.accept); !tv.empty())
        return JsonResponse(MakeTable(*rt, tv, (*r)["items"], Param(req, "includeObject"),
                                      (*r)["metadata"].value("resourceVersion", ""), store_.PrinterColumns(*rt, version)));
      return JsonResponse(*r);
    }
    if (m == "POST") {
      if (auto injected = Count("create " + what)) return *injected;
      if (rt->namespaced && !namespaced_path) return ErrorResponse(MethodNotAllowed());
      auto body = ParseBody(req);
      if (!body) return ErrorResponse(body.error());
      auto r = store_.Create(t, *body, dry_run);
      return r ? JsonResponse(*r, 201) : ErrorResponse(r.error());
    }
    if (m == "DELETE") {
      if (auto injected = Count("deletecollection " + what)) return *injected;
      DeleteOptions opts;
      if (auto e = ReadDeleteOptions(req, opts)) return ErrorResponse(*e);
      auto r = store_.DeleteCollection(t, ReadListOptions(req), opts);
      return r ? JsonResponse(*r) : ErrorResponse(r.error());
    }
    return ErrorResponse(MethodNotAllowed());
  }
  bool status = sub == "status";
  if (m == "GET") {
    if (auto injected = Count("get " + what)) return *injected;
    auto r = store_.Get(t);
    if (!r) return ErrorResponse(r.error());
    if (TakeConflict(rt->plural, t.ns, t.name)) store_.Touch(t);  // a writer slips in after this read
    if (std::string tv = TableVersion(req.accept); !tv.empty() && sub.empty())
      return JsonResponse(MakeTable(*rt, tv, json::array({*r}), Param(req, "includeObject"),
                                    (*r)["metadata"].value("resourceVersion", ""), store_.PrinterColumns(*rt, version)));
    return JsonResponse(*r);
  }
  if (m == "PUT") {
    if (auto injected = Count("update " + what)) return *injected;
    auto body = ParseBody(req);
    if (!body) return ErrorResponse(body.error());
    auto r = store_.Update(t, *body, status, dry_run);
    return r ? JsonResponse(*r) : ErrorResponse(r.error());
  }
  if (m == "PATCH") {
    if (auto injected = Count("patch " + what)) return *injected;
    std::string ct = Trim(req.content_type.substr(0, req.content_type.find(';')));
    PatchType type;
    if (ct == "application/merge-patch+json") type = PatchType::kMerge;
    else if (ct == "application/strategic-merge-patch+json") type = PatchType::kStrategic;
    else if (ct == "application/json-patch+json") type = PatchType::kJson;
    else
      return ErrorResponse(UnsupportedMediaType(
          "the body of the request was in an unknown format - accepted media types include: "
          "application/json-patch+json, application/merge-patch+json, application/strategic-merge-patch+json"));
    auto body = ParseJson(req.body);
    if (!body) return ErrorResponse(BadRequest(body.error().message()));
    auto r = store_.Patch(t, type, *body, status, dry_run);
    return r ? JsonResponse(*r) : ErrorResponse(r.error());
  }
  if (m == "DELETE") {
    if (status) return ErrorResponse(MethodNotAllowed());
    if (auto injected = Count("delete " + what)) return *injected;
    DeleteOptions opts;
    if (auto e = ReadDeleteOptions(req, opts)) return ErrorResponse(*e);
    auto r = store_.Delete(t, opts);
    return r ? JsonResponse(*r) : ErrorResponse(r.error());
  }
  return ErrorResponse(MethodNotAllowed());
}

Response Api::Watch(const ResourceType& rt, const Target& target, const Request& req) {
  auto labels = LabelSelector::Parse(Param(req, "labelSelector"));
  if (!labels) return ErrorResponse(BadRequest(labels.error().message()));
  std::string field_text = Param(req, "fieldSelector");
  if (!target.name.empty()) field_text = "metadata.name=" + target.name + (field_text.empty() ? "" : "," + field_text);
  auto fields = FieldSelector::Parse(field_text);
  if (!fields) return ErrorResponse(BadRequest(fields.error().message()));

  struct State {
    uint64_t position = 0;
    std::vector<std::string> pending;  // initial events not yet sent
    std::chrono::steady_clock::time_point deadline;
  };
  auto state = std::make_shared<State>();
  long long timeout = ParseInt(Param(req, "timeoutSeconds")).value_or(1800);
  state->deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
  auto matches = [rt, target, labels = *labels, fields = *fields](const json& obj) {
    if (!obj.is_object()) return false;
    if (rt.namespaced && !target.ns.empty() && obj["metadata"].value("namespace", "") != target.ns) return false;
    return labels.Matches(obj["metadata"].value("labels", json())) && fields.Matches(SelectableFields(rt, obj));
  };
  std::string table = TableVersion(req.accept);
  auto line = [rt, version = target.version, table, include = Param(req, "includeObject"),
               columns = store_.PrinterColumns(rt, target.version)](const char* type, const json& obj) {
    json out = ForVersion(rt, version, obj);
    if (!table.empty())
      out = MakeTable(rt, table, json::array({out}), include, out["metadata"].value("resourceVersion", ""), columns);
    return json{{"type", type}, {"object", out}}.dump() + "\n";
  };
  std::string from = Param(req, "resourceVersion");
  bool initial = Flag(req, "sendInitialEvents");
  if (from.empty() || from == "0" || initial) {
    // Start with the current state, as ADDED events, then follow the changes after it.
    Target all = target;
    all.name.clear();
    auto listed = store_.List(all, {});
    if (!listed) return ErrorResponse(listed.error());
    state->position = std::stoull((*listed)["metadata"]["resourceVersion"].get<std::string>());
    for (json item : (*listed)["items"])
      if (matches(item)) state->pending.push_back(line("ADDED", item));
    if (initial) {
      json mark = {{"kind", rt.kind}, {"apiVersion", rt.ApiVersion(target.version)},
                   {"metadata", {{"resourceVersion", std::to_string(state->position)},
                                 {"annotations", {{"k8s.io/initial-events-end", "true"}}}}}};
      state->pending.push_back(json{{"type", "BOOKMARK"}, {"object", mark}}.dump() + "\n");
    }
  } else if (auto rv = ParseInt(from); rv && *rv >= 0) {
    state->position = static_cast<uint64_t>(*rv);
  } else {
    return ErrorResponse(BadRequest("invalid resource version: " + from));
  }
  Store& store = store_;
  std::string key = TypeKey(rt);
  Response res;
  res.stream = [state, &store, key, matches, line](StreamIo& io) {
    for (const std::string& l : state->pending)
      if (!io.Write(l)) return;
    state->pending.clear();
    Store::Subscription subscription(store);
    const int wake = subscription.fd();
    if (wake < 0) return;
    while (!store.ShuttingDown()) {
      Store::DrainSubscription(wake);
      auto events = store.TakeEvents(key, &state->position);
      if (!events) {
        io.Write(json{{"type", "ERROR"}, {"object", events.error().ToStatus()}}.dump() + "\n");
        return;
      }
      for (const Event& e : *events) {
        bool now_in = matches(e.object);
        const char* type = nullptr;
        if (e.type == "MODIFIED") {
          bool was_in = matches(e.previous);
          type = now_in && was_in ? "MODIFIED" : now_in ? "ADDED" : was_in ? "DELETED" : nullptr;
        } else if (now_in) {
          type = e.type == "ADDED" ? "ADDED" : "DELETED";
        }
        if (type && !io.Write(line(type, e.object))) return;
      }
      if (std::chrono::steady_clock::now() >= state->deadline) return;
      if (io.WaitReadable(wake, state->deadline) == StreamIo::Wait::kClosed) return;
    }
  };
  return res;
}

bool Api::TakeConflict(const std::string& resource, const std::string& ns, const std::string& name) {
  std::lock_guard lock(stats_mu_);
  for (auto it = conflicts_.begin(); it != conflicts_.end(); ++it) {
    if (it->resource != resource || it->ns != ns || it->name != name) continue;
    if (--it->count <= 0) conflicts_.erase(it);
    return true;
  }
  return false;
}

Response Api::HandleHook(const Request& req) {
  std::vector<std::string> segs = Split(req.path);
  auto ok = [] {
    return JsonResponse({{"kind", "Status"}, {"apiVersion", "v1"}, {"metadata", json::object()}, {"status", "Success"}});
  };
  std::string hook = segs.size() >= 2 ? segs[1] : "";
  if (segs.size() == 2 && hook == "stats" && req.method == "GET") return JsonResponse(Stats());
  // PUT /_fake/logs/NAMESPACE/POD[?container=NAME] sets what pods/NAME/log returns.
  if (segs.size() == 4 && hook == "logs" && req.method == "PUT") {
    auto r = store_.SetLog(segs[2], segs[3], Param(req, "container"), req.body);
    if (!r) return ErrorResponse(r.error());
    return ok();
  }
  // PUT /_fake/clock?offsetSeconds=N moves the server's clock.
  if (segs.size() == 2 && hook == "clock" && req.method == "PUT") {
    auto offset = ParseInt(Param(req, "offsetSeconds"));
    if (!offset) return ErrorResponse(BadRequest("offsetSeconds must be a whole number"));
    SetClockOffset(std::chrono::seconds(*offset));
    return JsonResponse({{"offsetSeconds", *offset}, {"now", NowRfc3339()}});
  }
  // PUT /_fake/creation-timestamp?apiVersion=batch/v1&resource=jobs&namespace=NS&name=N&time=RFC3339
  if (segs.size() == 2 && hook == "creation-timestamp" && req.method == "PUT") {
    std::string api_version = Param(req, "apiVersion");
    auto slash = api_version.find('/');
    Target t{slash == std::string::npos ? "" : api_version.substr(0, slash),
             api_version.substr(slash == std::string::npos ? 0 : slash + 1), Param(req, "resource"),
             Param(req, "namespace"), Param(req, "name")};
    auto r = store_.SetCreationTimestamp(t, Param(req, "time"));
    return r ? JsonResponse(*r) : ErrorResponse(r.error());
  }
  // POST /_fake/faults {"verb": "create", "resource": "jobs", "count": 2, "code": 500,
  // "reason": "InternalError", "message": "..."}; DELETE /_fake/faults clears them.
  if (segs.size() == 2 && hook == "faults" && (req.method == "POST" || req.method == "DELETE")) {
    std::lock_guard lock(stats_mu_);
    if (req.method == "DELETE") {
      faults_.clear();
      conflicts_.clear();
      return ok();
    }
    auto body = ParseJson(req.body);
    if (!body || !body->is_object() || !(*body)["verb"].is_string() || !(*body)["resource"].is_string())
      return ErrorResponse(BadRequest("a fault needs verb and resource"));
    Fault f{(*body)["verb"].get<std::string>() + " " + (*body)["resource"].get<std::string>(), body->value("count", 1),
            body->value("code", 500), body->value("reason", "InternalError"),
            body->value("message", "Internal error occurred: injected fault")};
    if (f.count < 1 || f.code < 400 || f.code > 599) return ErrorResponse(BadRequest("count must be positive and code 4xx or 5xx"));
    faults_.push_back(f);
    return ok();
  }
  // POST /_fake/conflicts {"resource": "configmaps", "namespace": "default", "name": "x", "count": 1}:
  // the next COUNT reads of the object are followed by a write of someone else, so an
  // update built from such a read conflicts.
  if (segs.size() == 2 && hook == "conflicts" && req.method == "POST") {
    auto body = ParseJson(req.body);
    if (!body || !body->is_object() || !(*body)["resource"].is_string() || !(*body)["name"].is_string())
      return ErrorResponse(BadRequest("a conflict needs resource and name"));
    std::lock_guard lock(stats_mu_);
    conflicts_.push_back({(*body)["resource"].get<std::string>(), body->value("namespace", ""),
                          (*body)["name"].get<std::string>(), body->value("count", 1)});
    return ok();
  }
  // PUT /_fake/node?lost=true makes the node stop looking after its pods.
  if (segs.size() == 2 && hook == "node" && req.method == "PUT") {
    if (!node_lost_) return ErrorResponse(BadRequest("no controllers run on this server (--run-jobs)"));
    node_lost_(Flag(req, "lost"));
    return ok();
  }
  return ErrorResponse(PathNotFound());
}

}  // namespace fakekube
