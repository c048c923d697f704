/*
 * Implements the resource clients on top of RestClient. A request builds its URL with Path (base
 * path, optional namespace, resource, then name and subresource), with each name checked by
 * CheckSegment. It sends the request through rest_->Do and checks the reply's shape with
 * ExpectObject or ExpectList. Create, Update and UpdateStatus share Write, which takes the name
 * from the object's metadata except for POST. The typed clients are ResourceClients fixed to one
 * group, version and resource; secrets are Base64-decoded after the get.
 */
#include "k8sutils/clients.h"

#include "base/format.h"
#include "utils/fernet.h"

namespace k8sutils {

namespace {

// A name goes into the path as one segment: nothing that could step elsewhere.
base::Error CheckSegment(const std::string& what, const std::string& name) {
  if (name.empty()) return base::Errorf("resource %s may not be empty", what);
  if (name == "." || name == "..") return base::Errorf("resource %s may not be %q", what, name);
  for (char c : name) {
    // Rejects path separators, percent escapes, query and fragment marks, and every byte up to and
    // including the blank (control characters); bytes of 0x80 and above pass. Example: "my pod"
    // fails on the blank.
    if (c == '/' || c == '%' || c == '?' || c == '#' || static_cast<unsigned char>(c) <= ' ') {
      return base::Errorf("resource %s %q may not contain %q", what, name, std::string(1, c));
    }
  }
  return {};
}

base::Error ExpectObject(const base::Dynamic& reply, const std::string& what) {
  if (!reply.is_object()) return base::Errorf("unexpected reply to %s: not a JSON object", what);
  return {};
}

// Errors pass through unchanged; a missing or null "items" becomes an empty array, so callers can
// iterate without checking.
base::Result<base::Dynamic> ExpectList(base::Result<base::Dynamic> reply, const std::string& what) {
  if (!reply) return reply;
  if (auto err = ExpectObject(*reply, what)) return err;
  auto items = reply->find("items");
  if (items == reply->end() || items->is_null()) {
    (*reply)["items"] = base::Dynamic::array();
  } else if (!items->is_array()) {
    return base::Errorf("unexpected reply to %s: items is not a list", what);
  }
  return reply;
}

std::string BasePath(const GroupVersionResource& gvr) {
  // The core group "" gives "/api/v1"; group "batch" with "v1" gives "/apis/batch/v1".
  return gvr.Group.empty() ? "/api/" + gvr.Version : "/apis/" + gvr.Group + "/" + gvr.Version;
}

}  // namespace

base::Dynamic DeleteOptionsBody(const DeleteOptions& o) {
  base::Dynamic b = base::Dynamic::object();
  // Kind and API version default to "DeleteOptions" and "v1"; every optional field is written only
  // when set, and preconditions set with neither field give an empty object.
  b["kind"] = o.Kind.empty() ? "DeleteOptions" : o.Kind;
  b["apiVersion"] = o.APIVersion.empty() ? "v1" : o.APIVersion;
  if (o.GracePeriodSeconds) b["gracePeriodSeconds"] = *o.GracePeriodSeconds;
  if (o.Preconditions) {
    base::Dynamic p = base::Dynamic::object();
    if (o.Preconditions->UID) p["uid"] = *o.Preconditions->UID;
    if (o.Preconditions->ResourceVersion) p["resourceVersion"] = *o.Preconditions->ResourceVersion;
    b["preconditions"] = std::move(p);
  }
  if (o.OrphanDependents) b["orphanDependents"] = *o.OrphanDependents;
  if (!o.PropagationPolicy.empty()) b["propagationPolicy"] = o.PropagationPolicy;
  if (!o.DryRun.empty()) b["dryRun"] = o.DryRun;
  return b;
}

ResourceClient::ResourceClient(std::shared_ptr<RestClient> rest, GroupVersionResource gvr, bool namespaced,
                               std::string ns)
    : rest_(std::move(rest)), gvr_(std::move(gvr)), namespaced_(namespaced), ns_(std::move(ns)) {}

ResourceClient ResourceClient::Namespace(const std::string& ns) const {
  // The copy shares the same rest client; only the namespace differs.
  ResourceClient c = *this;
  c.ns_ = ns;
  return c;
}

base::Result<std::string> ResourceClient::Path(const std::string& name, const std::string& sub) const {
  if (!rest_) return base::Errorf("no API client for %s", gvr_.Resource);
  std::string p = BasePath(gvr_);
  // The namespace segment is added only for a namespaced resource with a non-empty namespace;
  // otherwise the path has no namespace part.
  if (namespaced_ && !ns_.empty()) {
    if (auto err = CheckSegment("namespace", ns_)) return err;
    p += "/namespaces/" + ns_;
  }
  p += "/" + gvr_.Resource;
  // A subresource is appended only after a name: pods in "orvik", name "p", sub "log" give
  // "/api/v1/namespaces/orvik/pods/p/log".
  if (!name.empty()) {
    if (auto err = CheckSegment("name", name)) return err;
    p += "/" + name;
    if (!sub.empty()) p += "/" + sub;
  }
  return p;
}

base::Result<base::Dynamic> ResourceClient::Get(const base::Context& ctx, const std::string& name, const GetOptions& opts) const {
  // Checked here because Path would otherwise quietly return the collection path.
  if (name.empty()) return base::Errorf("resource name may not be empty");
  auto path = Path(name);
  if (!path) return path.error();
  Query q;
  if (!opts.ResourceVersion.empty()) q.emplace_back("resourceVersion", opts.ResourceVersion);
  auto reply = rest_->Do(ctx, "GET", *path, q);
  if (!reply) return reply;
  if (auto err = ExpectObject(*reply, "GET " + *path)) return err;
  return reply;
}

base::Result<base::Dynamic> ResourceClient::List(const base::Context& ctx, const ListOptions& o) const {
  // Refused before any request is built.
  if (o.Watch) return base::Error("a list cannot watch");
  auto path = Path("");
  if (!path) return path.error();
  Query q;
  if (!o.LabelSelector.empty()) q.emplace_back("labelSelector", o.LabelSelector);
  if (!o.FieldSelector.empty()) q.emplace_back("fieldSelector", o.FieldSelector);
  if (o.AllowWatchBookmarks) q.emplace_back("allowWatchBookmarks", "true");
  if (!o.ResourceVersion.empty()) q.emplace_back("resourceVersion", o.ResourceVersion);
  if (o.TimeoutSeconds) q.emplace_back("timeoutSeconds", std::to_string(*o.TimeoutSeconds));
  // A limit of zero or less is not sent.
  if (o.Limit > 0) q.emplace_back("limit", std::to_string(o.Limit));
  if (!o.Continue.empty()) q.emplace_back("continue", o.Continue);
  return ExpectList(rest_->Do(ctx, "GET", *path, q), "GET " + *path);
}

base::Result<base::Dynamic> ResourceClient::Write(const base::Context& ctx, const char* method, const base::Dynamic& obj,
                                                  const std::string& sub) const {
  if (!obj.is_object()) return base::Errorf("cannot write %s: the object is not a map", gvr_.Resource);
  std::string name;
  // POST targets the collection path, so only PUT needs the name from the object's metadata.
  if (std::string_view(method) != "POST") {
    name = Unstructured(obj).GetName();
    if (name.empty()) return base::Errorf("cannot update %s: the object has no name", gvr_.Resource);
  }
  auto path = Path(name, sub);
  if (!path) return path.error();
  auto reply = rest_->Do(ctx, method, *path, {}, obj);
  if (!reply) return reply;
  if (auto err = ExpectObject(*reply, std::string(method) + " " + *path)) return err;
  return reply;
}

base::Result<base::Dynamic> ResourceClient::Create(const base::Context& ctx, const base::Dynamic& obj) const {
  return Write(ctx, "POST", obj, "");
}
base::Result<base::Dynamic> ResourceClient::Update(const base::Context& ctx, const base::Dynamic& obj) const {
  return Write(ctx, "PUT", obj, "");
}
base::Result<base::Dynamic> ResourceClient::UpdateStatus(const base::Context& ctx, const base::Dynamic& obj) const {
  return Write(ctx, "PUT", obj, "status");
}

base::Error ResourceClient::Delete(const base::Context& ctx, const std::string& name, const DeleteOptions& opts) const {
  if (name.empty()) return base::Errorf("resource name may not be empty");
  auto path = Path(name);
  if (!path) return path.error();
  auto reply = rest_->Do(ctx, "DELETE", *path, {}, DeleteOptionsBody(opts));
  // The reply body of a deletion is discarded; only success or the error is kept.
  return reply ? base::Error() : reply.error();
}

base::Result<std::string> PodsClient::GetLogs(const base::Context& ctx, const std::string& name, const PodLogOptions& o) const {
  if (name.empty()) return base::Errorf("resource name may not be empty");
  auto path = Path(name, "log");
  if (!path) return path.error();
  Query q;
  if (!o.Container.empty()) q.emplace_back("container", o.Container);
  if (o.Previous) q.emplace_back("previous", "true");
  if (o.TailLines) q.emplace_back("tailLines", std::to_string(*o.TailLines));
  return rest_->DoText(ctx, *path, q);
}

base::Result<Secret> DecodeSecret(base::Dynamic obj) {
  Secret s;
  if (!obj.is_object()) return base::Error("the secret is not a map");
  // An absent or null "data" leaves Data empty while the object is still kept.
  if (auto data = obj.find("data"); data != obj.end() && !data->is_null()) {
    if (!data->is_object()) return base::Errorf("secret %q: data is not a map", Unstructured(obj).GetName());
    for (const auto& [k, v] : data->items()) {
      // A value that is not text counts as a decode failure; the error names the key but never the
      // value.
      auto raw = v.is_string() ? utils::base64::StdDecode(v.get_ref<const std::string&>())
                               : base::Result<std::string>(base::Error("not a text"));
      if (!raw) {
        return base::Errorf("secret %q: data key %q is not Base64: %v", Unstructured(obj).GetName(), k, raw.error());
      }
      s.Data[k] = std::move(*raw);
    }
  }
  // Moved in last, because the error paths above still read the name from obj.
  s.Object = std::move(obj);
  return s;
}

base::Result<Secret> SecretsClient::GetSecret(const base::Context& ctx, const std::string& name) const {
  auto obj = Get(ctx, name);
  if (!obj) return obj.error();
  return DecodeSecret(std::move(*obj));
}

SecretsClient Clientset::Secrets(const std::string& ns) const { return SecretsClient(rest_, {"", "v1", "secrets"}, true, ns); }
ResourceClient Clientset::ConfigMaps(const std::string& ns) const { return ResourceClient(rest_, {"", "v1", "configmaps"}, true, ns); }
PodsClient Clientset::Pods(const std::string& ns) const { return PodsClient(rest_, {"", "v1", "pods"}, true, ns); }
ResourceClient Clientset::Jobs(const std::string& ns) const { return ResourceClient(rest_, {"batch", "v1", "jobs"}, true, ns); }

base::Result<base::Dynamic> DiscoveryClient::ServerResourcesForGroupVersion(const base::Context& ctx, const std::string& gv) const {
  if (!rest_) return base::Error("no API client for discovery");
  // No slash means the core group: "v1" gives "/api/v1", and "apps/v1" gives "/apis/apps/v1".
  std::string path = gv.find('/') == std::string::npos ? "/api/" + gv : "/apis/" + gv;
  auto reply = rest_->Do(ctx, "GET", path);
  if (!reply) return reply;
  if (!reply->is_object()) return base::Errorf("unexpected reply to GET %s: not a JSON object", path);
  auto res = reply->find("resources");
  if (res == reply->end() || res->is_null()) {
    (*reply)["resources"] = base::Dynamic::array();
  } else if (!res->is_array()) {
    return base::Errorf("unexpected reply to GET %s: resources is not a list", path);
  }
  return reply;
}

base::Result<base::Dynamic> ApiextensionsClient::ListCustomResourceDefinitions(const base::Context& ctx,
                                                                                const ListOptions& opts) const {
  // Custom resource definitions are cluster-scoped, so the client is built without a namespace.
  return ResourceClient(rest_, {"apiextensions.k8s.io", "v1", "customresourcedefinitions"}, false).List(ctx, opts);
}

}  // namespace k8sutils
