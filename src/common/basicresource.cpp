// The custom resource wrapper: construction, identity, checksums, the configuration
// secret and neighbouring objects.
#include <charconv>
#include <limits>

#include "base/json.h"
#include "common/customresource.h"
#include "common/version.h"
#include "k8sutils/jobs.h"
#include "k8sutils/kubeclient.h"
#include "k8sutils/objects.h"
#include "k8sutils/rest_client.h"
#include "utils/fernet.h"
#include "utils/maps.h"
#include "utils/names.h"
#include "utils/utils.h"

namespace common {

namespace {

// Type names that the functions below insert into their error messages.
constexpr std::string_view kWrapperType = "*common.CustomResource";
constexpr std::string_view kObjectType = "*unstructured.Unstructured";

// Resolves the client set for secret, config map and job calls: the wrapper's own set first, then
// the process-wide singleton, and an error only when neither exists.
base::Result<std::shared_ptr<k8sutils::Clientset>> Clients(const CustomResource& cr) {
  if (cr.ClientSet) return cr.ClientSet;
  if (auto cs = k8sutils::ClientSet()) return cs;
  return base::Errorf("cannot use %s: clientSet singleton is nil", kWrapperType);
}

// Standard base64, because Kubernetes Secret "data" values are stored encoded; every value this
// file writes into a Secret goes through here.
std::string Base64(const std::string& s) { return utils::base64::StdEncode(s); }

// An object read by name: none when the server says NotFound, other errors as they are.
base::Result<std::optional<k8sutils::Unstructured>> Optional(base::Result<base::Dynamic> read) {
  if (!read) {
    if (k8sutils::IsNotFound(read.error())) return std::optional<k8sutils::Unstructured>();
    return read.error();
  }
  // The read body is moved into the result, not copied.
  return std::optional<k8sutils::Unstructured>(k8sutils::Unstructured(std::move(*read)));
}

// A strict decimal parse where the whole text must be digits. For example, "107" gives 107, while
// "" fails, "12a" fails because the parse stops before the end, and "+5" or " 5" fail because
// from_chars accepts no sign or whitespace. A value above the uint64 range fails with an
// out-of-range error.
base::Result<std::uint64_t> ParseVersion(const std::string& text) {
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || p != text.data() + text.size()) return base::Error("not a number");
  return v;
}

}  // namespace

// Builds a wrapper in a fixed order. It copies the object, merges labels, resolves a resource
// client for the object's namespace and kind, takes the singleton client set, computes the
// checksum, builds the definition, and reads the status. The first failure returns no wrapper at
// all.
base::Result<CustomResourcePtr> NewCustomResource(const base::Context& ctx, const k8sutils::Unstructured* obj,
                                                  const StringMap& extra_labels) {
  if (!obj) return base::Errorf("cannot create a new %s from a nil %s", kWrapperType, kObjectType);
  auto cr = std::make_shared<CustomResource>();
  cr->Object = *obj;
  // If the merge yields nothing, the wrapper starts with no labels instead of failing.
  cr->Labels = utils::MergeStringMap(obj->GetLabels(), extra_labels).value_or(StringMap{});
  const auto gvk = obj->GetGroupVersionKind();
  auto rc = k8sutils::GetResourceClient(ctx, obj->GetNamespace(), gvk.Group, gvk.Version, gvk.Kind);
  if (!rc) return rc.error();
  cr->ResourceClient = rc->Client;
  // The client set here is always the singleton. Clients() falls back to the same singleton later
  // when this member is empty.
  cr->ClientSet = k8sutils::ClientSet();
  if (!cr->ClientSet) {
    return base::Errorf("cannot create %s: clientSet singleton (type %s) is nil", kWrapperType,
                        "*kubernetes.Clientset");
  }
  // Must run after Object is set, because the checksum is taken from its spec. Only spec read
  // errors other than NotFound abort construction.
  if (auto err = cr->UpdateCheckSum()) return err;
  auto crd = k8sutils::NewCRDObj(ctx, gvk.Kind);
  if (!crd) return crd.error();
  cr->CRD = *crd;
  // A missing or unreadable status is swallowed, and Status stays empty.
  if (auto st = StatusFromContent(cr->Object.Object(), kWrapperType)) cr->Status = std::move(*st);
  return cr;
}

