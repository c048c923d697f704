/*
 * Keeps every API object of the fake server in memory and applies the create, update, patch and
 * delete rules the real server enforces. Objects live in objects_, keyed by a type key of the form
 * group/plural and then by a (namespace, name) pair. Each stored write takes the next value of the
 * global counter rv_ as its resourceVersion, appends an event to a bounded deque and signals every
 * subscriber eventfd. Public methods lock mu_, copy the resource type out of the registry and hand
 * off to the *Locked helpers, which expect mu_ to be held already. Deletion runs DeleteLocked,
 * then RemoveLocked, which goes on to dependents, namespace contents and the definition registry.
 * Watchers call Subscribe, wait on the fd, call DrainSubscription and then call TakeEvents with
 * their last seen version.
 */
#include "fake-kube-apiserver/store.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

#include "fake-kube-apiserver/kinds.h"
#include "fake-kube-apiserver/patch.h"

namespace fakekube {

namespace {

// Upper bound on events_. Once more writes than this have happened, older watch positions get a
// 410 from TakeEvents. For example, after 5001 writes the oldest kept event has rv 2, so a watch
// at position 0 fails because 0 + 1 < 2.
constexpr size_t kEventsKept = 5000;

// Turns a registry type into the (group, plural) pair that error messages name.
ResourceRef Ref(const ResourceType& t) { return {t.group, t.plural}; }

// Replaces a missing or non-object metadata with {} so callers can write into it, and returns a
// reference into obj.
json& Meta(json& obj) {
  if (!obj["metadata"].is_object()) obj["metadata"] = json::object();
  return obj["metadata"];
}

// Returns "" when obj is not an object, when metadata is missing or not an object, when the key is
// absent, or when its value is not a string. Callers therefore treat absent and empty the same
// way.
std::string MetaString(const json& obj, const char* key) {
  if (!obj.is_object() || !obj.contains("metadata") || !obj["metadata"].is_object()) return "";
  const json& v = obj["metadata"].value(key, json());
  return v.is_string() ? v.get<std::string>() : "";
}

// True only for a non-empty finalizers array. A finalizers value that is not an array counts as
// none.
bool HasFinalizers(const json& obj) {
  const json& m = obj["metadata"];
  return m.contains("finalizers") && m["finalizers"].is_array() && !m["finalizers"].empty();
}

// The object without the fields a write does not count as a change of content.
json ContentOf(json obj, bool drop_status) {
  // Labels, annotations and the rest of metadata are dropped too, so a change that touches only
  // metadata never bumps generation.
  obj.erase("metadata");
  // Status is dropped only for types with a status subresource. For those types status changes
  // arrive through /status and must not count as a change of spec.
  if (drop_status) obj.erase("status");
  return obj;
}

// Used to detect a write that changes nothing: both sides are compared with resourceVersion taken
// out.
json WithoutVersion(json obj) {
  if (obj.contains("metadata")) obj["metadata"].erase("resourceVersion");
  return obj;
}

// Writes two lowercase hex digits per byte, high nibble first. For example, the three bytes 'a',
// NUL, 'b' become "610062". List uses this to build continue tokens.
std::string Hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Inverse of Hex. Returns nullopt for an odd length or for any character outside 0-9 and a-f,
// which includes uppercase hex digits.
std::optional<std::string> Unhex(const std::string& s) {
  if (s.size() % 2) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < s.size(); i += 2) {
    // Maps one hex digit to 0..15, or to -1 when the character is not a lowercase hex digit.
    auto v = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
    int hi = v(s[i]), lo = v(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

// The kind and apiVersion a body may carry: none, or exactly those of the endpoint.
std::optional<ApiError> CheckTypeMeta(const ResourceType& rt, const std::string& version, const json& obj) {
  // A missing or empty apiVersion is accepted. Any other value must equal the apiVersion string
  // this endpoint would itself produce.
  std::string body_version = obj.value("apiVersion", "");
  if (!body_version.empty() && body_version != rt.ApiVersion(version))
    return BadRequest("the API version in the data (" + body_version + ") does not match the expected API version (" +
                      rt.ApiVersion(version) + ")");
  // The same rule for kind: empty passes, anything else must be the type's own kind.
  std::string body_kind = obj.value("kind", "");
  if (!body_kind.empty() && body_kind != rt.kind)
    return BadRequest("the object provided is unrecognized (must be of type " + rt.kind + ")");
  return std::nullopt;
}

}  // namespace

// Changes only the type fields of the copy. The body is never converted between versions, so one
// stored object is served unchanged under every version the type has.
json ForVersion(const ResourceType& t, const std::string& version, json obj) {
  obj["apiVersion"] = t.ApiVersion(version);
  obj["kind"] = t.kind;
  return obj;
}

// Maps each field-selector key to the object's value as a string: strings are kept as they are,
// null or missing becomes "", and other JSON is dumped (status.successful 3 becomes "3"). List
// calls this once with an empty object to learn which keys are valid, and again for each object to
// match it.
std::map<std::string, std::string> SelectableFields(const ResourceType& t, const json& obj) {
  std::map<std::string, std::string> f = {{"metadata.name", MetaString(obj, "name")},
                                          {"metadata.namespace", MetaString(obj, "namespace")}};
  auto str = [&](const char* section, const char* key) {
    const json& s = obj.value(section, json::object());
    const json& v = s.is_object() ? s.value(key, json()) : json();
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return std::string();
    return v.dump();
  };
  // The builtin checks mean a custom type that happens to be named pods or jobs gets only the two
  // metadata fields.
  if (t.builtin && t.plural == "pods") {
    for (const char* k : {"nodeName", "restartPolicy", "schedulerName", "serviceAccountName"})
      f[std::string("spec.") + k] = str("spec", k);
    for (const char* k : {"phase", "podIP", "nominatedNodeName"}) f[std::string("status.") + k] = str("status", k);
  } else if (t.builtin && t.plural == "secrets") {
    f["type"] = obj.value("type", "");
  } else if (t.builtin && t.plural == "namespaces") {
    f["status.phase"] = str("status", "phase");
  } else if (t.builtin && t.plural == "jobs") {
    f["status.successful"] = str("status", "successful");
  }
  return f;
}

// Seeds four namespaces through CreateLocked without taking mu_, since nothing else can reach the
// store during construction. .value() throws if any of them fails. Each seeded namespace takes a
// resourceVersion and records an ADDED event, like any other create.
Store::Store() {
  const ResourceType* ns = registry_.Find("", "v1", "namespaces");
  for (const char* name : {"default", "kube-system", "kube-public", "kube-node-lease"}) {
    json obj = {{"metadata", {{"name", name}}}};
    CreateLocked(*ns, Target{"", "v1", "namespaces", "", ""}, obj, false).value();
  }
}

// Returns a copy, so the caller can keep using it after mu_ is released, even if a definition
// write later changes the registry.
std::optional<ResourceType> Store::FindType(const std::string& group, const std::string& version,
                                            const std::string& plural) const {
  std::lock_guard lock(mu_);
  const ResourceType* t = registry_.Find(group, version, plural);
  if (!t) return std::nullopt;
  return *t;
}

// Splits at the first slash: "batch/v1" gives group "batch" and version "v1", while "v1" with no
// slash gives the core group "" and version "v1". A kind that exists but does not serve that
// version yields nullopt.
std::optional<ResourceType> Store::FindKindType(const std::string& api_version, const std::string& kind) const {
  std::lock_guard lock(mu_);
  auto slash = api_version.find('/');
  std::string group = slash == std::string::npos ? "" : api_version.substr(0, slash);
  std::string version = slash == std::string::npos ? api_version : api_version.substr(slash + 1);
  const ResourceType* t = registry_.FindKind(group, kind);
  if (!t || !t->Serves(version)) return std::nullopt;
  return *t;
}

// which chooses the document: "api" gives the core versions, "apis" the group list, "group" one
// group, and any other value the resource list of group/version. *found becomes false only when
// that group or group/version is unknown.
json Store::Discovery(const std::string& which, const std::string& group, const std::string& version,
                      const std::string& server_address, bool* found) const {
  std::lock_guard lock(mu_);
  *found = true;
  if (which == "api") return registry_.CoreVersions(server_address);
  if (which == "apis") return registry_.Groups();
  std::optional<json> doc = which == "group" ? registry_.Group(group) : registry_.Resources(group, version);
  *found = doc.has_value();
  return doc.value_or(json());
}

// Copies the type out of the registry. A definition write made during the operation can replace or
// remove the registry entry, and the copy is unaffected. An unknown type gives a 404 PathNotFound.
std::optional<ApiError> Store::ResolveLocked(const Target& t, ResourceType& type) const {
  const ResourceType* rt = registry_.Find(t.group, t.version, t.plural);
  if (!rt) return PathNotFound();
  type = *rt;
  return std::nullopt;
}

// Pre-increments, so the returned string equals the new rv_. RecordLocked reads rv_ directly, so
// it must come after this call for the event's rv to match the object's resourceVersion.
std::string Store::NextVersionLocked() { return std::to_string(++rv_); }

// Every call site bumps rv_ just before recording, so events_ stays in non-decreasing rv order,
// which TakeEvents relies on. previous carries the object as it was before the write.
void Store::RecordLocked(const std::string& type_key, const std::string& type, const json& obj, json previous) {
  events_.push_back({rv_, type_key, type, obj, std::move(previous)});
  while (events_.size() > kEventsKept) events_.pop_front();
  // Each subscriber's eventfd counter grows by one, which wakes any poller waiting on it.
  for (int fd : subscribers_) Notify(fd);
}

// Built-in types have no printer columns here. For a custom type the stored definition is looked
// up under the cluster-scoped name "<plural>.<group>". The result is that version's
// additionalPrinterColumns, or null when the version is not listed.
json Store::PrinterColumns(const ResourceType& t, const std::string& version) const {
  if (t.builtin) return nullptr;
  std::lock_guard lock(mu_);
  auto defs = objects_.find("apiextensions.k8s.io/customresourcedefinitions");
  if (defs == objects_.end()) return nullptr;
  auto it = defs->second.find({"", t.plural + "." + t.group});
  if (it == defs->second.end()) return nullptr;
  for (const json& v : it->second["spec"].value("versions", json::array()))
    if (v.value("name", "") == version) return v.value("additionalPrinterColumns", json());
  return nullptr;
}

ApiResult<json> Store::Get(const Target& t) const {
  std::lock_guard lock(mu_);
  ResourceType rt;
  if (auto e = ResolveLocked(t, rt)) return std::unexpected(*e);
  auto bucket = objects_.find(TypeKey(rt));
  if (bucket != objects_.end()) {
    // Cluster-scoped types are always stored under namespace "", so any namespace in the target is
    // ignored.
    auto it = bucket->second.find({rt.namespaced ? t.ns : "", t.name});
    if (it != bucket->second.end()) return ForVersion(rt, t.version, it->second);
  }
  return std::unexpected(NotFound(Ref(rt), t.name));
}

ApiResult<json> Store::List(const Target& t, const ListOptions& opts) const {
  std::lock_guard lock(mu_);
  ResourceType rt;
  if (auto e = ResolveLocked(t, rt)) return std::unexpected(*e);
  auto labels = LabelSelector::Parse(opts.label_selector);
  if (!labels) return std::unexpected(BadRequest(labels.error().message()));
  auto fields = FieldSelector::Parse(opts.field_selector);
  if (!fields) return std::unexpected(BadRequest(fields.error().message()));
  // Passing an empty object returns every valid key with "" as its value, which is how unknown
  // selector fields get caught before any object is scanned.
  std::map<std::string, std::string> known = SelectableFields(rt, json::object());
  for (const std::string& f : fields->Fields()) {
    if (known.count(f)) continue;
    // Custom types accept only the metadata fields and word the error differently from built-in
    // types.
    if (!rt.builtin)
      return std::unexpected(BadRequest("\"" + f + "\" is not a known field selector: only \"metadata.name\", \"metadata.namespace\""));
    return std::unexpected(BadRequest("field label not supported: " + f));
  }
  // The continue token is the hex of namespace, NUL, name of the last item returned. The next page
  // starts strictly after that key. For example, with limit 2 over (a,x), (a,y), (b,z), page one
  // ends with Hex("a\0y") and remainingItemCount 1.
  std::pair<std::string, std::string> start;
  bool after_start = false;
  if (!opts.continue_token.empty()) {
    auto raw = Unhex(opts.continue_token);
    auto nul = raw ? raw->find('\0') : std::string::npos;
    // Covers both a token that fails to decode and one that decodes but has no NUL separator.
    if (nul == std::string::npos) return std::unexpected(BadRequest("continue key is not valid: incorrect encoded start resourceVersion (version meta.k8s.io/v1)"));
    start = {raw->substr(0, nul), raw->substr(nul + 1)};
    after_start = true;
  }
  json items = json::array();
  std::string next;
  long long remaining = 0;
  auto bucket = objects_.find(TypeKey(rt));
  if (bucket != objects_.end()) {
    for (const auto& [key, obj] : bucket->second) {
      // Compares the pair lexicographically, namespace first and then name, so paging assumes the
      // bucket iterates in that same order.
      if (after_start && key <= start) continue;
      // An empty namespace in the target lists across all namespaces.
      if (rt.namespaced && !t.ns.empty() && key.first != t.ns) continue;
      if (!labels->Matches(obj["metadata"].value("labels", json()))) continue;
      if (!fields->Matches(SelectableFields(rt, obj))) continue;
      // Once the page is full the scan continues only to count matches for remainingItemCount.
      if (opts.limit > 0 && static_cast<long long>(items.size()) >= opts.limit) {
        ++remaining;
        continue;
      }
      json item = ForVersion(rt, t.version, obj);
      // Lists of built-in kinds carry no kind and apiVersion on their items.
      if (rt.builtin) {
        item.erase("kind");
        item.erase("apiVersion");
      }
      items.push_back(std::move(item));
      // The token is taken exactly when the page fills. It is emitted at 298 only if at least one
      // more match follows, so a page that ends on the last match gets no continue.
      if (opts.limit > 0 && static_cast<long long>(items.size()) == opts.limit)
        next = Hex(key.first + std::string(1, '\0') + key.second);
    }
  }
  // The list carries the store-wide version, not the newest version among its items.
  json meta = {{"resourceVersion", std::to_string(rv_)}};
  if (remaining > 0) {
    meta["continue"] = next;
    meta["remainingItemCount"] = remaining;
  }
  return json{{"kind", rt.list_kind}, {"apiVersion", rt.ApiVersion(t.version)}, {"metadata", meta}, {"items", items}};
}

ApiResult<json> Store::Create(const Target& t, json obj, bool dry_run) {
  std::lock_guard lock(mu_);
  ResourceType rt;
  if (auto e = ResolveLocked(t, rt)) return std::unexpected(*e);
  return CreateLocked(rt, t, std::move(obj), dry_run);
}

// Checks run in this order: body shape, type fields, name, resourceVersion, namespace,
// server-owned fields, metadata validation and type-specific preparation. The duplicate check
// comes late, so an invalid body reports its own error even when the name is already taken.
ApiResult<json> Store::CreateLocked(const ResourceType& rt, const Target& t, json obj, bool dry_run) {
  if (!obj.is_object()) return std::unexpected(BadRequest("the body of the request must be a JSON object"));
  if (auto e = CheckTypeMeta(rt, t.version, obj)) return std::unexpected(*e);
  json& meta = Meta(obj);
  std::string name = MetaString(obj, "name");
  if (name.empty()) {
    std::string prefix = MetaString(obj, "generateName");
    if (prefix.empty())
      return std::unexpected(Invalid(Ref(rt), rt.kind, "", "metadata.name", "FieldValueRequired",
                                     "Required value: name or generateName is required"));
    // For example, generateName "web-" becomes "web-" + RandomSuffix(). A clash with an existing
    // name gives AlreadyExists and is never retried.
    name = prefix + RandomSuffix();
    meta["name"] = name;
  }
  // Clients may not choose a version on create. The store assigns it at 366.
  if (!MetaString(obj, "resourceVersion").empty())
    return std::unexpected(BadRequest("resourceVersion should not be set on objects to be created"));
  if (rt.namespaced) {
    std::string body_ns = MetaString(obj, "namespace");
    if (!body_ns.empty() && body_ns != t.ns)
      return std::unexpected(BadRequest("the namespace of the provided object does not match the namespace sent on the request"));
    // The mismatch check comes first, so a body namespace with no request namespace is reported as
    // a mismatch.
    if (t.ns.empty()) return std::unexpected(BadRequest("a namespace must be given for a namespaced resource"));
    meta["namespace"] = t.ns;
    // operator[] creates an empty namespaces bucket if none exists, and the lookup then yields
    // NotFound.
    auto& namespaces = objects_["/namespaces"];
    auto nsit = namespaces.find({"", t.ns});
    if (nsit == namespaces.end()) return std::unexpected(NotFound({"", "namespaces"}, t.ns));
    // A namespace marked for deletion accepts no new objects.
    if (nsit->second["metadata"].contains("deletionTimestamp"))
      return std::unexpected(Forbidden(Ref(rt), name, "unable to create new content in namespace " + t.ns +
                                                          " because it is being terminated"));
  } else {
    meta.erase("namespace");
  }
  // Whatever the client sent in these server-owned fields is discarded before fresh values are
  // set.
  for (const char* k : {"uid", "creationTimestamp", "deletionTimestamp", "deletionGracePeriodSeconds", "generation",
                        "managedFields", "selfLink"})
    meta.erase(k);
  meta["uid"] = NewUid();
  meta["creationTimestamp"] = NowRfc3339();
  // Types that keep a generation start at 1. UpdateLocked raises it on content changes.
  if (rt.keeps_generation) meta["generation"] = 1;
  obj["apiVersion"] = rt.ApiVersion(t.version);
  obj["kind"] = rt.kind;
  if (auto e = ValidateMetadata(rt, obj)) return std::unexpected(*e);
  if (auto e = PrepareCreate(rt, obj)) return std::unexpected(*e);
  std::optional<ResourceType> declared;
  // A definition is parsed before it is stored. A parse error message of the form "field: detail"
  // is split at the first ": " into the 422's field and its detail.
  if (rt.builtin && rt.plural == "customresourcedefinitions") {
    auto d = Registry::FromDefinition(obj);
    if (!d) {
      const std::string& m = d.error().message();
      auto colon = m.find(": ");
      return std::unexpected(Invalid(Ref(rt), rt.kind, name, m.substr(0, colon), "FieldValueInvalid", m.substr(colon + 2)));
    }
    declared = *d;
  }
  Objects& bucket = objects_[TypeKey(rt)];
  std::pair<std::string, std::string> key{rt.namespaced ? t.ns : "", name};
  if (bucket.count(key)) return std::unexpected(AlreadyExists(Ref(rt), name));
  // A dry run returns after every check but before a version is taken, so the reply has no
  // resourceVersion and nothing is recorded.
  if (dry_run) return ForVersion(rt, t.version, obj);
  meta["resourceVersion"] = NextVersionLocked();
  bucket[key] = obj;
  // Must follow the store at 367, because DefinitionChangedLocked looks the definition up in
  // objects_ and writes its status there.
  if (declared) DefinitionChangedLocked(obj, false);
  // Recorded after the status write, so the ADDED event and the reply at 370 both carry the
  // definition's status.
  RecordLocked(TypeKey(rt), "ADDED", bucket[key]);
  return ForVersion(rt, t.version, bucket[key]);
}

ApiResult<json> Store::Update(const Target& t, json obj, bool status, bool dry_run) {
  std::lock_guard lock(mu_);
  ResourceType rt;
  if (auto e = ResolveLocked(t, rt)) return std::unexpected(*e);
  return UpdateLocked(rt, t, std::move(obj), status, false, dry_run);
}

// Shared by Update (from_patch false) and Patch (from_patch true). old refers into the bucket and
// stays valid until it->second is replaced at 457, which is why previous copies it first.
ApiResult<json> Store::UpdateLocked(const ResourceType& rt, const Target& t, json obj, bool status, bool from_patch,
                                    bool dry_run) {
  Objects& bucket = objects_[TypeKey(rt)];
  std::pair<std::string, std::string> key{rt.namespaced ? t.ns : "", t.name};
  auto it = bucket.find(key);
  if (it == bucket.end()) return std::unexpected(NotFound(Ref(rt), t.name));
  const json& old = it->second;
  if (!obj.is_object()) return std::unexpected(BadRequest("the body of the request must be a JSON object"));
  if (auto e = CheckTypeMeta(rt, t.version, obj)) return std::unexpected(*e);
  Meta(obj);
  std::string body_name = MetaString(obj, "name");
  if (!body_name.empty() && body_name != t.name)
    return std::unexpected(BadRequest("the name of the object (" + body_name + ") does not match the name on the URL (" +
                                      t.name + ")"));
  std::string body_ns = MetaString(obj, "namespace");
  if (rt.namespaced && !body_ns.empty() && body_ns != t.ns)
    return std::unexpected(BadRequest("the namespace of the provided object does not match the namespace sent on the request"));
  std::string want_rv = MetaString(obj, "resourceVersion");
  // A plain update must name the resourceVersion it read, unless the type allows unconditional
  // updates. A patch starts from the current object, so it carries the current version unless the
  // patch changes it.
  if (want_rv.empty() && !rt.unconditional_update && !from_patch)
    return std::unexpected(Invalid(Ref(rt), rt.kind, t.name, "metadata.resourceVersion", "FieldValueInvalid",
                                   "Invalid value: 0x0: must be specified for an update"));
  // A different version than the stored one means the client read a stale object: 409.
  if (!want_rv.empty() && want_rv != MetaString(old, "resourceVersion"))
    return std::unexpected(Conflict(Ref(rt), t.name));
  std::string want_uid = MetaString(obj, "uid");
  if (!want_uid.empty() && want_uid != MetaString(old, "uid"))
    return std::unexpected(ConflictMessage(Ref(rt), t.name, "Precondition failed: UID in precondition: " + want_uid +
                                                                ", UID in object meta: " + MetaString(old, "uid")));
  json next;
  // On /status only status is taken from the body. Metadata and spec come from old, so labels sent
  // to /status are ignored, and a body without status removes it.
  if (status) {
    // The status subresource writes status and nothing else.
    next = old;
    if (obj.contains("status")) next["status"] = obj["status"];
    else next.erase("status");
  } else {
    next = std::move(obj);
    json& meta = Meta(next);
    // Server-owned fields are restored from old, and a field old lacks is removed, so a client can
    // neither set nor clear them.
    for (const char* k : {"uid", "creationTimestamp", "deletionTimestamp", "deletionGracePeriodSeconds", "generation"}) {
      if (old["metadata"].contains(k)) meta[k] = old["metadata"][k];
      else meta.erase(k);
    }
    // Name and namespace always follow the URL. Mismatches were already rejected above.
    meta["name"] = t.name;
    if (rt.namespaced) meta["namespace"] = t.ns;
    // When the type has a status subresource, a main-endpoint write cannot change status: old's
    // status is kept, or removed if old had none.
    if (rt.status_subresource) {
      if (old.contains("status")) next["status"] = old["status"];
      else next.erase("status");
    }
    // apiVersion stays as stored, whichever version the request used.
    next["apiVersion"] = old["apiVersion"];
    next["kind"] = rt.kind;
    if (auto e = ValidateMetadata(rt, next)) return std::unexpected(*e);
    if (auto e = PrepareUpdate(rt, next, old)) return std::unexpected(*e);
    if (rt.builtin && rt.plural == "customresourcedefinitions") {
      auto d = Registry::FromDefinition(next);
      if (!d) {
        const std::string& m = d.error().message();
        auto colon = m.find(": ");
        return std::unexpected(Invalid(Ref(rt), rt.kind, t.name, m.substr(0, colon), "FieldValueInvalid", m.substr(colon + 2)));
      }
      // Group and scope may not change. A change of scope is also reported against spec.group.
      if (d->group != old["spec"].value("group", "") || d->namespaced != (old["spec"].value("scope", "") == "Namespaced"))
        return std::unexpected(Invalid(Ref(rt), rt.kind, t.name, "spec.group", "FieldValueInvalid",
                                       "Invalid value: \"" + d->group + "\": field is immutable"));
    }
    // While an object is being deleted, finalizers may be removed but never added.
    if (old["metadata"].contains("deletionTimestamp")) {
      json before = old["metadata"].value("finalizers", json::array());
      for (const json& f : next["metadata"].value("finalizers", json::array()))
        if (std::find(before.begin(), before.end(), f) == before.end())
          return std::unexpected(Invalid(Ref(rt), rt.kind, t.name, "metadata.finalizers", "FieldValueForbidden",
                                         "Forbidden: no new finalizers can be added if the object is being deleted, "
                                         "found new finalizers []string{" + f.dump() + "}"));
    }
    // For example, generation 3 with spec.replicas changing from 2 to 3 gives 4, while a change to
    // labels alone leaves it at 3.
    if (rt.keeps_generation && ContentOf(old, rt.status_subresource) != ContentOf(next, rt.status_subresource))
      next["metadata"]["generation"] = old["metadata"].value("generation", 0) + 1;
  }
  // A write that changes nothing keeps the resourceVersion, as the real storage does.
  if (WithoutVersion(next) == WithoutVersion(old)) return ForVersion(rt, t.version, old);
  // Reached only when something changed. The reply shows the result without a new version.
  if (dry_run) return ForVersion(rt, t.version, next);
  json previous = old;
  next["metadata"]["resourceVersion"] = NextVersionLocked();
  it->second = next;
  // Refreshes the definition's status and registry entry after the store, as in CreateLocked.
  if (rt.builtin && rt.plural == "customresourcedefinitions") DefinitionChangedLocked(it->second, false);
  RecordLocked(TypeKey(rt), "MODIFIED", it->second, previous);
  json out = ForVersion(rt, t.version, it->second);
  // Removing the last finalizer of a marked object deletes it now. The reply is the last stored
  // state, and watchers see MODIFIED followed by DELETED.
  if (next["metadata"].contains("deletionTimestamp") && !HasFinalizers(next))
    RemoveLocked(rt, key.first, key.second, "Background");
  return out;
}

ApiResult<json> Store::Patch(const Target& t, PatchType type, const json& patch, bool status, bool dry_run) {
  std::lock_guard lock(mu_);
  ResourceType rt;
  if (auto e = ResolveLocked(t, rt)) return std::unexpected(*e);
  // Strategic merge is offered only for built-in types. Custom types get 415.
  if (type == PatchType::kStrategic && !rt.builtin)
    return std::unexpected(UnsupportedMediaType(
        "the body of the request was in an unknown format - accepted media types include: "
        "application/json-patch+json, application/merge-patch+json, application/apply-patch+yaml"));
  auto bucket = objects_.find(TypeKey(rt));
  std::pair<std::string, std::string> key{rt.namespaced ? t.ns : "", t.name};
  if (bucket == objects_.end() || !bucket->second.count(key)) return std::unexpected(NotFound(Ref(rt), t.name));
  // The patch applies to the object as served in the requested version, with apiVersion and kind
  // stamped, so those fields are visible to the patch and are checked again by CheckTypeMeta.
  json current = ForVersion(rt, t.version, bucket->second[key]);
  base::Result<json> patched = type == PatchType::kMerge      ? ApplyMergePatch(current, patch)
                               : type == PatchType::kStrategic ? ApplyStrategicMergePatch(current, patch)
                                                               : ApplyJsonPatch(current, patch);
  if (!patched) {
    // A failed JSON patch is a 422 Invalid. A failed merge or strategic patch is a 400.
    if (type == PatchType::kJson) return std::unexpected(ApiError{422, "Invalid", patched.error().message(), nullptr});
    return std::unexpected(BadRequest(patched.error().message()));
  }
  if (!patched->is_object()) return std::unexpected(BadRequest("the patched object is not a JSON object"));
  return UpdateLocked(rt, t, std::move(*patched), status, true, dry_run);
}

ApiResult<json> Store::Delete(const Target& t, const DeleteOptions& opts) {
  std::lock_guard lock(mu_);
  ResourceType rt;
  if (auto e = ResolveLocked(t, rt)) return std::unexpected(*e);
  return DeleteLocked(rt, t, opts);
}

// The checks, in order, are: options, existence, UID and resourceVersion preconditions, then
// protected namespaces. Only after these does dry run return the object unchanged.
ApiResult<json> Store::DeleteLocked(const ResourceType& rt, const Target& t, const DeleteOptions& opts) {
  const std::string& p = opts.propagation_policy;
  if (!p.empty() && p != "Orphan" && p != "Background" && p != "Foreground")
    return std::unexpected(Invalid({"meta.k8s.io", "deleteoptions"}, "DeleteOptions", "", "propagationPolicy",
                                   "FieldValueNotSupported",
                                   "Unsupported value: \"" + p + "\": supported values: \"Foreground\", \"Background\", \"Orphan\""));
  // Setting both policy forms is refused. Only orphanDependents maps true to Orphan and false to
  // Background.
  if (!p.empty() && opts.orphan_dependents)
    return std::unexpected(Invalid({"meta.k8s.io", "deleteoptions"}, "DeleteOptions", "", "propagationPolicy",
                                   "FieldValueInvalid", "Invalid value: \"" + p + "\": orphanDependents and deletionPropagation cannot be both set"));
  std::string policy = p;
  if (policy.empty() && opts.orphan_dependents) policy = *opts.orphan_dependents ? "Orphan" : "Background";
  // batch/v1 Jobs orphan their pods unless told otherwise; everything else cascades.
  if (policy.empty()) policy = rt.builtin && rt.plural == "jobs" ? "Orphan" : "Background";

  Objects& bucket = objects_[TypeKey(rt)];
  std::pair<std::string, std::string> key{rt.namespaced ? t.ns : "", t.name};
  auto it = bucket.find(key);
  if (it == bucket.end()) return std::unexpected(NotFound(Ref(rt), t.name));
  if (!opts.precondition_uid.empty() && opts.precondition_uid != MetaString(it->second, "uid"))
    return std::unexpected(ConflictMessage(Ref(rt), t.name, "Precondition failed: UID in precondition: " +
                                                                opts.precondition_uid + ", UID in object meta: " +
                                                                MetaString(it->second, "uid")));
  if (!opts.precondition_resource_version.empty() &&
      opts.precondition_resource_version != MetaString(it->second, "resourceVersion"))
    return std::unexpected(ConflictMessage(Ref(rt), t.name, "Precondition failed: ResourceVersion in precondition: " +
                                                                opts.precondition_resource_version +
                                                                ", ResourceVersion in object meta: " +
                                                                MetaString(it->second, "resourceVersion")));
  // kube-node-lease is not in this list and can be deleted.
  if (rt.builtin && rt.plural == "namespaces" &&
      (t.name == "default" || t.name == "kube-system" || t.name == "kube-public"))
    return std::unexpected(Forbidden(Ref(rt), t.name, "this namespace may not be deleted"));
  json& obj = it->second;
  if (opts.dry_run) return ForVersion(rt, t.version, obj);
  // With controllers running, an object that still has a grace period or finalizers is only marked
  // and kept. Controllers finish it later through Mutate or DeleteByKey.
  if (controllers_) {
    json previous = obj;
    json& meta = obj["metadata"];
    bool pod = rt.builtin && rt.plural == "pods";
    long long grace = 0;
    if (pod) {
      // A pod on a node ends gracefully unless it has finished; one never placed goes at once.
      std::string phase = obj.value("status", json::object()).value("phase", "");
      bool placed = !obj["spec"].value("nodeName", "").empty() && phase != "Succeeded" && phase != "Failed";
      // The grace period comes from the options, else from the pod spec, else 30 seconds. A
      // negative value becomes 1.
      grace = opts.grace_period_seconds.value_or(obj["spec"].value("terminationGracePeriodSeconds", 30LL));
      if (grace < 0) grace = 1;
      if (!placed) grace = 0;
      // A repeated delete can shorten an earlier grace period but never lengthen it. After a first
      // delete with 30, asking for 60 keeps 30 and asking for 5 gives 5.
      if (meta.contains("deletionGracePeriodSeconds") && meta["deletionGracePeriodSeconds"].get<long long>() < grace)
        grace = meta["deletionGracePeriodSeconds"].get<long long>();
    }
    // Foreground and Orphan are expressed as finalizers. Background adds none.
    std::string finalizer = policy == "Foreground" ? "foregroundDeletion" : policy == "Orphan" ? "orphan" : "";
    json& fins = meta["finalizers"];
    if (!fins.is_array()) fins = json::array();
    bool marked = meta.contains("deletionTimestamp");
    // The policy finalizer is added only on the first delete, never to an object that is already
    // marked.
    if (!finalizer.empty() && !marked && std::find(fins.begin(), fins.end(), finalizer) == fins.end())
      fins.push_back(finalizer);
    // Drops an empty array so that marking alone does not add an empty finalizers field, which
    // would count as a change at 557.
    if (fins.empty()) meta.erase("finalizers");
    if (grace > 0 || HasFinalizers(obj)) {
      auto stamp = Now() + std::chrono::seconds(grace);
      // The timestamp is set on the first mark and set again only when the grace period changes,
      // which by 541 means it got shorter.
      if (!marked || (meta.contains("deletionGracePeriodSeconds") && meta["deletionGracePeriodSeconds"] != grace)) {
        meta["deletionTimestamp"] = FormatRfc3339(stamp);
        meta["deletionGracePeriodSeconds"] = grace;
      }
      // A repeated delete that changes nothing takes no version and records no event.
      if (obj != previous) {
        meta["resourceVersion"] = NextVersionLocked();
        RecordLocked(TypeKey(rt), "MODIFIED", obj, previous);
      }
      if (grace > 0 || HasFinalizers(obj)) return ForVersion(rt, t.version, obj);
    }
  }
  // Without controllers, an object with finalizers is marked once, with a grace period taken from
  // the options or 0, and then kept.
  if (HasFinalizers(obj)) {
    // The object stays, marked for deletion, until its finalizers are gone.
    if (!obj["metadata"].contains("deletionTimestamp")) {
      json previous = obj;
      obj["metadata"]["deletionTimestamp"] = NowRfc3339();
      obj["metadata"]["deletionGracePeriodSeconds"] = opts.grace_period_seconds.value_or(0);
      obj["metadata"]["resourceVersion"] = NextVersionLocked();
      RecordLocked(TypeKey(rt), "MODIFIED", obj, previous);
      // Without controllers, dependents are handled as soon as the owner is marked, not when it
      // finally goes.
      if (!controllers_) HandleDependentsLocked(MetaString(obj, "uid"), key.first, policy);
    }
    return ForVersion(rt, t.version, bucket.at(key));
  }
  // Built before RemoveLocked, because RemoveLocked moves the object out and obj no longer refers
  // to it afterwards.
  json out = ForVersion(rt, t.version, obj);
  std::string uid = MetaString(obj, "uid");
  RemoveLocked(rt, key.first, key.second, policy);
  // Some types answer a delete with a Success Status instead of the object. details.kind is the
  // plural name.
  if (rt.delete_returns_status) {
    json details = {{"name", t.name}, {"kind", rt.plural}, {"uid", uid}};
    if (!rt.group.empty()) details["group"] = rt.group;
    return json{{"kind", "Status"}, {"apiVersion", "v1"}, {"metadata", json::object()}, {"status", "Success"}, {"details", details}};
  }
  return out;
}

// Does nothing if the object is already gone, which cascades can cause. The removed object takes a
// fresh version, so its DELETED event is ordered after every earlier write.
void Store::RemoveLocked(const ResourceType& rt, const std::string& ns, const std::string& name,
                         const std::string& policy) {
  Objects& bucket = objects_[TypeKey(rt)];
  auto it = bucket.find({ns, name});
  if (it == bucket.end()) return;
  json obj = std::move(it->second);
  bucket.erase(it);
  obj["metadata"]["resourceVersion"] = NextVersionLocked();
  RecordLocked(TypeKey(rt), "DELETED", obj);
  std::string uid = MetaString(obj, "uid");
  for (auto lit = logs_.begin(); lit != logs_.end();)
    lit = lit->first.rfind(uid + "/", 0) == 0 ? logs_.erase(lit) : std::next(lit);
  if (rt.builtin && rt.plural == "namespaces") DeleteNamespaceContentsLocked(name);
  if (rt.builtin && rt.plural == "customresourcedefinitions") DefinitionChangedLocked(obj, true);
  // With controllers running the garbage collector looks after the dependents.
  if (!controllers_) HandleDependentsLocked(uid, rt.namespaced ? ns : std::string(), policy);
}

// Collects dependents first and deletes them afterwards, because DeleteLocked can erase entries
// and even whole buckets, which would break iteration over objects_.
void Store::HandleDependentsLocked(const std::string& owner_uid, const std::string& owner_ns,
                                   const std::string& policy) {
  struct Dependent {
    std::string type_key, ns, name;
  };
  std::vector<Dependent> found;
  for (auto& [type_key, bucket] : objects_) {
    for (auto& [key, obj] : bucket) {
      // A namespaced owner is looked for only in its own namespace. A cluster-scoped owner (empty
      // ns) is looked for everywhere.
      if (!owner_ns.empty() && key.first != owner_ns) continue;
      const json& refs = obj["metadata"].value("ownerReferences", json::array());
      if (!refs.is_array()) continue;
      for (const json& r : refs)
        if (r.is_object() && r.value("uid", "") == owner_uid) found.push_back({type_key, key.first, key.second});
    }
  }
  for (const Dependent& d : found) {
    auto slash = d.type_key.find('/');
    // The type key is split at '/' into group and plural.
    const ResourceType* known = registry_.FindPlural(d.type_key.substr(0, slash), d.type_key.substr(slash + 1));
    // A type with no versions cannot form a Target, so its dependents are skipped.
    if (!known || known->versions.empty()) continue;
    ResourceType rt = *known;  // a copy: deleting a definition below changes the registry
    auto& bucket = objects_[d.type_key];
    auto it = bucket.find({d.ns, d.name});
    // An earlier cascade in this loop may already have removed this dependent.
    if (it == bucket.end()) continue;
    // Orphan removes only references to this owner and drops ownerReferences once it is empty.
    if (policy == "Orphan") {
      json previous = it->second;
      json& refs = it->second["metadata"]["ownerReferences"];
      refs.erase(std::remove_if(refs.begin(), refs.end(), [&](const json& r) { return r.value("uid", "") == owner_uid; }),
                 refs.end());
      if (refs.empty()) it->second["metadata"].erase("ownerReferences");
      it->second["metadata"]["resourceVersion"] = NextVersionLocked();
      RecordLocked(d.type_key, "MODIFIED", it->second, previous);
    } else {
      // Other policies delete the dependent in the background. DeleteLocked recursing back into
      // RemoveLocked carries the cascade down the ownership chain.
      DeleteOptions o;
      o.propagation_policy = "Background";
      Target t{rt.group, rt.versions.front(), rt.plural, d.ns, d.name};
      auto gone = DeleteLocked(rt, t, o);
      (void)gone;  // already gone or held by finalizers: either way nothing to report
    }
  }
}

// Unlike RemoveLocked, this erases objects directly, so their logs and their own dependents are
// not touched.
void Store::DeleteNamespaceContentsLocked(const std::string& ns) {
  // No namespace controller to wait for: the contents go at once, finalizers or not.
  for (auto& [type_key, bucket] : objects_) {
    for (auto it = bucket.begin(); it != bucket.end();) {
      // The ns.empty() guard stops cluster-scoped objects, which are stored under namespace "",
      // from being swept.
      if (it->first.first != ns || ns.empty()) {
        ++it;
        continue;
      }
      json obj = std::move(it->second);
      it = bucket.erase(it);
      obj["metadata"]["resourceVersion"] = NextVersionLocked();
      RecordLocked(type_key, "DELETED", obj);
    }
  }
}

// For a removed definition: unregister its type and drop all its objects, each with a DELETED
// event. Otherwise: recompute the stored definition's status and register or unregister the type.
void Store::DefinitionChangedLocked(const json& crd, bool removed) {
  std::string name = MetaString(crd, "name");
  if (removed) {
    auto d = Registry::FromDefinition(crd);
    registry_.Remove(name);
    if (d) {
      // The custom resources go with their definition.
      auto objs = objects_.find(TypeKey(*d));
      if (objs != objects_.end()) {
        for (auto& [key, obj] : objs->second) {
          obj["metadata"]["resourceVersion"] = NextVersionLocked();
          RecordLocked(TypeKey(*d), "DELETED", obj);
        }
        objects_.erase(objs);
      }
    }
    return;
  }
  auto d = Registry::FromDefinition(crd);
  Objects& definitions = objects_["apiextensions.k8s.io/customresourcedefinitions"];
  auto it = definitions.find({"", name});
  // The stored copy is required because the status is written into objects_ directly, without a
  // new version. The caller's following event carries it.
  if (!d || it == definitions.end()) return;
  json& stored = it->second;
  const json& names = crd["spec"]["names"];
  json accepted = names;
  accepted["singular"] = d->singular;
  accepted["listKind"] = d->list_kind;
  // Taken reports a clash of the definition's names with another registered type.
  bool taken = registry_.Taken(name, *d);
  std::string storage;
  // The last version marked storage wins. With none marked, storedVersions holds "".
  for (const json& v : crd["spec"]["versions"])
    if (v.value("storage", false)) storage = v.value("name", "");
  std::string now = NowRfc3339();
  auto cond = [&](const char* type, bool ok, const char* reason, const char* message) {
    return json{{"type", type}, {"status", ok ? "True" : "False"}, {"lastTransitionTime", now},
                {"reason", reason}, {"message", message}};
  };
  json status = {{"conditions",
                  {cond("NamesAccepted", !taken, taken ? "NameConflict" : "NoConflicts",
                        taken ? "the plural or kind is already in use" : "no conflicts found"),
                   cond("Established", !taken, taken ? "NotAccepted" : "InitialNamesAccepted",
                        taken ? "not all names are accepted" : "the initial names have been accepted")}},
                 {"acceptedNames", taken ? json{{"plural", ""}, {"kind", ""}} : accepted},
                 {"storedVersions", json::array({storage})}};
  // When the accepted names are unchanged, the old conditions are kept so their lastTransitionTime
  // does not move.
  if (stored.contains("status") && stored["status"].contains("conditions") &&
      stored["status"]["acceptedNames"] == status["acceptedNames"]) {
    status["conditions"] = stored["status"]["conditions"];  // unchanged: keep the transition times
  }
  if (stored.value("status", json()) != status) stored["status"] = status;
  // A conflicting definition is kept out of the registry, so requests for its resources get 404.
  if (taken) registry_.Remove(name);
  else registry_.Put(name, *d);
}

// List takes mu_ itself, so it runs before the lock here. An item deleted in between fails
// DeleteLocked and is left out of the reply. Errors for single items are not reported.
ApiResult<json> Store::DeleteCollection(const Target& t, const ListOptions& list, const DeleteOptions& opts) {
  auto listed = List(t, list);
  if (!listed) return listed;
  std::lock_guard lock(mu_);
  ResourceType rt;
  if (auto e = ResolveLocked(t, rt)) return std::unexpected(*e);
  json items = json::array();
  for (const json& item : (*listed)["items"]) {
    Target one = t;
    // Each item is deleted in its own namespace, which matters for lists across all namespaces.
    one.ns = MetaString(item, "namespace");
    one.name = MetaString(item, "name");
    auto r = DeleteLocked(rt, one, opts);
    // The reply lists each deleted or marked object. For types that answer with a Status, the
    // listed item stands in for it.
    if (r && (*r).value("kind", "") != "Status") items.push_back(*r);
    else if (r) items.push_back(ForVersion(rt, t.version, item));
  }
  (*listed)["items"] = items;
  return listed;
}

// An empty container name is allowed only when the pod has exactly one container. Logs are keyed
// by pod uid, so a pod recreated under the same name starts with no log.
ApiResult<std::string> Store::Log(const std::string& ns, const std::string& pod, const std::string& container,
                                  bool previous) const {
  std::lock_guard lock(mu_);
  auto bucket = objects_.find("/pods");
  json obj;
  if (bucket != objects_.end()) {
    auto it = bucket->second.find({ns, pod});
    if (it != bucket->second.end()) obj = it->second;
  }
  if (obj.is_null()) return std::unexpected(NotFound({"", "pods"}, pod));
  std::vector<std::string> names;
  for (const json& c : obj["spec"].value("containers", json::array())) names.push_back(c.value("name", ""));
  std::string which = container;
  if (which.empty()) {
    if (names.size() != 1) {
      std::string all;
      for (const std::string& n : names) all += (all.empty() ? "" : " ") + n;
      return std::unexpected(BadRequest("a container name must be specified for pod " + pod + ", choose one of: [" + all + "]"));
    }
    which = names[0];
  } else if (std::find(names.begin(), names.end(), which) == names.end()) {
    return std::unexpected(BadRequest("container " + which + " is not valid for pod " + pod));
  }
  std::string key = MetaString(obj, "uid") + "/" + which;
  if (previous) {
    auto it = logs_.find(key + "/previous");
    if (it == logs_.end())
      return std::unexpected(BadRequest("previous terminated container \"" + which + "\" in pod \"" + pod + "\" not found"));
    return it->second;
  }
  auto it = logs_.find(key);
  // With no log stored, a container whose state is waiting gives a 400 with its reason, and any
  // other container gives an empty log.
  if (it == logs_.end()) {
    // A container that has not run yet has no log: say why, as the real server does.
    for (const json& cs : obj.value("status", json::object()).value("containerStatuses", json::array())) {
      if (cs.value("name", "") != which || !cs.value("state", json::object()).contains("waiting")) continue;
      std::string reason = cs["state"]["waiting"].value("reason", "ContainerCreating");
      return std::unexpected(BadRequest("container \"" + which + "\" in pod \"" + pod + "\" is waiting to start: " + reason));
    }
    return std::string();
  }
  return it->second;
}

// Replaces the whole log. An empty container name resolves only for a pod with a single container.
ApiResult<bool> Store::SetLog(const std::string& ns, const std::string& pod, const std::string& container,
                              std::string text) {
  std::lock_guard lock(mu_);
  auto bucket = objects_.find("/pods");
  if (bucket == objects_.end() || !bucket->second.count({ns, pod})) return std::unexpected(NotFound({"", "pods"}, pod));
  const json& obj = bucket->second.at({ns, pod});
  std::string which = container;
  const json& containers = obj["spec"].value("containers", json::array());
  if (which.empty() && containers.size() == 1) which = containers[0].value("name", "");
  bool known = false;
  for (const json& c : containers) known = known || c.value("name", "") == which;
  if (!known) return std::unexpected(BadRequest("container " + which + " is not valid for pod " + pod));
  logs_[MetaString(obj, "uid") + "/" + which] = std::move(text);
  return true;
}

// Switches DeleteLocked to graceful marking and leaves dependents to the garbage collector instead
// of HandleDependentsLocked.
void Store::EnableControllers() {
  std::lock_guard lock(mu_);
  controllers_ = true;
}

bool Store::ControllersEnabled() const {
  std::lock_guard lock(mu_);
  return controllers_;
}

// Returns copies as (type key, object) pairs. An empty type_key returns every type.
std::vector<std::pair<std::string, json>> Store::Snapshot(const std::string& type_key) const {
  std::lock_guard lock(mu_);
  std::vector<std::pair<std::string, json>> out;
  for (const auto& [key, bucket] : objects_) {
    if (!type_key.empty() && key != type_key) continue;
    for (const auto& [name, obj] : bucket) out.emplace_back(key, obj);
  }
  return out;
}

// Returns false only when the object is missing, or when uid is given and no longer matches, for
// example because the object was recreated under the same name. A change that returns false or
// alters nothing is not stored.
bool Store::Mutate(const std::string& type_key, const std::string& ns, const std::string& name, const std::string& uid,
                   const std::function<bool(json&)>& change) {
  std::lock_guard lock(mu_);
  auto bucket = objects_.find(type_key);
  if (bucket == objects_.end()) return false;
  auto it = bucket->second.find({ns, name});
  if (it == bucket->second.end() || (!uid.empty() && MetaString(it->second, "uid") != uid)) return false;
  json previous = it->second;
  if (!change(it->second) || it->second == previous) return true;
  it->second["metadata"]["resourceVersion"] = NextVersionLocked();
  RecordLocked(type_key, "MODIFIED", it->second, previous);
  // A marked object whose last finalizer was just removed goes away, except a pod that is still
  // ending gracefully.
  if (it->second["metadata"].contains("deletionTimestamp") && !HasFinalizers(it->second)) {
    auto slash = type_key.find('/');
    const ResourceType* rt = registry_.FindPlural(type_key.substr(0, slash), type_key.substr(slash + 1));
    if (rt) {
      ResourceType copy = *rt;
      std::string phase = it->second.value("status", json::object()).value("phase", "");
      bool graceful = copy.builtin && copy.plural == "pods" &&
                      it->second["metadata"].value("deletionGracePeriodSeconds", 0LL) > 0 && phase != "Succeeded" &&
                      phase != "Failed";
      // A pod ending gracefully stays until its kubelet has stopped it (and deletes it
      // with a grace period of 0).
      if (!graceful) RemoveLocked(copy, ns, name, "Background");
    }
  }
  return true;
}

// Deletes through the type's first served version, for callers that know only the type key.
ApiResult<json> Store::DeleteByKey(const std::string& type_key, const std::string& ns, const std::string& name,
                                   const DeleteOptions& opts) {
  std::lock_guard lock(mu_);
  auto slash = type_key.find('/');
  const ResourceType* rt = registry_.FindPlural(type_key.substr(0, slash), type_key.substr(slash + 1));
  if (!rt || rt->versions.empty()) return std::unexpected(PathNotFound());
  ResourceType copy = *rt;
  return DeleteLocked(copy, Target{copy.group, copy.versions.front(), copy.plural, ns, name}, opts);
}

void Store::AppendLog(const std::string& pod_uid, const std::string& container, const std::string& text) {
  std::lock_guard lock(mu_);
  std::string& log = logs_[pod_uid + "/" + container];
  log += text;
  // A chatty container must not fill the server's memory: keep the newest 4 MiB.
  if (log.size() > (4u << 20)) log.erase(0, log.size() - (4u << 20));
}

// The current log becomes previous, replacing any older one. A container with no log yet gives an
// empty previous log, so Log with previous returns "" instead of a 400.
void Store::RotateLog(const std::string& pod_uid, const std::string& container) {
  std::lock_guard lock(mu_);
  std::string key = pod_uid + "/" + container;
  logs_[key + "/previous"] = std::move(logs_[key]);
  logs_[key].clear();
}

ApiResult<json> Store::SetCreationTimestamp(const Target& t, const std::string& stamp) {
  // The stamp is validated before any write happens.
  if (!ParseRfc3339(stamp)) return std::unexpected(BadRequest("not an RFC 3339 time: " + stamp));
  return Rewrite(t, [&](json& obj) { obj["metadata"]["creationTimestamp"] = stamp; });
}

// Always takes a new version and records MODIFIED even with unchanged content. Mutate skips writes
// that change nothing, and Rewrite does not.
ApiResult<json> Store::Touch(const Target& t) {
  return Rewrite(t, [](json&) {});
}

ApiResult<json> Store::Rewrite(const Target& t, const std::function<void(json&)>& change) {
  std::lock_guard lock(mu_);
  ResourceType rt;
  if (auto e = ResolveLocked(t, rt)) return std::unexpected(*e);
  auto& bucket = objects_[TypeKey(rt)];
  auto it = bucket.find({rt.namespaced ? t.ns : "", t.name});
  if (it == bucket.end()) return std::unexpected(NotFound(Ref(rt), t.name));
  json previous = it->second;
  change(it->second);
  it->second["metadata"]["resourceVersion"] = NextVersionLocked();
  RecordLocked(TypeKey(rt), "MODIFIED", it->second, previous);
  return ForVersion(rt, t.version, it->second);
}

// position is the last version the caller has seen. If the oldest kept event is newer than
// position + 1, some events were dropped and the result is 410. For example, with the front at rv
// 101, position 99 fails with "(100)" while 100 passes.
ApiResult<std::vector<Event>> Store::TakeEvents(const std::string& type_key, uint64_t* position) {
  std::lock_guard lock(mu_);
  if (!events_.empty() && *position + 1 < events_.front().rv)
    return std::unexpected(Expired("too old resource version: " + std::to_string(*position) + " (" +
                                   std::to_string(events_.front().rv - 1) + ")"));
  std::vector<Event> out;
  // upper_bound finds the first event with rv greater than position, which relies on events_ being
  // in rv order.
  for (auto it = std::upper_bound(events_.begin(), events_.end(), *position,
                                  [](uint64_t p, const Event& e) { return p < e.rv; });
       it != events_.end(); ++it)
    if (it->type_key == type_key) out.push_back(*it);
  *position = std::max(*position, rv_);
  return out;
}

// The eventfd is created outside the lock. Returns -1 when the eventfd cannot be made. After
// shutdown the new fd is signalled at once, so its waiter wakes and sees ShuttingDown.
int Store::Subscribe() {
  int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return -1;
  std::lock_guard lock(mu_);
  subscribers_.insert(fd);
  if (shutdown_) Notify(fd);
  return fd;
}

// The fd leaves subscribers_ before it is closed, so RecordLocked never writes to a closed fd
// number, which the system could already have reused.
void Store::Unsubscribe(int fd) {
  if (fd < 0) return;
  {
    std::lock_guard lock(mu_);
    subscribers_.erase(fd);
  }
  ::close(fd);
}

// One read resets the eventfd counter to zero, however many writes came before. On the
// non-blocking fd a read with nothing pending just fails, and the result is ignored.
void Store::DrainSubscription(int fd) {
  uint64_t n;
  [[maybe_unused]] auto r = ::read(fd, &n, sizeof n);
}

// Adds one to the counter and wakes pollers. The result of the write is ignored.
void Store::Notify(int fd) {
  uint64_t one = 1;
  [[maybe_unused]] auto r = ::write(fd, &one, sizeof one);
}

bool Store::ShuttingDown() const {
  std::lock_guard lock(mu_);
  return shutdown_;
}

uint64_t Store::CurrentVersion() const {
  std::lock_guard lock(mu_);
  return rv_;
}

// Every current subscriber is woken, and later subscribers are signalled in Subscribe.
void Store::Shutdown() {
  std::lock_guard lock(mu_);
  shutdown_ = true;
  for (int fd : subscribers_) Notify(fd);
}

}  // namespace fakekube
