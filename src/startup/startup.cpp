#include "startup/startup.h"

#include <cstdlib>

#include "base/flags.h"
#include "base/log.h"
#include "k8sutils/kubeclient.h"
#include "startup/initializers.h"

namespace orvik {

namespace {

std::string* g_kubeconfig = nullptr;
bool g_kubernetes_clients = true;

void RegisterKubeconfig(base::flags::FlagSet& fs) {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') {
    g_kubeconfig = fs.String("kubeconfig", std::string(home) + "/.kube/config",
                             "(optional) absolute path to the kubeconfig file");
  } else {
    g_kubeconfig = fs.String("kubeconfig", "", "absolute path to the kubeconfig file");
  }
}

// The Kubernetes access step: the command line (the "kubeconfig" option beside the
// logger's) is registered and parsed, then the clients are made. A failure to make
// them is logged ("cannot init k8sClient: %v\n", "cannot init k8s ext client: %v")
// and the program goes on without them. A program that asked for no clients at
// start-up gets the parse alone.
ORVIK_INITIALIZER(kubernetes_access, startup::kOrderKube, [] {
  auto& fs = base::flags::CommandLine();
  RegisterKubeconfig(fs);
  base::flags::RegisterLoggerFlags(fs);
  base::flags::ParseProcessArgsOrExit();
  if (g_kubernetes_clients) k8sutils::InitClients();
  return base::Error();
});

}  // namespace

void Startup(int argc, char** argv, StartupOptions options) {
  base::flags::SetProcessArgs(argc, argv);
  g_kubernetes_clients = options.kubernetes_clients;
  if (auto err = startup::RunInitializers()) base::log::Fatalf("%v", err);
}

const std::string& KubeconfigPath() {
  static const std::string kEmpty;
  return g_kubeconfig != nullptr ? *g_kubeconfig : kEmpty;
}

}  // namespace orvik