base::Result<CustomResourcePtr> GetCustomResource(const base::Context& ctx, const std::string& name,
                                                  const std::string& ns, const std::string& group,
                                                  const std::string& version, const std::string& kind) {
  auto obj = k8sutils::GetObject(ctx, name, ns, group, version, kind);
  if (!obj) return obj.error();
  // The object's own labels are passed as the extra labels, so the merge only combines the labels
  // with themselves.
  return NewCustomResource(ctx, &*obj, obj->GetLabels());
}

namespace {

// Re-reads the resource by name, namespace and group/version/kind. Newer is true only when both
// resource versions parse and the server's is strictly greater. For example, "105" against "107"
// gives true, while equal or non-numeric versions give false without an error.
base::Result<LatestCustomResource> Latest(const base::Context& ctx, const k8sutils::Unstructured& obj) {
  const auto gvk = obj.GetGroupVersionKind();
  auto loaded = GetCustomResource(ctx, obj.GetName(), obj.GetNamespace(), gvk.Group, gvk.Version, gvk.Kind);
  if (!loaded) {
    return base::Errorf("failed to retrieve latest version of object from API server: %s", loaded.error());
  }
  // Newer starts false, so an unparsable version reports "not newer" instead of failing.
  LatestCustomResource out{*loaded, false};
  auto mine = ParseVersion(obj.GetResourceVersion());
  auto theirs = ParseVersion((*loaded)->GetResourceVersion());
  out.Newer = mine && theirs && *mine < *theirs;
  return out;
}

}  // namespace

base::Result<LatestCustomResource> GetLatestCustomResource(const base::Context& ctx,
                                                           const k8sutils::Unstructured* obj) {
  // A null snapshot gets its own message naming the object type, not a crash.
  if (!obj) return base::Errorf("cannot fetch latest version of object from API server: object %s is nil", kObjectType);
  return Latest(ctx, *obj);
}

base::Result<LatestCustomResource> GetLatestCustomResource(const base::Context& ctx, const CustomResource* cr) {
  if (!cr) return base::Errorf("cannot fetch latest version of object from API server: object %s is nil", kWrapperType);
  return Latest(ctx, cr->Object);
}

// Resolves the resource client lazily and caches it in the member. The returned pointer points
// into that optional, so it stays valid only while the wrapper lives and ResourceClient is not
// reassigned.
base::Result<k8sutils::ResourceClient*> CustomResource::OwnClient(const base::Context& ctx) {
  if (!ResourceClient) {
    const auto gvk = GetGroupVersionKind();
    auto rc = k8sutils::GetResourceClient(ctx, GetNamespace(), gvk.Group, gvk.Version, gvk.Kind);
    if (!rc) return rc.error();
    ResourceClient = rc->Client;
  }
  return &*ResourceClient;
}

base::Error CustomResource::WriteObject(const base::Context& ctx, const k8sutils::Unstructured& obj) {
  auto client = OwnClient(ctx);
  if (!client) return client.error();
  // The server's reply replaces Object, so later calls carry the stored resource version rather
  // than the one that was sent.
  auto written = (*client)->Update(ctx, obj.Object());
  if (!written) return written.error();
  Object = k8sutils::Unstructured(std::move(*written));
  return {};
}

// Only the object is replaced, so one read is all it takes: a new wrapper (mapping,
// definition, checksum, status) would be built only to keep its object.
base::Error CustomResource::Refresh(const base::Context& ctx) {
  auto client = OwnClient(ctx);
  // A failure to get a client and a failed Get take the same error path, so both get the same
  // message prefix.
  base::Result<base::Dynamic> latest = client ? (*client)->Get(ctx, GetName()) : client.error();
  if (!latest) {
    // Uses the member Errorf, so the failure is also logged at error level with the wrapper's
    // fields.
    return Errorf("failed to refresh %s: %s", LogName(),
                  base::Errorf("failed to retrieve latest version of object from API server: %s", latest.error()));
  }
  Object = k8sutils::Unstructured(std::move(*latest));
  return {};
}

