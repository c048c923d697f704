/*
 * Applies the per-kind rules this fake server enforces on objects before it stores them.
 * PrepareCreate and PrepareUpdate dispatch on the resource's plural to checks and defaulting for
 * secrets, configmaps, namespaces, pods and jobs, and leave non-builtin resources nearly
 * untouched. Errors come back as ApiError values from InvalidField or BadRequest, with field paths
 * and messages shaped like the real server's, and the first failing check wins. Pods and job
 * templates share CheckContainers and DefaultPodSpec. A process-wide clock offset shifts every
 * Now() timestamp, and uid and random-suffix helpers sit beside it.
 */
#include "fake-kube-apiserver/kinds.h"

#include "base/rfc3339.h"
#include "simkit/random.h"

#include <openssl/rand.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <set>

#include "fake-kube-apiserver/selectors.h"

namespace fakekube {

namespace {

// Group and plural are all an error needs to name the resource in its details.
ResourceRef Ref(const ResourceType& t) { return {t.group, t.plural}; }

std::string Name(const json& obj) { return obj["metadata"].value("name", ""); }

// Every field error carries the kind and the object's name, so a caller only supplies the field
// path, the reason and the human detail.
ApiError InvalidField(const ResourceType& t, const json& obj, const std::string& field, const std::string& reason,
                      const std::string& detail) {
  return Invalid(Ref(t), t.kind, Name(obj), field, reason, detail);
}

// Casts to unsigned char first, because passing a negative char to the <cctype> functions is
// undefined.
bool IsAlnumLower(char c) { return std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)); }

// The label rule: 1 to 63 characters of lowercase letters, digits and '-', with an alphanumeric
// first and last character. For example, "a-1" passes, while "-a" and "A" fail.
bool IsDnsLabel(const std::string& s) {
  if (s.empty() || s.size() > 63 || !IsAlnumLower(s.front()) || !IsAlnumLower(s.back())) return false;
  for (char c : s)
    if (!IsAlnumLower(c) && c != '-') return false;
  return true;
}

// Splits on '.' and holds each part to the label character rule, so "a..b" fails on its empty part
// and "a.b-" fails on its last character. Only the whole string is capped at 253, not each part.
bool IsDnsSubdomain(const std::string& s) {
  if (s.empty() || s.size() > 253) return false;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    std::string part = s.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (part.empty() || !IsAlnumLower(part.front()) || !IsAlnumLower(part.back())) return false;
    for (char c : part)
      if (!IsAlnumLower(c) && c != '-') return false;
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

// Accepts standard-alphabet text whose length is a multiple of 4. '=' may appear only in the last
// two positions and nothing may follow it. For example, "QQ==" passes, but "Q=Q=" fails at the
// first '=' because 1 < 4 - 2.
bool IsBase64(const std::string& s) {
  if (s.size() % 4 != 0) return false;
  size_t pad = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '=') {
      if (i < s.size() - 2) return false;
      ++pad;
    } else if (pad > 0 || !(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/')) {
      return false;
    }
  }
  return true;
}

