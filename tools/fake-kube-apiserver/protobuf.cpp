/*
 * Decodes Kubernetes protobuf request bodies into the JSON form the rest of the server stores. A
 * body must start with the four bytes "k8s\0", followed by an Unknown message.
 * DecodeProtobufObject reads the type from it, accepts only five kinds, pulls the raw object bytes
 * out of its field 2 and hands them to Decode with that kind's schema. Messages() is a static
 * table giving, per message name, each field number's JSON key, value kind, repetition and nested
 * message. Decode walks the wire data with Reader, looks each field up in the table, and builds
 * JSON, recursing for nested messages. A field number missing from the table fails the whole
 * decode, so only fields listed there can be read.
 */
#include "fake-kube-apiserver/protobuf.h"

#include <chrono>
#include <map>
#include <vector>

#include "base/rfc3339.h"

namespace fakekube {

namespace {

using json = nlohmann::json;

// How a field's value becomes JSON. Strings are left out when empty and the *0 kinds
// when zero, as the JSON form leaves out such values of fields that are not pointers.
enum class K {
  kStr,     // string
  kBytes,   // bytes, base64 in JSON
  kInt,     // varint, kept even when 0 (a pointer field: 0 is a value)
  kInt0,    // varint, left out when 0
  kBool,    // kept even when false
  kBool0,   // left out when false
  kMsg,     // a message of the schema named `msg`
  kInline,  // an embedded message whose fields sit in the parent in JSON
  kTime,    // metav1.Time, RFC 3339, left out when zero
  kQty,     // resource.Quantity
  kIntStr,  // intstr.IntOrString
  kMapSS,   // map<string,string>
  kMapSB,   // map<string,bytes>
  kMapSQ,   // map<string,Quantity>
};

// num is the protobuf field number and name the JSON key, which is empty for kInline because those
// fields land in the parent. repeated fields become JSON arrays, and msg names the schema that
// kMsg and kInline fields are decoded with.
struct Field {
  int num;
  const char* name;
  K kind;
  bool repeated = false;
  const char* msg = nullptr;
};

using Schema = std::map<std::string, std::vector<Field>>;

// Built once on first use; a function-local static is initialised thread-safely. Numbers absent
// from a message are rejected by Decode: JobSpec lists no field 11, so a body carrying it fails.
const Schema& Messages() {
  static const Schema s = {
      {"TypeMeta", {{1, "apiVersion", K::kStr}, {2, "kind", K::kStr}}},
      {"Unknown", {{1, "typeMeta", K::kMsg, false, "TypeMeta"}, {2, "raw", K::kBytes},
                   {3, "contentEncoding", K::kStr}, {4, "contentType", K::kStr}}},
      {"ObjectMeta",
       {{1, "name", K::kStr}, {2, "generateName", K::kStr}, {3, "namespace", K::kStr}, {4, "selfLink", K::kStr},
        {5, "uid", K::kStr}, {6, "resourceVersion", K::kStr}, {7, "generation", K::kInt0},
        {8, "creationTimestamp", K::kTime}, {9, "deletionTimestamp", K::kTime},
        {10, "deletionGracePeriodSeconds", K::kInt}, {11, "labels", K::kMapSS}, {12, "annotations", K::kMapSS},
        {13, "ownerReferences", K::kMsg, true, "OwnerReference"}, {14, "finalizers", K::kStr, true}}},
      {"OwnerReference",
       {{1, "kind", K::kStr}, {3, "name", K::kStr}, {4, "uid", K::kStr}, {5, "apiVersion", K::kStr},
        {6, "controller", K::kBool}, {7, "blockOwnerDeletion", K::kBool}}},
      {"Namespace", {{1, "metadata", K::kMsg, false, "ObjectMeta"}, {2, "spec", K::kMsg, false, "NamespaceSpec"},
                     {3, "status", K::kMsg, false, "NamespaceStatus"}}},
      {"NamespaceSpec", {{1, "finalizers", K::kStr, true}}},
      {"NamespaceStatus", {{1, "phase", K::kStr}}},
      {"ConfigMap", {{1, "metadata", K::kMsg, false, "ObjectMeta"}, {2, "data", K::kMapSS},
                     {3, "binaryData", K::kMapSB}, {4, "immutable", K::kBool}}},
      {"Secret", {{1, "metadata", K::kMsg, false, "ObjectMeta"}, {2, "data", K::kMapSB}, {3, "type", K::kStr},
                  {4, "stringData", K::kMapSS}, {5, "immutable", K::kBool}}},
      {"Pod", {{1, "metadata", K::kMsg, false, "ObjectMeta"}, {2, "spec", K::kMsg, false, "PodSpec"},
               {3, "status", K::kMsg, false, "PodStatus"}}},
      {"PodStatus", {{1, "phase", K::kStr}}},
      {"Job", {{1, "metadata", K::kMsg, false, "ObjectMeta"}, {2, "spec", K::kMsg, false, "JobSpec"},
               {3, "status", K::kMsg, false, "JobStatus"}}},
      {"JobSpec",
       {{1, "parallelism", K::kInt}, {2, "completions", K::kInt}, {3, "activeDeadlineSeconds", K::kInt},
        {4, "selector", K::kMsg, false, "LabelSelector"}, {5, "manualSelector", K::kBool},
        {6, "template", K::kMsg, false, "PodTemplateSpec"}, {7, "backoffLimit", K::kInt},
        {8, "ttlSecondsAfterFinished", K::kInt}, {9, "completionMode", K::kStr}, {10, "suspend", K::kBool},
        {12, "backoffLimitPerIndex", K::kInt}, {13, "maxFailedIndexes", K::kInt},
        {14, "podReplacementPolicy", K::kStr}, {15, "managedBy", K::kStr}}},
      {"JobStatus", {{1, "conditions", K::kMsg, true, "JobCondition"}, {2, "startTime", K::kTime},
                     {3, "completionTime", K::kTime}, {4, "active", K::kInt0}, {5, "succeeded", K::kInt0},
                     {6, "failed", K::kInt0}, {7, "completedIndexes", K::kStr}, {9, "ready", K::kInt},
                     {10, "failedIndexes", K::kStr}, {11, "terminating", K::kInt}}},
      {"JobCondition", {{1, "type", K::kStr}, {2, "status", K::kStr}, {3, "lastProbeTime", K::kTime},
                        {4, "lastTransitionTime", K::kTime}, {5, "reason", K::kStr}, {6, "message", K::kStr}}},
      {"LabelSelector", {{1, "matchLabels", K::kMapSS},
                         {2, "matchExpressions", K::kMsg, true, "LabelSelectorRequirement"}}},
      {"LabelSelectorRequirement", {{1, "key", K::kStr}, {2, "operator", K::kStr}, {3, "values", K::kStr, true}}},
      {"PodTemplateSpec", {{1, "metadata", K::kMsg, false, "ObjectMeta"}, {2, "spec", K::kMsg, false, "PodSpec"}}},
      {"PodSpec",
       {{1, "volumes", K::kMsg, true, "Volume"}, {2, "containers", K::kMsg, true, "Container"},
        {3, "restartPolicy", K::kStr}, {4, "terminationGracePeriodSeconds", K::kInt},
        {5, "activeDeadlineSeconds", K::kInt}, {6, "dnsPolicy", K::kStr}, {7, "nodeSelector", K::kMapSS},
        {8, "serviceAccountName", K::kStr}, {9, "serviceAccount", K::kStr}, {10, "nodeName", K::kStr},
        {11, "hostNetwork", K::kBool0}, {12, "hostPID", K::kBool0}, {13, "hostIPC", K::kBool0},
        {15, "imagePullSecrets", K::kMsg, true, "LocalObjectReference"}, {16, "hostname", K::kStr},
        {17, "subdomain", K::kStr}, {19, "schedulerName", K::kStr}, {20, "initContainers", K::kMsg, true, "Container"},
        {21, "automountServiceAccountToken", K::kBool}, {22, "tolerations", K::kMsg, true, "Toleration"},
        {24, "priorityClassName", K::kStr}, {25, "priority", K::kInt}, {27, "shareProcessNamespace", K::kBool},
        {29, "runtimeClassName", K::kStr}, {30, "enableServiceLinks", K::kBool}, {31, "preemptionPolicy", K::kStr},
        {35, "setHostnameAsFQDN", K::kBool}, {37, "hostUsers", K::kBool}}},
      {"LocalObjectReference", {{1, "name", K::kStr}}},
      {"Toleration", {{1, "key", K::kStr}, {2, "operator", K::kStr}, {3, "value", K::kStr}, {4, "effect", K::kStr},
                      {5, "tolerationSeconds", K::kInt}}},
      {"Container",
       {{1, "name", K::kStr}, {2, "image", K::kStr}, {3, "command", K::kStr, true}, {4, "args", K::kStr, true},
        {5, "workingDir", K::kStr}, {6, "ports", K::kMsg, true, "ContainerPort"}, {7, "env", K::kMsg, true, "EnvVar"},
        {8, "resources", K::kMsg, false, "ResourceRequirements"}, {9, "volumeMounts", K::kMsg, true, "VolumeMount"},
        {13, "terminationMessagePath", K::kStr}, {14, "imagePullPolicy", K::kStr}, {16, "stdin", K::kBool0},
        {17, "stdinOnce", K::kBool0}, {18, "tty", K::kBool0}, {19, "envFrom", K::kMsg, true, "EnvFromSource"},
        {20, "terminationMessagePolicy", K::kStr}, {24, "restartPolicy", K::kStr}}},
      {"ContainerPort", {{1, "name", K::kStr}, {2, "hostPort", K::kInt0}, {3, "containerPort", K::kInt0},
                         {4, "protocol", K::kStr}, {5, "hostIP", K::kStr}}},
      {"EnvVar", {{1, "name", K::kStr}, {2, "value", K::kStr}, {3, "valueFrom", K::kMsg, false, "EnvVarSource"}}},
      {"EnvVarSource", {{1, "fieldRef", K::kMsg, false, "ObjectFieldSelector"},
                        {3, "configMapKeyRef", K::kMsg, false, "KeySelector"},
                        {4, "secretKeyRef", K::kMsg, false, "KeySelector"}}},
      {"ObjectFieldSelector", {{1, "apiVersion", K::kStr}, {2, "fieldPath", K::kStr}}},
      {"KeySelector", {{1, "", K::kInline, false, "LocalObjectReference"}, {2, "key", K::kStr},
                       {3, "optional", K::kBool}}},
      {"EnvFromSource", {{1, "prefix", K::kStr}, {2, "configMapRef", K::kMsg, false, "EnvSource"},
                         {3, "secretRef", K::kMsg, false, "EnvSource"}}},
      {"EnvSource", {{1, "", K::kInline, false, "LocalObjectReference"}, {2, "optional", K::kBool}}},
      {"ResourceRequirements", {{1, "limits", K::kMapSQ}, {2, "requests", K::kMapSQ}}},
      {"VolumeMount", {{1, "name", K::kStr}, {2, "readOnly", K::kBool0}, {3, "mountPath", K::kStr},
                       {4, "subPath", K::kStr}, {5, "mountPropagation", K::kStr}, {6, "subPathExpr", K::kStr}}},
      {"Volume", {{1, "name", K::kStr}, {2, "", K::kInline, false, "VolumeSource"}}},
      {"VolumeSource", {{1, "hostPath", K::kMsg, false, "HostPathVolumeSource"},
                        {2, "emptyDir", K::kMsg, false, "EmptyDirVolumeSource"},
                        {6, "secret", K::kMsg, false, "SecretVolumeSource"},
                        {19, "configMap", K::kMsg, false, "ConfigMapVolumeSource"}}},
      {"HostPathVolumeSource", {{1, "path", K::kStr}, {2, "type", K::kStr}}},
      {"EmptyDirVolumeSource", {{1, "medium", K::kStr}, {2, "sizeLimit", K::kQty}}},
      {"SecretVolumeSource", {{1, "secretName", K::kStr}, {2, "items", K::kMsg, true, "KeyToPath"},
                              {3, "defaultMode", K::kInt}, {4, "optional", K::kBool}}},
      {"ConfigMapVolumeSource", {{1, "", K::kInline, false, "LocalObjectReference"},
                                 {2, "items", K::kMsg, true, "KeyToPath"}, {3, "defaultMode", K::kInt},
                                 {4, "optional", K::kBool}}},
      {"KeyToPath", {{1, "key", K::kStr}, {2, "path", K::kStr}, {3, "mode", K::kInt}}},
  };
  return s;
}

// A forward-only cursor over borrowed bytes. The data must outlive the Reader and every view that
// Bytes hands out. Each method returns false when the data runs out.
class Reader {
 public:
  explicit Reader(std::string_view data) : d_(data) {}
  bool done() const { return p_ >= d_.size(); }
  // Little-endian base-128: each byte adds its low seven bits, and a set high bit means more
  // follow. Bytes 0xAC 0x02 give 0x2C + (0x02 << 7) = 44 + 256 = 300. The loop covers shifts 0 to
  // 63, so a varint of more than ten bytes fails.
  bool Varint(uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (p_ >= d_.size()) return false;
      uint8_t b = static_cast<uint8_t>(d_[p_++]);
      v |= uint64_t(b & 0x7f) << shift;
      if (!(b & 0x80)) return true;
    }
    return false;
  }
  // Reads a length-prefixed field. The length is checked against the bytes left, so out never
  // reaches past the data; out is a view, not a copy.
  bool Bytes(std::string_view& out) {
    uint64_t n;
    if (!Varint(n) || n > d_.size() - p_) return false;
    out = d_.substr(p_, n);
    p_ += n;
    return true;
  }
  // Skips one value by wire type: 0 is a varint, 1 is eight fixed bytes, 2 is length-prefixed and
  // 5 is four fixed bytes. Group wire types 3 and 4, and any others, fail.
  bool Skip(int wire) {
    uint64_t v;
    std::string_view s;
    switch (wire) {
      case 0: return Varint(v);
      case 1: return (p_ += 8) <= d_.size();
      case 2: return Bytes(s);
      case 5: return (p_ += 4) <= d_.size();
      default: return false;
    }
  }