// The kind argument is checked and trimmed before the null check, so a bad kind is reported even
// for a null wrapper. The comparison against the trimmed kind is exact and case-sensitive.
base::Error AssertCRKind(const CustomResource* cr, const std::string& kind) {
  auto [trimmed, err] = utils::CheckArgString("kind", kind);
  if (err) return base::Errorf("cannot perform %s kind assertion: %s", kWrapperType, err);
  if (!cr) return base::Errorf("cannot perform assertion kind %s on a nil %s", trimmed, kWrapperType);
  if (cr->GetKind() != trimmed) {
    return base::Errorf("expceted %s as kind %s, not %s", kWrapperType, trimmed, cr->GetKind());
  }
  return {};
}

// Iterates a std::map, so pairs come out in key order. For example, {b:2, a:1} gives "a=1,b=2",
// and an empty map gives "". Keys and values are joined as they are, with no escaping.
std::string CreateLabelSelector(const StringMap& labels) {
  std::string out;
  for (const auto& [k, v] : labels) {
    if (!out.empty()) out += ',';
    out += k + "=" + v;
  }
  return out;
}

std::string CustomResource::GetKindName() const { return k8sutils::GetKindName(Object); }

std::string CustomResource::GetCompositeKey() const { return utils::FormatName(GetKind() + "-" + GetName()); }

std::string CustomResource::LogName() const {
  return base::Sprintf("%s '%s' (namespace='%s')", GetKind(), GetName(), GetNamespace());
}

// The entry is built on first use and cached in a mutable member. A later change to the object's
// name or namespace is not reflected in it.
const base::log::Entry& CustomResource::Log() const {
  if (!logger_) {
    logger_ = base::log::Entry({{"kind", GetKind()}, {"name", GetName()}, {"namespace", GetNamespace()}});
  }
  return *logger_;
}

base::Error CustomResource::Error(const base::Error& err) const {
  if (!err) return {};
  Log().Error(err.message());
  return err;
}

// The identity labels overwrite any entries of the same name in Labels. For example, a "name"
// label carried by the object is replaced by the object's actual name.
StringMap CustomResource::GetLabels() const {
  StringMap out = Labels;
  const auto gvk = GetGroupVersionKind();
  out["object-id"] = GetUID();
  out["kind"] = gvk.Kind;
  out["group"] = gvk.Group;
  out["version"] = gvk.Version;
  out["name"] = GetName();
  return out;
}

base::Result<base::Dynamic> CustomResource::GetStatus() const { return k8sutils::GetStatus(Object.Object()); }

std::pair<std::string, base::Error> CustomResource::GetState() const { return k8sutils::GetState(Object.Object()); }

// Reads the Status captured at construction. Refresh does not update it.
base::Error CustomResource::GetErrorFromStatus() { return Status ? Status->ToError() : base::Error(); }

// An absent spec (NotFound) clears CheckSum without an error. A checksum failure is only logged
// and also clears it. Any other spec read error is returned and leaves CheckSum unchanged.
base::Error CustomResource::UpdateCheckSum() {
  auto bytes = k8sutils::GetBytesFromSpec(Object);
  if (!bytes) {
    if (!k8sutils::IsNotFoundError(bytes.error())) return bytes.error();
    CheckSum.clear();
    return {};
  }
  auto sum = utils::GenerateCheckSum(*bytes);
  if (!sum) {
    Log().Warnf("failed to calculate checksum: %v", sum.error());
    CheckSum.clear();
    return {};
  }
  CheckSum = *sum;
  return {};
}

// A missing annotation counts as changed. An annotation with an empty value counts as unchanged
// when CheckSum is also empty.
bool CustomResource::Changed() const {
  auto ann = GetAnnotations();
  auto it = ann.find(std::string(kCheckSumAnnotation));
  return it == ann.end() || it->second != CheckSum;
}

base::Result<std::uint64_t> CustomResource::GetResourceVersionUint() const {
  return k8sutils::GetResourceVersionUint(*this);
}

