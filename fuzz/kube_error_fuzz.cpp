// The Kubernetes error-reply reader: any body with any status becomes an error
// whose reason is consistent with the helpers that test it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "k8sutils/rest_client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  int status = 100 + (data[0] | (data[1] << 8)) % 500;
  std::string body(reinterpret_cast<const char*>(data + 2), size - 2);
  base::Error err = k8sutils::ErrorFromReply(status, body);
  if (!err) std::abort();  // a reply outside 2xx is never success
  std::string reason = k8sutils::ReasonForError(err);
  if (k8sutils::IsNotFound(err) != (reason == k8sutils::kReasonNotFound)) std::abort();
  return 0;
}