 private:
  std::string_view d_;
  size_t p_ = 0;
};

// Standard base64 with '=' padding: each three bytes become four characters. For "ab", n =
// 0x616200 gives the indexes 24, 22 and 56, i.e. "YWI", plus one '=', so the result is "YWI=".
std::string Base64(std::string_view in) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned n = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += a[(n >> s) & 63];
  }
  if (i < in.size()) {
    unsigned n = uint8_t(in[i]) << 16;
    if (i + 1 < in.size()) n |= uint8_t(in[i + 1]) << 8;
    out += a[(n >> 18) & 63];
    out += a[(n >> 12) & 63];
    out += i + 1 < in.size() ? a[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

base::Result<json> Decode(std::string_view data, const std::string& message);

// A map entry: key 1, value 2.
base::Result<std::pair<std::string, std::string_view>> Entry(std::string_view data) {
  Reader r(data);
  std::pair<std::string, std::string_view> out;
  while (!r.done()) {
    uint64_t tag;
    std::string_view v;
    if (!r.Varint(tag) || (tag & 7) != 2 || !r.Bytes(v)) return base::Error("malformed map entry");
    if ((tag >> 3) == 1) out.first = std::string(v);
    else if ((tag >> 3) == 2) out.second = v;
  }
  return out;
}

// A resource.Quantity message: its text form (field 1).
base::Result<std::string> Quantity(std::string_view data, const std::string& message) {
  Reader q(data);
  std::string text;
  while (!q.done()) {
    uint64_t tag;
    std::string_view v;
    if (!q.Varint(tag) || !q.Bytes(v)) return base::Error("malformed quantity in " + message);
    if ((tag >> 3) == 1) text = std::string(v);
  }
  return text;
}

base::Result<json> Single(std::string_view data, const std::string& message, int num) {
  auto m = Decode(data, message);
  if (!m) return m;
  return m->value(std::to_string(num), json());
}

// messages().at throws for a name not in the table; every name passed here comes from a Field's
// msg or from the kind table below. The tag splits into the field number (tag >> 3) and the wire
// type (tag & 7). For example, tag 0x0A is field 1, wire type 2.
base::Result<json> Decode(std::string_view data, const std::string& message) {
  const auto& fields = Messages().at(message);
  json out = json::object();
  Reader r(data);
  while (!r.done()) {
    uint64_t tag;
    if (!r.Varint(tag)) return base::Error("truncated " + message);
    int num = static_cast<int>(tag >> 3), wire = static_cast<int>(tag & 7);
    const Field* f = nullptr;
    // A linear scan of the schema; field numbers are unique within each message.
    for (const Field& c : fields)
      if (c.num == num) f = &c;
    if (!f) return base::Error("field " + std::to_string(num) + " of " + message);
    json value;
    bool keep = true;
    std::string_view bytes;
    uint64_t v = 0;
    // Integer and boolean kinds must arrive as wire type 0 and every other kind as wire type 2; a
    // mismatch is an error rather than a skip.
    bool varint = f->kind == K::kInt || f->kind == K::kInt0 || f->kind == K::kBool || f->kind == K::kBool0;
    if (varint ? (wire != 0 || !r.Varint(v)) : (wire != 2 || !r.Bytes(bytes)))
      return base::Error("malformed field " + std::string(f->name) + " of " + message);
    switch (f->kind) {
      // Empty strings are kept in repeated fields so that list positions survive: finalizers ["",
      // "x"] keep both entries.
      case K::kStr: value = std::string(bytes); keep = f->repeated || !bytes.empty(); break;
      case K::kBytes: value = Base64(bytes); break;
      case K::kInt: value = static_cast<int64_t>(v); break;
      case K::kInt0: value = static_cast<int64_t>(v); keep = v != 0; break;
      case K::kBool: value = v != 0; break;
      case K::kBool0: value = v != 0; keep = v != 0; break;
      case K::kMsg:
      case K::kInline: {
        auto m = Decode(bytes, f->msg);
        if (!m) return m;
        if (f->kind == K::kInline) {
          // An inline message's fields are merged into this object. For example, Volume field 1
          // "data" with field 2 carrying hostPath gives {"name":"data","hostPath":{...}}.
          out.update(*m);
          continue;
        }
        value = std::move(*m);
        break;
      }
      // Only the seconds (field 1) of the timestamp are read; the nanoseconds are dropped, and
      // zero seconds leaves the field out. Every inner field is read as a varint.
      case K::kTime: {
        Reader t(bytes);
        int64_t seconds = 0;
        while (!t.done()) {
          uint64_t tt, tv;
          if (!t.Varint(tt) || !t.Varint(tv)) return base::Error("malformed time in " + message);
          if ((tt >> 3) == 1) seconds = static_cast<int64_t>(tv);
        }
        keep = seconds != 0;
        if (keep) value = base::FormatRFC3339(std::chrono::system_clock::time_point(std::chrono::seconds(seconds)));
        break;
      }
      case K::kQty: {
        auto text = Quantity(bytes, message);
        if (!text) return text.error();
        value = std::move(*text);
        break;
      }
      // Field 1 is the type, 2 the integer and any other field the string. Type 1 yields the
      // string, and anything else yields the integer: type 0 with integer 8080 gives 8080.
      case K::kIntStr: {
        Reader q(bytes);
        int64_t type = 0, iv = 0;
        std::string sv;
        while (!q.done()) {
          uint64_t qt, x;
          std::string_view s;
          if (!q.Varint(qt)) return base::Error("malformed int-or-string in " + message);
          if ((qt & 7) == 0 ? !q.Varint(x) : !q.Bytes(s)) return base::Error("malformed int-or-string in " + message);
          if ((qt >> 3) == 1) type = static_cast<int64_t>(x);
          else if ((qt >> 3) == 2) iv = static_cast<int64_t>(x);
          else sv = std::string(s);
        }
        value = type == 1 ? json(sv) : json(iv);
        break;
      }
      // Each map entry arrives as its own occurrence of the field, so the JSON object grows entry
      // by entry, and a repeated key keeps the value read last. A map with no entries never
      // appears. Bytes values become base64 and Quantity values their text.
      case K::kMapSS:
      case K::kMapSB:
      case K::kMapSQ: {
        auto e = Entry(bytes);
        if (!e) return base::Error(e.error().message() + " in " + message);
        json& map = out[f->name];
        if (!map.is_object()) map = json::object();
        if (f->kind == K::kMapSS) map[e->first] = std::string(e->second);
        else if (f->kind == K::kMapSB) map[e->first] = Base64(e->second);
        else {
          auto text = Quantity(e->second, message);
          if (!text) return text.error();
          map[e->first] = std::move(*text);
        }
        // Map entries are stored above, so they skip the keep and repeated handling below.
        continue;
      }
    }
    // Zero-valued fields of the *0 kinds and empty strings are dropped. Repeated fields append, so
    // the array grows in wire order, while a repeated non-repeated field keeps the value read
    // last.
    if (!keep) continue;
    if (f->repeated) out[f->name].push_back(std::move(value));
    else out[f->name] = std::move(value);
  }
  return out;
}

}  // namespace

// The Unknown envelope holds typeMeta, raw and contentEncoding, and a non-empty contentEncoding is
// refused. The kind is looked up as apiVersion + "/" + kind; for example, "batch/v1" and "Job"
// give "batch/v1/Job".
base::Result<json> DecodeProtobufObject(const std::string& body) {
  static const std::string kMagic("k8s\0", 4);
  if (!body.starts_with(kMagic)) return base::Error("the protobuf body lacks the k8s envelope");
  auto unknown = Decode(std::string_view(body).substr(4), "Unknown");
  if (!unknown) return base::Error("cannot read the protobuf envelope: " + unknown.error().message());
  const json& type = unknown->value("typeMeta", json::object());
  std::string api_version = type.value("apiVersion", ""), kind = type.value("kind", "");
  if (!unknown->value("contentEncoding", "").empty()) return base::Error("encoded protobuf bodies are not supported");
  static const std::map<std::string, std::string> kKinds = {
      {"v1/Namespace", "Namespace"}, {"v1/Secret", "Secret"}, {"v1/ConfigMap", "ConfigMap"},
      {"v1/Pod", "Pod"},             {"batch/v1/Job", "Job"}};
  auto known = kKinds.find(api_version + "/" + kind);
  if (known == kKinds.end())
    return base::Error("this server reads protobuf bodies only for v1 Namespace, Secret, ConfigMap, Pod and batch/v1 "
                       "Job, not " + api_version + " " + kind);
  // The raw object is in the envelope as bytes; the decoder handed them back as base64.
  std::string raw;
  {
    // The envelope is walked a second time because Decode already turned raw into base64 text.
    // Fields of other wire types are skipped, and the last field 2 wins. A truncated envelope ends
    // the walk with raw as read so far; an empty raw decodes to an object holding only apiVersion
    // and kind.
    Reader r(std::string_view(body).substr(4));
    while (!r.done()) {
      uint64_t tag;
      std::string_view v;
      if (!r.Varint(tag)) break;
      if ((tag & 7) != 2) {
        if (!r.Skip(static_cast<int>(tag & 7))) break;
        continue;
      }
      if (!r.Bytes(v)) break;
      if ((tag >> 3) == 2) raw = std::string(v);
    }
  }
  // Errors from the inner decode keep their field and message names, framed by the kind requested.
  auto obj = Decode(raw, known->second);
  if (!obj) return base::Error("this server cannot read " + obj.error().message() + " of a protobuf " + kind);
  (*obj)["apiVersion"] = api_version;
  (*obj)["kind"] = kind;
  // apiVersion and kind come from the envelope, because none of the five kind schemas has TypeMeta
  // fields.
  return *obj;
}

}  // namespace fakekube