// Compares the checksum of processed's spec with the checksum of the "processedSpec" already in
// the status. When the latter is NotFound, b stays empty, so the write proceeds. Equal checksums
// mean no write at all.
base::Error CustomResource::UpdateProcessedSpec(const base::Context& ctx, const k8sutils::Unstructured& processed) {
  auto a = k8sutils::GenerateCheckSumFromSpec(processed);
  if (!a) return a.error();
  std::string b;
  if (auto sum = k8sutils::GenerateCheckSumFromProcessedSpec(Object)) {
    b = *sum;
  } else if (!k8sutils::IsNotFoundError(sum.error())) {
    return sum.error();
  }
  if (*a == b) return {};
  auto spec = k8sutils::GetSpec(processed.Object());
  if (!spec) return spec.error();
  base::Dynamic status = base::Dynamic::object();
  // Existing status fields are kept; only "processedSpec" is replaced. A NotFound status starts
  // from an empty object.
  if (auto st = k8sutils::GetStatus(Object.Object())) {
    status = std::move(*st);
  } else if (!k8sutils::IsNotFoundError(st.error())) {
    return st.error();
  }
  // Needs a resource client already held, because this path does not call OwnClient.
  if (!ResourceClient) return base::Errorf("cannot update %s: no resource client", LogName());
  status["processedSpec"] = std::move(*spec);
  // Edits a copy, so a failed status write leaves Object as it was loaded.
  k8sutils::Unstructured copy = Object;
  copy.Object()["status"] = std::move(status);
  // Goes through the status write, not a full Update, and the server's reply becomes the held
  // Object.
  auto written = ResourceClient->UpdateStatus(ctx, copy.Object());
  if (!written) return written.error();
  Object = k8sutils::Unstructured(std::move(*written));
  return {};
}

base::Result<std::optional<k8sutils::Unstructured>> CustomResource::GetSecret(const base::Context& ctx,
                                                                              const std::string& ns,
                                                                              const std::string& name) const {
  auto cs = Clients(*this);
  if (!cs) return cs.error();
  return Optional((*cs)->Secrets(ns).Get(ctx, name));
}

base::Result<std::optional<k8sutils::Unstructured>> CustomResource::GetConfigureFile(const base::Context& ctx) const {
  return GetSecret(ctx, GetNamespace(), GetKindName());
}

// Gives an empty string both when the secret is absent and when it has no checksum annotation.
// Only read failures are errors.
base::Result<std::string> CustomResource::GetCheckSumFromConfigFile(const base::Context& ctx) const {
  auto s = GetConfigureFile(ctx);
  if (!s) return s.error();
  if (!*s) return std::string();
  auto ann = (*s)->GetAnnotations();
  auto it = ann.find(std::string(kCheckSumAnnotation));
  return it == ann.end() ? std::string() : it->second;
}