// Encodes three input bytes into four characters. A one- or two-byte tail is padded: "ab" gives
// three characters and one '=', and "a" gives two characters and "==".
std::string Base64(const std::string& in) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned n = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(n >> s) & 63];
  }
  if (i < in.size()) {
    unsigned n = uint8_t(in[i]) << 16;
    // The second tail byte is OR-ed in only when it exists, so a single trailing byte leaves bits
    // 8..15 zero.
    if (i + 1 < in.size()) n |= uint8_t(in[i + 1]) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < in.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// A missing or null field counts as absent. Anything else must be an object whose every value is a
// string, otherwise the request fails as undecodable (400) rather than invalid (422).
std::optional<ApiError> CheckStringMap(const ResourceType& t, const json& obj, const char* field) {
  if (!obj.contains(field)) return std::nullopt;
  const json& m = obj[field];
  if (m.is_null()) return std::nullopt;
  bool ok = m.is_object();
  if (ok)
    for (const auto& [k, v] : m.items()) ok = ok && v.is_string();
  if (!ok)
    return BadRequest(t.kind + " in version \"v1\" cannot be handled as a " + t.kind + ": json: cannot unmarshal " +
                      field + " into a map of strings");
  return std::nullopt;
}

// Runs on create and update alike. It validates data and stringData, checks data's values are
// base64, then folds stringData into data. The base64 check runs before the merge, so it only ever
// sees client-supplied data.
std::optional<ApiError> PrepareSecret(const ResourceType& t, json& obj) {
  if (auto e = CheckStringMap(t, obj, "data")) return e;
  if (auto e = CheckStringMap(t, obj, "stringData")) return e;
  if (obj.contains("data") && obj["data"].is_object()) {
    for (const auto& [k, v] : obj["data"].items())
      if (!IsBase64(v.get<std::string>()))
        return BadRequest("Secret in version \"v1\" cannot be handled as a Secret: illegal base64 data in data[" + k + "]");
  }
  // stringData is write-only: it lands in data, encoded, and is never stored itself.
  if (obj.contains("stringData")) {
    // obj["data"] is created if absent, and a stringData key overwrites a data entry with the same
    // key.
    if (obj["stringData"].is_object())
      for (const auto& [k, v] : obj["stringData"].items()) obj["data"][k] = Base64(v.get<std::string>());
    obj.erase("stringData");
  }
  // Defaulting the type here also matters for updates: an update that omits type on an Opaque
  // secret then compares equal in PrepareUpdate.
  if (obj.value("type", "").empty()) obj["type"] = "Opaque";
  return std::nullopt;
}

// Shared detail text for every DNS-label failure on container and volume names.
const char* kDnsLabelRule =
    "a lowercase RFC 1123 label must consist of lower case alphanumeric characters or '-', and must start and end "
    "with an alphanumeric character (e.g. 'my-name',  or '123-abc', regex used for validation is "
    "'[a-z0-9]([-a-z0-9]*[a-z0-9])?')";

// Checks a pod spec as the real server does for what this server models: containers
// (required, DNS-label names without duplicates, an image), volumes (DNS-label names
// without duplicates), mounts naming a volume, activeDeadlineSeconds of at least 1.
std::optional<ApiError> CheckContainers(const ResourceType& t, const json& obj, const json& podspec,
                                        const std::string& path) {
  // Checks the path prefix the caller passes in ("spec" for pods, "spec.template.spec" for jobs),
  // so error fields point into the right object.
  if (!podspec.is_object() || !podspec.contains("containers") || !podspec["containers"].is_array() ||
      podspec["containers"].empty())
    return InvalidField(t, obj, path + ".containers", "FieldValueRequired", "Required value");
  // Volumes are collected first so that the mounts checked below can be resolved against them.
  std::set<std::string> volumes;
  const json& vols = podspec.value("volumes", json::array());
  for (size_t i = 0; vols.is_array() && i < vols.size(); ++i) {
    std::string at = path + ".volumes[" + std::to_string(i) + "].name";
    std::string name = vols[i].is_object() ? vols[i].value("name", "") : "";
    if (name.empty()) return InvalidField(t, obj, at, "FieldValueRequired", "Required value");
    if (!IsDnsLabel(name)) return InvalidField(t, obj, at, "FieldValueInvalid", "Invalid value: \"" + name + "\": " + kDnsLabelRule);
    if (!volumes.insert(name).second) return InvalidField(t, obj, at, "FieldValueDuplicate", "Duplicate value: \"" + name + "\"");
  }
  // One name set spans both lists, so an init container and a container with the same name are
  // reported as a duplicate at the second one.
  std::set<std::string> names;
  for (const char* list : {"initContainers", "containers"}) {
    const json& cs = podspec.value(list, json::array());
    for (size_t i = 0; cs.is_array() && i < cs.size(); ++i) {
      const json& c = cs[i];
      std::string at = path + "." + list + "[" + std::to_string(i) + "]";
      std::string name = c.is_object() ? c.value("name", "") : "";
      if (name.empty()) return InvalidField(t, obj, at + ".name", "FieldValueRequired", "Required value");
      if (!IsDnsLabel(name))
        return InvalidField(t, obj, at + ".name", "FieldValueInvalid", "Invalid value: \"" + name + "\": " + kDnsLabelRule);
      if (!names.insert(name).second)
        return InvalidField(t, obj, at + ".name", "FieldValueDuplicate", "Duplicate value: \"" + name + "\"");
      if (c.value("image", "").empty()) return InvalidField(t, obj, at + ".image", "FieldValueRequired", "Required value");
      const json& mounts = c.value("volumeMounts", json::array());
      for (size_t j = 0; mounts.is_array() && j < mounts.size(); ++j) {
        std::string mat = at + ".volumeMounts[" + std::to_string(j) + "]";
        std::string vname = mounts[j].value("name", "");
        if (!volumes.count(vname)) return InvalidField(t, obj, mat + ".name", "FieldValueNotFound", "Not found: \"" + vname + "\"");
        if (mounts[j].value("mountPath", "").empty())
          return InvalidField(t, obj, mat + ".mountPath", "FieldValueRequired", "Required value");
      }
    }
  }
  if (podspec.contains("activeDeadlineSeconds")) {
    const json& v = podspec["activeDeadlineSeconds"];
    // Requires a JSON integer in [1, 2147483647]. A float such as 5.0 or a string fails on the
    // type test before any range test.
    if (!v.is_number_integer() || v.get<long long>() < 1 || v.get<long long>() > 2147483647)
      return InvalidField(t, obj, path + ".activeDeadlineSeconds", "FieldValueInvalid",
                          "Invalid value: " + v.dump() + ": must be between 1 and 2147483647, inclusive");
  }
  return std::nullopt;
}

// The parts of a pod spec that an update may not change: everything but container images,
// activeDeadlineSeconds and tolerations.
json FrozenPodSpec(json spec) {
  // The spec is taken by value, so stripping the mutable fields leaves the caller's object alone.
  // Two specs differing only in images, deadline or tolerations compare equal afterwards.
  for (const char* list : {"containers", "initContainers"})
    if (spec.contains(list) && spec[list].is_array())
      for (json& c : spec[list])
        if (c.is_object()) c.erase("image");
  spec.erase("activeDeadlineSeconds");
  spec.erase("tolerations");
  return spec;
}

// The defaults the real API server fills into a pod spec (a pod's or a template's).
void DefaultPodSpec(json& spec) {
  // Fills a key only when it is missing or null, so every value the client sent wins over the
  // default.
  auto set = [&](json& o, const char* k, json v) {
    if (!o.contains(k) || o[k].is_null()) o[k] = std::move(v);
  };
  set(spec, "dnsPolicy", "ClusterFirst");
  set(spec, "terminationGracePeriodSeconds", 30);
  set(spec, "schedulerName", "default-scheduler");
  set(spec, "securityContext", json::object());
  set(spec, "enableServiceLinks", true);
  for (const char* list : {"containers", "initContainers"}) {
    if (!spec.contains(list) || !spec[list].is_array()) continue;
    for (json& c : spec[list]) {
      if (!c.is_object()) continue;
      set(c, "terminationMessagePath", "/dev/termination-log");
      set(c, "terminationMessagePolicy", "File");
      set(c, "resources", json::object());
      // Looks only at the part after the last '/', so a registry port such as "host:5000/app" is
      // not mistaken for a tag. "app" and "app:latest" get Always, while "app:1.2" or any
      // "@digest" reference gets IfNotPresent.
      std::string image = c.value("image", "");
      size_t slash = image.rfind('/');
      std::string last = image.substr(slash == std::string::npos ? 0 : slash + 1);
      bool latest = last.find('@') == std::string::npos &&
                    (last.find(':') == std::string::npos || last.ends_with(":latest"));
      set(c, "imagePullPolicy", latest ? "Always" : "IfNotPresent");
      if (c.contains("ports") && c["ports"].is_array())
        for (json& p : c["ports"])
          if (p.is_object()) set(p, "protocol", "TCP");
      if (c.contains("env") && c["env"].is_array())
        for (json& e : c["env"])
          if (e.is_object() && e.contains("valueFrom") && e["valueFrom"].is_object() &&
              e["valueFrom"].contains("fieldRef") && e["valueFrom"]["fieldRef"].is_object())
            set(e["valueFrom"]["fieldRef"], "apiVersion", "v1");
    }
  }
  if (spec.contains("volumes") && spec["volumes"].is_array())
    for (json& v : spec["volumes"]) {
      if (!v.is_object()) continue;
      for (const char* source : {"secret", "configMap"})
        if (v.contains(source) && v[source].is_object()) set(v[source], "defaultMode", 420);
    }
}

// Validates a job, then fills the job defaults, the pod-template defaults and, unless
// manualSelector is set, the controller labels and selector. Because checks come first, a failing
// job is not defaulted; on success status is reset to empty.
std::optional<ApiError> PrepareJob(const ResourceType& t, json& obj) {
  // operator[] inserts a null spec when none was sent, and null is not an object, so a job without
  // spec fails as a missing template.
  json& spec = obj["spec"];
  if (!spec.is_object()) return InvalidField(t, obj, "spec.template", "FieldValueRequired", "Required value");
  json& tmpl = spec["template"];
  if (!tmpl.is_object()) tmpl = json::object();
  if (!tmpl.contains("spec")) tmpl["spec"] = json::object();
  if (auto e = CheckContainers(t, obj, tmpl["spec"], "spec.template.spec")) return e;
  // Each listed count may be absent or null. Otherwise it must be a non-negative integer, so -1 or
  // "3" is rejected.
  for (const char* k : {"activeDeadlineSeconds", "parallelism", "completions", "backoffLimit", "ttlSecondsAfterFinished"}) {
    if (!spec.contains(k) || spec[k].is_null()) continue;
    if (!spec[k].is_number_integer() || spec[k].get<long long>() < 0)
      return InvalidField(t, obj, std::string("spec.") + k, "FieldValueInvalid",
                          "Invalid value: " + spec[k].dump() + ": must be greater than or equal to 0");
  }
  // The job's name becomes a label value of its pods.
  if (std::string name = obj["metadata"].value("name", ""); name.size() > 63)
    return InvalidField(t, obj, "metadata.name", "FieldValueInvalid",
                        "Invalid value: \"" + name + "\": must be no more than 63 characters");
  if (tmpl.contains("metadata") && tmpl["metadata"].is_object() && tmpl["metadata"].contains("labels") &&
      tmpl["metadata"]["labels"].is_object())
    for (const auto& [k, v] : tmpl["metadata"]["labels"].items())
      if (!v.is_string() || !ValidLabelValue(v.get<std::string>()))
        return InvalidField(t, obj, "spec.template.metadata.labels", "FieldValueInvalid",
                            "Invalid value: " + v.dump() +
                                ": a valid label must be an empty string or consist of alphanumeric characters, '-', "
                                "'_' or '.', and must start and end with an alphanumeric character");
  // A missing restartPolicy reads as "" and is rejected, since only Never and OnFailure are
  // allowed for jobs.
  std::string restart = tmpl["spec"].value("restartPolicy", "");
  if (restart != "Never" && restart != "OnFailure")
    return InvalidField(t, obj, "spec.template.spec.restartPolicy", "FieldValueNotSupported",
                        "Unsupported value: \"" + restart + "\": supported values: \"OnFailure\", \"Never\"");
  // Defaulting copies the template's labels to a job that has none, before the
  // controller labels are added.
  json& meta = obj["metadata"];
  // Copies the template labels before the controller labels are added below, so the job's own
  // labels never include them.
  if (tmpl.contains("metadata") && tmpl["metadata"].contains("labels") &&
      (!meta.contains("labels") || meta["labels"].empty()))
    meta["labels"] = tmpl["metadata"]["labels"];
  // Completions default to 1 only when parallelism is not given either.
  if (!spec.contains("completions") && !spec.contains("parallelism")) spec["completions"] = 1;
  // With parallelism 3 and no completions, completions stay unset and parallelism stays 3; with
  // neither given, both become 1.
  if (!spec.contains("parallelism")) spec["parallelism"] = 1;
  if (!spec.contains("backoffLimit")) spec["backoffLimit"] = 6;
  if (!spec.contains("completionMode")) spec["completionMode"] = "NonIndexed";
  if (!spec.contains("suspend")) spec["suspend"] = false;
  if (!spec.contains("podReplacementPolicy"))
    spec["podReplacementPolicy"] = spec.contains("podFailurePolicy") ? "Failed" : "TerminatingOrFailed";
  DefaultPodSpec(tmpl["spec"]);
  if (!spec.value("manualSelector", false)) {
    // Reads uid and name as strings, so both must already be present in metadata when a job is
    // prepared.
    std::string uid = meta["uid"], name = meta["name"];
    json& labels = tmpl["metadata"]["labels"];
    labels["batch.kubernetes.io/controller-uid"] = uid;
    labels["batch.kubernetes.io/job-name"] = name;
    labels["controller-uid"] = uid;
    labels["job-name"] = name;
    // The selector matches only the controller-uid label, which is set on the template just above,
    // so the job's pods always match their own job.
    spec["selector"] = {{"matchLabels", {{"batch.kubernetes.io/controller-uid", uid}}}};
  }
  obj["status"] = json::object();
  return std::nullopt;
}

}  // namespace

