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
// start-up gets the parse alone. The credentials record reads its Secrets through
// the clients (once they exist).
ORVIK_INITIALIZER(kubernetes_access, startup::kOrderKube, [] {
  auto& fs = base::flags::CommandLine();
  RegisterKubeconfig(fs);
  base::flags::RegisterLoggerFlags(fs);
  base::flags::ParseProcessArgsOrExit();
  if (g_kubernetes_clients) k8sutils::InitClients();
  common::SetSecretReader(ClusterSecrets());
  return base::Error();
});

class KubeSecrets : public common::SecretReader {
 public:
  base::Result<common::SecretData> Read(const base::Context& ctx, const std::string& name,
                                        const std::string& ns) const override {
    auto secret = k8sutils::GetSecret(ctx, name, ns);
    if (!secret) return secret.error();
    return std::move(secret->Data);
  }
};

}  // namespace

std::shared_ptr<const common::SecretReader> ClusterSecrets() {
  static const auto reader = std::make_shared<const KubeSecrets>();
  return reader;
}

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