// When the configuration secret is absent, it is created with the encoded spec, the labels, the
// checksum annotation and an owner reference, and the result is true. When it exists, it is
// rewritten only if the checksum changed or force is set.
base::Result<bool> CustomResource::UpdateConfiguration(const base::Context& ctx, bool force) {
  auto found = GetConfigureFile(ctx);
  if (!found) return found.error();
  auto cs = Clients(*this);
  if (!cs) return cs.error();
  auto secrets = (*cs)->Secrets(GetNamespace());
  if (!*found) {
    // The spec bytes are read before anything is created, so a resource without a readable spec
    // gets no secret.
    auto bytes = k8sutils::GetBytesFromSpec(Object);
    if (!bytes) return bytes.error();
    base::Dynamic secret = {
        {"apiVersion", "v1"},
        {"kind", "Secret"},
        {"metadata",
         {{"name", GetKindName()},
          {"namespace", GetNamespace()},
          {"labels", GetLabels()},
          {"annotations", {{std::string(kCheckSumAnnotation), CheckSum}}},
          {"ownerReferences", base::Dynamic::array({GenerateOwnership()})}}},
        {"data", {{"spec", Base64(*bytes)}}},
    };
    auto created = secrets.Create(ctx, secret);
    if (!created) return created.error();
    return true;
  }
  k8sutils::Unstructured& secret = **found;
  auto ann = secret.GetAnnotations();
  auto it = ann.find(std::string(kCheckSumAnnotation));
  // Unlike Changed(), a missing annotation here counts as unchanged. Only an existing annotation
  // with a different value triggers versioning.
  const bool changed = it != ann.end() && it->second != CheckSum;
  if (changed) {
    Log().Infof("configuration for resource %s has changed:", GetName());
    // Version edits the secret's data in memory, and the Update below writes it together with the
    // new spec. A versioning failure is only warned about and does not stop the write.
    if (auto err = Version(secret)) Log().Warnf("failed to create new version: %v", err);
  }
  // Without a change and without force, nothing is written and the result is false.
  if (!changed && !force) return false;
  ann = secret.GetAnnotations();
  ann[std::string(kCheckSumAnnotation)] = CheckSum;
  secret.SetAnnotations(ann);
  auto bytes = k8sutils::GetBytesFromSpec(Object);
  if (!bytes) return bytes.error();
  // Missing or non-object data is replaced by an empty object. Other keys, such as the version
  // entries, are kept.
  auto& data = secret.Object()["data"];
  if (!data.is_object()) data = base::Dynamic::object();
  data["spec"] = Base64(*bytes);
  // The owner references are replaced by a single entry for this resource.
  secret.Object()["metadata"]["ownerReferences"] = base::Dynamic::array({GenerateOwnership()});
  auto updated = secrets.Update(ctx, secret.Object());
  if (!updated) return updated.error();
  // Returns changed, not true, so a forced rewrite without a change still reports false.
  return changed;
}

// Decodes the secret, parses its previous "spec" as JSON (it must be an object), diffs it against
// the current spec, and stores the diff as YAML under the next version key.
base::Error CustomResource::Version(k8sutils::Unstructured& secret) const {
  auto decoded = k8sutils::DecodeSecret(secret.Object());
  if (!decoded) return base::Errorf("failed to unmarshal custom resource secret for versioning: %v", decoded.error());
  auto spec_it = decoded->Data.find("spec");
  auto parsed = base::json::Parse(spec_it == decoded->Data.end() ? std::string() : spec_it->second);
  if (!parsed) return base::Errorf("failed to unmarshal custom resource secret for versioning: %v", parsed.error());
  base::Dynamic old = std::move(*parsed);
  if (!old.is_object()) {
    return base::Errorf("failed to unmarshal custom resource secret for versioning: %v",
                        base::Errorf("json: cannot unmarshal %T into Go value of type map[string]interface {}", old));
  }
  auto current = k8sutils::GetSpec(Object.Object());
  if (!current) return base::Errorf("failed to get new custom resource spec for versioning: %v", current.error());
  Diffs diffs;
  diffs.CalculateDiff(old, *current, "");
  std::string yaml;
  // A YAML conversion that throws becomes an error before the secret's data is touched.
  try {
    yaml = ToYAML(diffs.ConvertToMap());
  } catch (const std::exception& e) {
    return base::Errorf("failed to serialise version: %s", std::string(e.what()));
  }
  // The next key is the stored "latest-version" plus one, or 0 when that entry is missing or
  // unparsable, or when it is already at the uint64 maximum. For example, "3" stores the diff
  // under "4" and sets "latest-version" to "4".
  std::uint64_t next = 0;
  if (auto latest = decoded->Data.find("latest-version"); latest != decoded->Data.end()) {
    if (auto n = ParseVersion(latest->second); n && *n < std::numeric_limits<std::uint64_t>::max()) next = *n + 1;
  }
  const std::string key = std::to_string(next);
  auto& data = secret.Object()["data"];
  if (!data.is_object()) data = base::Dynamic::object();
  // Both the entry and the counter are stored base64-encoded, like all other Secret data written
  // in this file.
  data[key] = Base64(yaml);
  data["latest-version"] = Base64(key);
  return {};
}