namespace {
// Seconds added to the system clock by Now(). Being atomic, it can be changed while other threads
// read timestamps.
std::atomic<long long> clock_offset_seconds{0};
}  // namespace

std::chrono::system_clock::time_point Now() {
  // Every timestamp taken through Now() or NowRfc3339 is shifted by the current offset. An offset
  // of 3600 makes the server report times an hour ahead.
  return std::chrono::system_clock::now() + std::chrono::seconds(clock_offset_seconds.load());
}

// Replaces rather than adds, so calling it twice with 10s leaves the offset at 10s.
void SetClockOffset(std::chrono::seconds offset) { clock_offset_seconds = offset.count(); }

std::chrono::seconds ClockOffset() { return std::chrono::seconds(clock_offset_seconds.load()); }

std::string FormatRfc3339(std::chrono::system_clock::time_point t) { return base::FormatRFC3339(t); }

std::string NowRfc3339() { return FormatRfc3339(Now()); }

std::optional<std::chrono::system_clock::time_point> ParseRfc3339(const std::string& text) {
  auto t = base::ParseRFC3339(text);
  if (!t) return std::nullopt;
  return *t;
}

std::string NewUid() { return tools::RandomUUID(); }

// Builds a 5-character suffix from random bytes. sizeof minus one leaves out the array's
// terminating NUL, so every index falls on a real alphabet character.
std::string RandomSuffix() {
  static const char kChars[] = "bcdfghjklmnpqrstvwxz2456789";
  unsigned char b[5];
  RAND_bytes(b, sizeof b);
  std::string out;
  for (unsigned char c : b) out += kChars[c % (sizeof kChars - 1)];
  return out;
}

