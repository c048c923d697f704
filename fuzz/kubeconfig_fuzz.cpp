// Kubeconfig parsing: any text gives a configuration or an error, never a crash,
// and a configuration always names an http(s) server.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "k8sutils/rest_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Relative file names resolve below a directory that does not exist.
  auto cfg = k8sutils::ParseKubeconfig(text, "/nonexistent-kubeconfig-dir");
  if (cfg && cfg->Host.find("://") == std::string::npos) std::abort();
  if (cfg && cfg->Insecure && !cfg->CAData.empty()) std::abort();
  return 0;
}
