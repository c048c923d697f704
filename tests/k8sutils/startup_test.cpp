// Client creation at start-up. The clients are process-wide and built once, so each
// case runs in a fresh child process (a death test in the "threadsafe" style).
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "k8sutils/kubeclient.h"

namespace k8sutils {
namespace {

namespace fs = std::filesystem;

// Makes a fresh empty directory under the system temp directory: mkdtemp replaces the trailing
// XXXXXX in the buffer in place, so the returned text is the final path.
std::string MakeHome() {
  std::string tmpl = (fs::temp_directory_path() / "k8shome-XXXXXX").string();
  return mkdtemp(tmpl.data());
}

// With HOME empty and KUBERNETES_SERVICE_HOST unset, no configuration can be found. InitClients
// must log both init failures in that order and carry on, leaving all three clients null.
// GetSecret must then fail with the nil-singleton message. The child reports its own checks
// through its exit code, and the regex checks its stderr.
TEST(StartupDeathTest, WithoutAnyConfigurationLogsTwiceAndGoesOn) {
  // The threadsafe style runs the child by re-executing the test binary, so the once-built clients
  // start from nothing in each case.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::string home = MakeHome();
        setenv("HOME", home.c_str(), 1);
        unsetenv("KUBERNETES_SERVICE_HOST");
        InitClients();
        bool absent = !ClientSet() && !ExtClient() && !GetK8sClient();
        auto secret = GetSecret(base::Context::Background(), "managedpasswords", "lcm");
        fs::remove_all(home);
        std::exit(absent && !secret && secret.error().message() == "cannot get secret: clientSet singleton is nil" ? 0
                                                                                                                  : 1);
      },
      ::testing::ExitedWithCode(0),
      "level=error msg=\"cannot init k8sClient: [^\"]*\\\\n\"(.|\n)*level=error msg=\"cannot init k8s ext client: ");
}

// A kubeconfig in HOME pointing at a local server must produce all three clients with no request
// sent. The single GetSecret call must then reach the server exactly once and come back as
// NotFound.
TEST(StartupDeathTest, KubeconfigInHomeIsUsedWithoutARequest) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atomic<int> requests{0};
        httplib::Server server;
        server.set_keep_alive_max_count(1);
        server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
          ++requests;
          // Answers 404 only when the bearer token written into the kubeconfig is sent, and 401
          // otherwise.
          res.status = req.get_header_value("Authorization") == "Bearer tok" ? 404 : 401;
          res.set_content(R"({"kind":"Status","reason":"NotFound","message":"secrets \"x\" not found"})",
                          "application/json");
        });
        int port = server.bind_to_any_port("127.0.0.1");
        std::thread t([&] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::yield();

        std::string home = MakeHome();
        fs::create_directories(home + "/.kube");
        std::ofstream(home + "/.kube/config")
            << "current-context: c\ncontexts:\n- name: c\n  context: {cluster: k, user: u}\n"
               "clusters:\n- name: k\n  cluster: {server: 'http://127.0.0.1:" << port << "'}\n"
               "users:\n- name: u\n  user: {token: tok}\n";
        setenv("HOME", home.c_str(), 1);
        InitClients();
        bool present = ClientSet() && ExtClient() && GetK8sClient();
        int at_start = requests.load();
        auto secret = GetSecret(base::Context::Background(), "x", "lcm");
        bool used = !secret && IsNotFound(secret.error()) && requests.load() == 1;
        server.stop();
        t.join();
        fs::remove_all(home);
        std::exit(present && at_start == 0 && used ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace k8sutils