// Namespaces must be DNS labels, because the check is keyed on their plural; every other kind
// needs a DNS subdomain, so "a.b" is valid for a pod but not for a namespace.
std::optional<ApiError> ValidateMetadata(const ResourceType& t, const json& obj) {
  const json& meta = obj["metadata"];
  std::string name = meta.value("name", "");
  bool ok = t.plural == "namespaces" ? IsDnsLabel(name) : IsDnsSubdomain(name);
  if (!ok)
    return InvalidField(t, obj, "metadata.name", "FieldValueInvalid",
                        "Invalid value: \"" + name +
                            "\": a lowercase RFC 1123 " + (t.plural == "namespaces" ? "label" : "subdomain") +
                            " must consist of lower case alphanumeric characters, '-' or '.', and must start and end "
                            "with an alphanumeric character");
  // Label and annotation keys both face the key rule, but only label values are checked. A null
  // section is skipped, and a non-object section or non-string value is a 400.
  for (const char* section : {"labels", "annotations"}) {
    if (!meta.contains(section) || meta[section].is_null()) continue;
    if (!meta[section].is_object())
      return BadRequest(std::string("metadata.") + section + " must be a map of strings");
    for (const auto& [k, v] : meta[section].items()) {
      if (!v.is_string()) return BadRequest(std::string("metadata.") + section + " must be a map of strings");
      bool labels = std::string(section) == "labels";
      if (!ValidLabelKey(k))
        return InvalidField(t, obj, std::string("metadata.") + section, "FieldValueInvalid",
                            "Invalid value: \"" + k + "\": name part must consist of alphanumeric characters, '-', '_' or '.'");
      if (labels && !ValidLabelValue(v.get<std::string>()))
        return InvalidField(t, obj, "metadata.labels", "FieldValueInvalid",
                            "Invalid value: \"" + v.get<std::string>() +
                                "\": a valid label must be an empty string or consist of alphanumeric characters, '-', "
                                "'_' or '.', and must start and end with an alphanumeric character");
    }
  }
  if (meta.contains("finalizers") && !meta["finalizers"].is_null()) {
    if (!meta["finalizers"].is_array()) return BadRequest("metadata.finalizers must be a list of strings");
    for (const json& f : meta["finalizers"])
      if (!f.is_string() || f.get<std::string>().empty())
        return InvalidField(t, obj, "metadata.finalizers", "FieldValueInvalid", "Invalid value: " + f.dump());
  }
  return std::nullopt;
}