base::Error CustomResource::AddFinalizer(const base::Context& ctx, const std::string& name) const {
  // The method is const, so the held Object is not replaced. Call Refresh to see the finalizer
  // change.
  return k8sutils::AddFinalizer(ctx, Object, {name});
}

base::Error CustomResource::RemoveFinalizer(const base::Context& ctx, const std::string& name) const {
  return k8sutils::RemoveFinalizer(ctx, Object, {name});
}

// Both "controller" and "blockOwnerDeletion" are true. UpdateConfiguration puts this reference on
// the configuration secret, which ties the secret to the resource for Kubernetes garbage
// collection.
base::Dynamic CustomResource::GenerateOwnership() const {
  return {{"apiVersion", GetAPIVersion()}, {"kind", GetKind()},          {"name", GetName()},
          {"uid", GetUID()},               {"controller", true},          {"blockOwnerDeletion", true}};
}

base::Error CustomResource::DeleteCustomResource(const base::Context& ctx, const std::string& ns,
                                                 const k8sutils::GroupVersionKind& gvk,
                                                 const std::string& name) const {
  // Resolves a fresh client for the given namespace and kind instead of using the wrapper's own,
  // so it can delete any custom resource.
  auto rc = k8sutils::GetResourceClient(ctx, ns, gvk.Group, gvk.Version, gvk.Kind);
  if (!rc) return rc.error();
  auto err = rc->Client.Delete(ctx, name);
  // NotFound counts as success, so deleting twice is not an error.
  return k8sutils::IsNotFound(err) ? base::Error() : err;
}

base::Result<bool> CustomResource::ConfigMapExists(const base::Context& ctx, const std::string& name) const {
  // An empty name answers false without calling the server.
  if (name.empty()) return false;
  auto cs = Clients(*this);
  if (!cs) return cs.error();
  auto cm = (*cs)->ConfigMaps(GetNamespace()).Get(ctx, name);
  if (cm) return true;
  if (k8sutils::IsNotFound(cm.error())) return false;
  return cm.error();
}

base::Error CustomResource::DeleteConfigMap(const base::Context& ctx, const std::string& name) const {
  // An empty name does nothing, and NotFound counts as success.
  if (name.empty()) return {};
  auto cs = Clients(*this);
  if (!cs) return cs.error();
  auto err = (*cs)->ConfigMaps(GetNamespace()).Delete(ctx, name);
  return k8sutils::IsNotFound(err) ? base::Error() : err;
}

base::Result<std::optional<k8sutils::Unstructured>> CustomResource::GetJob(const base::Context& ctx,
                                                                           const std::string& ns,
                                                                           const std::string& name) const {
  auto cs = Clients(*this);
  if (!cs) return cs.error();
  return Optional((*cs)->Jobs(ns).Get(ctx, name));
}

base::Error CustomResource::DeleteJob(const base::Context& ctx, const std::string& ns, const std::string& name) const {
  auto cs = Clients(*this);
  if (!cs) return cs.error();
  // Uses foreground propagation, so the job goes only after its dependents. Unlike the config map
  // delete, NotFound is returned as an error.
  return (*cs)->Jobs(ns).Delete(ctx, name, k8sutils::Propagation("Foreground"));
}

base::Error CustomResource::UpdateJob(const base::Context& ctx, const std::string& ns,
                                      const k8sutils::Unstructured& job) const {
  auto cs = Clients(*this);
  if (!cs) return cs.error();
  auto out = (*cs)->Jobs(ns).Update(ctx, job.Object());
  // The server's reply is discarded, so the caller's job object keeps its old resource version.
  return out ? base::Error() : out.error();
}

std::string CustomResource::GetCheckSumFromJob(const k8sutils::Unstructured& job) {
  auto ann = job.GetAnnotations();
  auto it = ann.find(std::string(kCheckSumAnnotation));
  // Gives an empty string when the job has no checksum annotation.
  return it == ann.end() ? std::string() : it->second;
}

std::string CustomResource::GetCheckSumFromCronJob(const k8sutils::Unstructured& cron_job) {
  // Cron jobs carry the checksum under the same annotation, so the job lookup serves both.
  return GetCheckSumFromJob(cron_job);
}

}  // namespace common
