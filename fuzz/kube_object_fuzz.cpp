// The walkers over what the Kubernetes API server sends back: an object's metadata,
// spec, status and state, a Secret's data, a definition's schema and an apiVersion.
// Any JSON gives values or errors; the canonical form of an object reads back as
// itself; the checksum of a spec depends on the spec alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.h"
#include "k8sutils/clients.h"
#include "k8sutils/crdutils.h"
#include "k8sutils/objects.h"
#include "k8sutils/unstructured.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = base::json::Parse(text);
  if (!doc) return 0;

  k8sutils::Unstructured obj(*doc);
  (void)obj.GetGroupVersionKind();
  (void)obj.GetLabels();
  (void)obj.GetAnnotations();
  (void)obj.FindFinalizers();
  (void)k8sutils::GetKindName(obj);
  (void)k8sutils::GetResourceVersionUint(obj);
  (void)k8sutils::GetSpec(*doc);
  (void)k8sutils::GetStatus(*doc);
  (void)k8sutils::GetState(*doc);
  (void)k8sutils::GetProcessedSpecMap(obj);

  // Canonical JSON reads back to the same value and text.
  const std::string canon = k8sutils::CanonicalJSON(*doc);
  auto re = base::json::Parse(canon);
  if (!re || k8sutils::CanonicalJSON(*re) != canon) std::abort();

  // The checksum of the spec is the same for the object read back.
  auto sum = k8sutils::GenerateCheckSumFromSpec(obj);
  auto sum_again = k8sutils::GenerateCheckSumFromSpec(k8sutils::Unstructured(*re));
  if (sum.has_value() != sum_again.has_value() || (sum && *sum != *sum_again)) std::abort();

  // A Secret's data: a value that is not Base64 is an error that never quotes it.
  auto secret = k8sutils::DecodeSecret(*doc);
  if (!secret) {
    const auto* d = k8sutils::FindPath(*doc, {"data"});
    if (d && d->is_object()) {
      auto in_a_key = [&](const std::string& v) {
        for (auto k = d->begin(); k != d->end(); ++k) {
          if (k.key().find(v) != std::string::npos) return true;
        }
        return false;
      };
      for (auto it = d->begin(); it != d->end(); ++it) {
        if (!it.value().is_string()) continue;
        const std::string& v = it.value().get_ref<const std::string&>();
        if (v.size() < 12 || in_a_key(v) || secret.error().message().find(v) == std::string::npos) continue;
        // The same error over another bad value: text it holds anyway is the message's own.
        base::Dynamic other = *doc;
        other["data"][it.key()] = "!!!!!!!!!!!!";
        auto again = k8sutils::DecodeSecret(other);
        if (!again && again.error().message().find(v) != std::string::npos) continue;
        std::abort();
      }
    }
  }

  (void)k8sutils::SecretKeysOfSchema(*doc);
  const std::string api_version = obj.GetAPIVersion();
  const auto gv = k8sutils::ParseGroupVersion(api_version);
  if (gv.GroupVersion() != api_version && api_version.find('/') == api_version.rfind('/') &&
      !api_version.empty() && api_version.front() != '/' && api_version.back() != '/') {
    std::abort();
  }
  return 0;
}