// Custom resources only lose status when they have a status subresource, since status then has its
// own endpoint. Builtin kinds get their own checks and defaults, and kinds not listed pass
// unchanged.
std::optional<ApiError> PrepareCreate(const ResourceType& t, json& obj) {
  if (!t.builtin) {
    if (t.status_subresource) obj.erase("status");
    return std::nullopt;
  }
  if (t.plural == "secrets") return PrepareSecret(t, obj);
  if (t.plural == "configmaps") {
    if (auto e = CheckStringMap(t, obj, "data")) return e;
    return CheckStringMap(t, obj, "binaryData");
  }
  if (t.plural == "namespaces") {
    // Spec and status are overwritten whatever the client sent, so a new namespace always starts
    // Active with the kubernetes finalizer.
    obj["spec"] = {{"finalizers", {"kubernetes"}}};
    obj["status"] = {{"phase", "Active"}};
    return std::nullopt;
  }
  if (t.plural == "pods") {
    // value() yields null for a missing spec, which CheckContainers reports as missing containers
    // before obj["spec"] is touched.
    if (auto e = CheckContainers(t, obj, obj.value("spec", json()), "spec")) return e;
    json& spec = obj["spec"];
    if (!spec.contains("restartPolicy")) spec["restartPolicy"] = "Always";
    DefaultPodSpec(spec);
    // What admission adds to every pod: the default service account, priority and
    // the tolerations for nodes that stop answering.
    if (!spec.contains("serviceAccountName")) spec["serviceAccountName"] = "default";
    // Set after serviceAccountName so both fields carry the same account when the client gave
    // neither.
    if (!spec.contains("serviceAccount")) spec["serviceAccount"] = spec["serviceAccountName"];
    if (!spec.contains("priority")) spec["priority"] = 0;
    if (!spec.contains("preemptionPolicy")) spec["preemptionPolicy"] = "PreemptLowerPriority";
    json& tolerations = spec["tolerations"];
    if (!tolerations.is_array()) tolerations = json::array();
    // Adds each node toleration only when no toleration with that key exists, so a client's own
    // toleration for the key, whatever its seconds, is kept as it is.
    for (const char* key : {"node.kubernetes.io/not-ready", "node.kubernetes.io/unreachable"}) {
      bool have = false;
      for (const json& tol : tolerations) have = have || (tol.is_object() && tol.value("key", "") == key);
      if (!have)
        tolerations.push_back({{"key", key}, {"operator", "Exists"}, {"effect", "NoExecute"}, {"tolerationSeconds", 300}});
    }
    obj["status"] = {{"phase", "Pending"}, {"qosClass", "BestEffort"}};
    return std::nullopt;
  }
  if (t.plural == "jobs") return PrepareJob(t, obj);
  return std::nullopt;
}

