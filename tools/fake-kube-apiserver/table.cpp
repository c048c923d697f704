#include "fake-kube-apiserver/table.h"

#include <chrono>

#include "fake-kube-apiserver/kinds.h"

namespace fakekube {

namespace {

using json = nlohmann::json;

// Every definition carries all five keys; format and description default to empty and priority to
// 0.
json Column(const std::string& name, const std::string& type, int priority = 0, const std::string& format = "",
            const std::string& description = "") {
  return {{"name", name}, {"type", type}, {"format", format}, {"description", description}, {"priority", priority}};
}

// Time since the metadata timestamp named by `field`; a missing or unparsable stamp gives
// "<unknown>". A pod created 90 seconds ago shows "90s".
std::string Age(const json& obj, const char* field = "creationTimestamp") {
  auto t = ParseRfc3339(obj["metadata"].value(field, ""));
  if (!t) return "<unknown>";
  return HumanDuration(std::chrono::duration_cast<std::chrono::seconds>(Now() - *t));
}

// Walks `path` through nested objects. A missing key or a non-object on the way gives "". A string
// gives its value, null gives "", and any other value gives its JSON text, so 3 becomes "3".
std::string Str(const json& obj, std::initializer_list<const char*> path) {
  const json* cur = &obj;
  for (const char* p : path) {
    if (!cur->is_object() || !cur->contains(p)) return "";
    cur = &(*cur)[p];
  }
  return cur->is_string() ? cur->get<std::string>() : cur->is_null() ? "" : cur->dump();
}

// Cells in the order of the pod columns. The status starts as status.reason, falling back to
// phase. A container waiting with a reason, or terminated (reason, else Signal:N, else
// ExitCode:N), overrides it, and the last such container wins. Ready counts containers that are
// both ready and running. For example, one ready running container and one waiting in
// CrashLoopBackOff with restartCount 3 give "1/2", "CrashLoopBackOff", "3".
json PodRow(const json& pod) {
  const json& status = pod.value("status", json::object());
  std::string reason = status.value("reason", status.value("phase", ""));
  int total = static_cast<int>(pod["spec"].value("containers", json::array()).size()), ready = 0, restarts = 0;
  for (const json& c : status.value("containerStatuses", json::array())) {
    restarts += c.value("restartCount", 0);
    const json& state = c.value("state", json::object());
    if (state.contains("waiting") && !state["waiting"].value("reason", "").empty()) {
      reason = state["waiting"]["reason"];
    } else if (state.contains("terminated")) {
      const json& term = state["terminated"];
      if (!term.value("reason", "").empty()) reason = term["reason"];
      else if (term.value("signal", 0) != 0) reason = "Signal:" + std::to_string(term.value("signal", 0));
      else reason = "ExitCode:" + std::to_string(term.value("exitCode", 0));
    } else if (c.value("ready", false) && state.contains("running")) {
      ++ready;
    }
  }
  // A deletion mark overrides every container reason.
  if (pod["metadata"].contains("deletionTimestamp")) reason = "Terminating";
  std::string node = Str(pod, {"spec", "nodeName"}), ip = Str(pod, {"status", "podIP"});
  return {pod["metadata"]["name"],
          std::to_string(ready) + "/" + std::to_string(total),
          reason,
          std::to_string(restarts),
          Age(pod),
          ip.empty() ? "<none>" : ip,
          node.empty() ? "<none>" : node,
          "<none>",
          "<none>"};
}

// Only a condition of that type whose status is the string "True" counts.
bool HasCondition(const json& obj, const std::string& type) {
  for (const json& c : obj.value("status", json::object()).value("conditions", json::array()))
    if (c.value("type", "") == type && c.value("status", "") == "True") return true;
  return false;
}

json JobRow(const json& job) {
  const json& spec = job.value("spec", json::object());
  const json& status = job.value("status", json::object());
  // Complete and Failed win over a deletion mark, which wins over FailureTarget and
  // SuccessCriteriaMet. Suspended applies only when none of these holds.
  std::string state = HasCondition(job, "Complete")             ? "Complete"
                      : HasCondition(job, "Failed")             ? "Failed"
                      : job["metadata"].contains("deletionTimestamp") ? "Terminating"
                      : HasCondition(job, "FailureTarget")      ? "FailureTarget"
                      : HasCondition(job, "SuccessCriteriaMet") ? "SuccessCriteriaMet"
                      : spec.value("suspend", false)            ? "Suspended"
                                                                : "Running";
  long long succeeded = status.value("succeeded", 0LL);
  // With a numeric spec.completions this gives "succeeded/completions", e.g. "2/5"; otherwise
  // "succeeded/1 of parallelism", e.g. "0/1 of 3".
  std::string completions = spec.contains("completions") && spec["completions"].is_number()
                                ? std::to_string(succeeded) + "/" + std::to_string(spec["completions"].get<long long>())
                                : std::to_string(succeeded) + "/1 of " + std::to_string(spec.value("parallelism", 1LL));
  std::string duration;
  // Empty until startTime is set. The duration ends at completionTime, or at the current time
  // while the job has none.
  if (auto start = ParseRfc3339(status.value("startTime", ""))) {
    auto end = ParseRfc3339(status.value("completionTime", "")).value_or(Now());
    duration = HumanDuration(std::chrono::duration_cast<std::chrono::seconds>(end - *start));
  }
  std::string names, images;
  // Container names and images are joined with commas in template order.
  for (const json& c : spec.value("template", json::object()).value("spec", json::object()).value("containers", json::array())) {
    names += (names.empty() ? "" : ",") + c.value("name", "");
    images += (images.empty() ? "" : ",") + c.value("image", "");
  }
  std::string selector;
  // Only matchLabels are shown, as comma-joined k=v pairs in the JSON object's key order.
  json match = spec.value("selector", json::object()).value("matchLabels", json::object());
  for (const auto& [k, v] : match.items())
    selector += (selector.empty() ? "" : ",") + k + "=" + v.get<std::string>();
  return {job["metadata"]["name"], state, completions, duration, Age(job), names, images, selector};
}

// The value at a simple JSON path (".spec.size"); richer expressions show nothing.
json AtPath(const json& obj, const std::string& path) {
  const json* cur = &obj;
  size_t i = 0;
  // Each step expects a '.' and takes the key up to the next '.'; ".spec.size" reads "spec", then
  // "size". A path not starting with '.' gives null. An empty path returns the whole object.
  while (i < path.size()) {
    if (path[i] != '.') return nullptr;
    size_t next = path.find('.', i + 1);
    std::string key = path.substr(i + 1, next == std::string::npos ? std::string::npos : next - i - 1);
    if (!cur->is_object() || !cur->contains(key)) return nullptr;
    cur = &(*cur)[key];
    i = next == std::string::npos ? path.size() : next;
  }
  return *cur;
}

}  // namespace

// A value of -1 second shows as "0s", and anything more negative gives "<invalid>". Mixed forms
// drop the second unit when it is zero. For example, 125s gives m=2 and "2m5s", 600s gives "10m",
// 3600s gives "60m" (under 180 minutes), and 200000s gives h=55 and "2d7h".
std::string HumanDuration(std::chrono::seconds d) {
  long long s = d.count();
  if (s < -1) return "<invalid>";
  if (s < 0) return "0s";
  auto f = [](long long a, const char* ua, long long b, const char* ub) {
    return std::to_string(a) + ua + (b ? std::to_string(b) + ub : "");
  };
  if (s < 120) return std::to_string(s) + "s";
  long long m = s / 60, h = s / 3600, days = h / 24, years = days / 365;
  if (m < 10) return f(m, "m", s % 60, "s");
  if (m < 180) return std::to_string(m) + "m";
  if (h < 8) return f(h, "h", m % 60, "m");
  if (h < 48) return std::to_string(h) + "h";
  if (h < 192) return f(days, "d", h % 24, "h");
  if (years < 2) return std::to_string(days) + "d";
  if (years < 8) return f(years, "y", days % 365, "d");
  return std::to_string(years) + "y";
}

// Scans the comma-separated media ranges in order with spaces removed. The first application/json
// range naming as=Table, g=meta.k8s.io and a known v= decides. "" means no table was asked for.
// For example, "application/json;as=Table;v=v1;g=meta.k8s.io, application/json" gives "v1".
std::string TableVersion(const std::string& accept) {
  size_t start = 0;
  while (start < accept.size()) {
    size_t comma = accept.find(',', start);
    if (comma == std::string::npos) comma = accept.size();
    std::string range = accept.substr(start, comma - start);
    start = comma + 1;
    std::string compact;
    for (char c : range)
      if (c != ' ') compact += c;
    if (compact.find(";as=Table") == std::string::npos || compact.find(";g=meta.k8s.io") == std::string::npos) continue;
    if (!compact.starts_with("application/json")) continue;
    // v1beta1 is tested first because ";v=v1" also matches inside ";v=v1beta1".
    if (compact.find(";v=v1beta1") != std::string::npos) return "v1beta1";
    if (compact.find(";v=v1") != std::string::npos) return "v1";
  }
  return "";
}

json MakeTable(const ResourceType& t, const std::string& table_version, const json& objects,
               const std::string& include_object, const std::string& resource_version, const json& columns) {
  json defs = json::array({Column("Name", "string", 0, "name",
                                  "Name must be unique within a namespace.")});
  // Only built-in types use their plural for the column choice, so a custom resource whose plural
  // matches a built-in one still gets the generic columns.
  std::string kind = t.builtin ? t.plural : "";
  if (kind == "pods") {
    for (json c : {Column("Ready", "string", 0, "", "The aggregate readiness state of this pod for accepting traffic."),
                   Column("Status", "string", 0, "", "The aggregate status of the containers in this pod."),
                   Column("Restarts", "string", 0, "", "The number of times the containers in this pod have been restarted and when the last container in this pod has restarted."),
                   Column("Age", "string"), Column("IP", "string", 1), Column("Node", "string", 1),
                   Column("Nominated Node", "string", 1), Column("Readiness Gates", "string", 1)})
      defs.push_back(c);
  } else if (kind == "jobs") {
    for (json c : {Column("Status", "string"), Column("Completions", "string"), Column("Duration", "string"),
                   Column("Age", "string"), Column("Containers", "string", 1), Column("Images", "string", 1),
                   Column("Selector", "string", 1)})
      defs.push_back(c);
  } else if (kind == "secrets") {
    defs.push_back(Column("Type", "string"));
    defs.push_back(Column("Data", "string"));
    defs.push_back(Column("Age", "string"));
  } else if (kind == "configmaps") {
    defs.push_back(Column("Data", "string"));
    defs.push_back(Column("Age", "string"));
  } else if (kind == "namespaces") {
    defs.push_back(Column("Status", "string"));
    defs.push_back(Column("Age", "string"));
  } else if (kind == "customresourcedefinitions") {
    defs.push_back(Column("Created At", "date"));
  } else {
    // Declared printer columns come in their given order, then Age with type "date", unlike the
    // built-in Age columns, which are "string".
    if (columns.is_array())
      for (const json& c : columns)
        defs.push_back(Column(c.value("name", ""), c.value("type", "string"), c.value("priority", 0),
                              c.value("format", ""), c.value("description", "")));
    defs.push_back(Column("Age", "date"));
  }
  json rows = json::array();
  // Each row's cells must line up with `defs` in count and order; every branch below mirrors the
  // matching branch above.
  for (const json& obj : objects) {
    json cells;
    if (kind == "pods") cells = PodRow(obj);
    else if (kind == "jobs") cells = JobRow(obj);
    else if (kind == "secrets")
      cells = {obj["metadata"]["name"], obj.value("type", ""), obj.value("data", json::object()).size(), Age(obj)};
    else if (kind == "configmaps")
      cells = {obj["metadata"]["name"],
               obj.value("data", json::object()).size() + obj.value("binaryData", json::object()).size(), Age(obj)};
    else if (kind == "namespaces") cells = {obj["metadata"]["name"], Str(obj, {"status", "phase"}), Age(obj)};
    else if (kind == "customresourcedefinitions")
      cells = {obj["metadata"]["name"], obj["metadata"].value("creationTimestamp", "")};
    else {
      cells = {obj["metadata"]["name"]};
      if (columns.is_array())
        for (const json& c : columns) cells.push_back(AtPath(obj, c.value("jsonPath", "")));
      cells.push_back(Age(obj));
    }
    json row = {{"cells", cells}};
    // "Object" embeds the full object and "None" omits it. Any other value, the empty one
    // included, embeds only the metadata as PartialObjectMetadata at the table's apiVersion.
    if (include_object == "Object") {
      row["object"] = obj;
    } else if (include_object != "None") {
      row["object"] = {{"kind", "PartialObjectMetadata"}, {"apiVersion", "meta.k8s.io/" + table_version},
                       {"metadata", obj["metadata"]}};
    }
    rows.push_back(row);
  }
  // The list's resourceVersion comes from the caller; the table keeps it unchanged.
  return {{"kind", "Table"}, {"apiVersion", "meta.k8s.io/" + table_version},
          {"metadata", {{"resourceVersion", resource_version}}}, {"columnDefinitions", defs}, {"rows", rows}};
}

}  // namespace fakekube
