// helm-standin: a Helm container for the fake cluster. It checks the environment a
// Helm job hands its container (HELM_REPO, HELM_TIMEOUT_IN_SEC, CHART_NAME,
// SERVICE_NAME, NAMESPACE, VALUES_PATH, in that order of importance), that the
// values file is there (for an update) and, with -expect, that it holds the given
// text; prints what it found and exits as scripted.
//
//   helm-standin [-root DIR] [-delete] [-expect TEXT] [-exit N]
//
// -root is where the pod's volumes were materialised (default: $FAKE_KUBE_ROOT, as
// the fake cluster's kubelet sets it, else $CONTAINER_ROOT, or "/"). Exit status: N (default 0) when the checks pass, 3 when they fail.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "base/flags.h"

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

int Bad(const std::string& what) {
  std::fprintf(stderr, "helm-standin: %s\n", what.c_str());
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  base::flags::FlagSet fs("helm-standin");
  std::string* root = fs.String("root", Env("FAKE_KUBE_ROOT").empty() ? Env("CONTAINER_ROOT") : Env("FAKE_KUBE_ROOT"), "directory the pod's volumes were materialised under");
  bool* del = fs.Bool("delete", false, "run as the delete job: no values file is expected");
  std::string* expect = fs.String("expect", "", "text the values file must hold");
  long long* code = fs.Int("exit", 0, "exit status once the checks pass");
  if (auto err = fs.Parse(std::vector<std::string>(argv + 1, argv + argc))) {
    std::fprintf(stderr, "%s\n%s", err.message().c_str(), fs.Usage().c_str());
    return 2;
  }
  for (const char* v : {"CHART_NAME", "SERVICE_NAME", "NAMESPACE", "VALUES_PATH"}) {
    if (Env(v).empty()) return Bad(std::string(v) + " is not set");
  }
  const std::string timeout = Env("HELM_TIMEOUT_IN_SEC");
  char* end = nullptr;
  std::strtoll(timeout.c_str(), &end, 10);
  if (timeout.empty() || *end != '\0') return Bad("HELM_TIMEOUT_IN_SEC is not a number: " + timeout);
  const std::string expected_path = "/etc/" + Env("SERVICE_NAME") + "/spec";
  if (Env("VALUES_PATH") != expected_path) return Bad("VALUES_PATH is " + Env("VALUES_PATH"));
  std::printf("helm-standin: %s chart %s for %s in %s (repo \"%s\", timeout %s)\n", *del ? "delete" : "update",
              Env("CHART_NAME").c_str(), Env("SERVICE_NAME").c_str(), Env("NAMESPACE").c_str(),
              Env("HELM_REPO").c_str(), timeout.c_str());
  if (!*del) {
    std::string dir = *root;
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    std::ifstream in(dir + Env("VALUES_PATH"), std::ios::binary);
    if (!in) return Bad("cannot read the values at " + dir + Env("VALUES_PATH"));
    std::stringstream ss;
    ss << in.rdbuf();
    std::printf("helm-standin: %zu bytes of values\n", ss.str().size());
    if (!expect->empty() && ss.str() != *expect) return Bad("the values are not the expected ones: " + ss.str());
  }
  std::fflush(stdout);
  return static_cast<int>(*code);
}