// Validates and normalizes the new object against the stored one. Only secrets, configmaps, pods
// and jobs have update rules here, and no defaulting beyond the secret's is redone.
std::optional<ApiError> PrepareUpdate(const ResourceType& t, json& obj, const json& old) {
  if (!t.builtin) return std::nullopt;
  // Reports the new value b in the message, since that is what the client sent.
  auto immutable = [&](const std::string& field, const json& a, const json& b) -> std::optional<ApiError> {
    if (a == b) return std::nullopt;
    return InvalidField(t, obj, field, "FieldValueInvalid", "Invalid value: " + b.dump() + ": field is immutable");
  };
  if (t.plural == "secrets") {
    if (auto e = PrepareSecret(t, obj)) return e;
    return immutable("type", old.value("type", json()), obj.value("type", json()));
  }
  if (t.plural == "configmaps") {
    if (auto e = CheckStringMap(t, obj, "data")) return e;
    return CheckStringMap(t, obj, "binaryData");
  }
  if (t.plural == "pods") {
    // Compares the two specs with their mutable parts stripped, so any other difference, even an
    // added field, is forbidden.
    if (FrozenPodSpec(old.value("spec", json::object())) != FrozenPodSpec(obj.value("spec", json::object())))
      return InvalidField(t, obj, "spec", "FieldValueForbidden",
                          "Forbidden: pod updates may not change fields other than `spec.containers[*].image`, "
                          "`spec.initContainers[*].image`, `spec.activeDeadlineSeconds` or `spec.tolerations`");
    return std::nullopt;
  }
  if (t.plural == "jobs") {
    const json& os = old.value("spec", json::object());
    const json& ns = obj.value("spec", json::object());
    // The whole template is compared, so any change under spec.template, labels included, is
    // rejected as immutable.
    for (const char* f : {"selector", "template", "completionMode"})
      if (auto e = immutable(std::string("spec.") + f, os.value(f, json()), ns.value(f, json()))) return e;
  }
  return std::nullopt;
}

}  // namespace fakekube
