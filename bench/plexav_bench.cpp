// Figures of the Plexa-V discovery against the simulator on loopback, with
// N scopes and N switches (--generate N, default 10 000):
//  (a) wall time of NewClientFromAuth + Discover, next to curl fetching the same
//      three replies over one kept-alive connection in the same run (goal: ratio
//      <= 1.5); best of --rounds runs of each;
//  (b) peak resident memory the discovery adds, per object (goal <= 2 KiB), measured
//      in a forked child from its resident size before the discovery to its peak.
// Usage: plexav_bench [--objects N] [--rounds R]
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/log.h"
#include "plexav/plexav.h"
#include "support/child.h"
#include "support/plexa_sim.h"

namespace {

constexpr const char* kUser = "bench";
constexpr const char* kPassword = "bench-pw-plexav-1";

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A line of /proc/self/status ("VmRSS", "VmHWM") in KiB.
long StatusKiB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::string(key).size() + 1);
  }
  return -1;
}

common::Authentication Auth(const testsupport::PlexaSim& sim) {
  common::Authentication a;
  a.Hostname = sim.base_url();
  a.Username = kUser;
  a.Password = kPassword;
  a.TrustedCertificate = sim.ca_pem();
  return a;
}

double connect_seconds = 1e9;  // best NewClientFromAuth of the rounds

// One discovery; false on failure (printed).
bool DiscoverOnce(const testsupport::PlexaSim& sim, std::size_t want) {
  auto auth = Auth(sim);
  const auto start = std::chrono::steady_clock::now();
  auto client = plexav::NewClientFromAuth(&auth);
  connect_seconds = std::min(connect_seconds, Seconds(std::chrono::steady_clock::now() - start));
  if (!client) {
    std::fprintf(stderr, "discovery failed: %s\n", client.error().message().c_str());
    return false;
  }
  auto d = (*client)->Discover();
  if (!d || d->VDNScopes.size() != want || d->VDNSwitches.size() != want) {
    std::fprintf(stderr, "discovery failed: %s\n", d ? "wrong counts" : d.error().message().c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  base::log::SetSink({[](std::string_view) {}, false});  // the client's info lines are not the figure
  int objects = 10000, rounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--objects") objects = std::atoi(argv[i + 1]);
    if (a == "--rounds") rounds = std::atoi(argv[i + 1]);
  }
  testsupport::PlexaSimOptions opts;
  opts.variant = "v";
  opts.users = {{kUser, kPassword}};
  opts.generate = objects;
  testsupport::PlexaSim sim(opts);
  if (!sim.ok()) {
    std::fprintf(stderr, "simulator: %s\n", sim.error().c_str());
    return 1;
  }
  const std::string base = sim.base_url();

  double best_discover = 1e9, best_curl = 1e9;
  for (int r = 0; r < rounds; ++r) {
    auto start = std::chrono::steady_clock::now();
    if (!DiscoverOnce(sim, static_cast<std::size_t>(objects))) return 1;
    best_discover = std::min(best_discover, Seconds(std::chrono::steady_clock::now() - start));

    start = std::chrono::steady_clock::now();
    auto out = testsupport::Run("/usr/bin/curl",
                                {"-sS", "--fail", "--cacert", sim.ca_file(), "-u", std::string(kUser) + ":" + kPassword,
                                 "-H", "Content-Type: application/xml",
                                 base + "/api/2.0/services/dravonconfig", "-o", "/dev/null",
                                 base + "/api/2.0/vdn/scopes", "-o", "/dev/null",
                                 base + "/api/2.0/vdn/switches", "-o", "/dev/null"},
                                {{"PATH", "/usr/bin:/bin"}});
    if (out.status != 0) {
      std::fprintf(stderr, "curl failed: %s\n", out.err.c_str());
      return 1;
    }
    best_curl = std::min(best_curl, Seconds(std::chrono::steady_clock::now() - start));
  }

  // Memory in a child of its own, so that the rounds above do not count.
  int pipefd[2];
  if (pipe(pipefd) != 0) return 1;
  pid_t pid = fork();
  if (pid == 0) {
    close(pipefd[0]);
    long before = StatusKiB("VmRSS");
    long result[2] = {before, DiscoverOnce(sim, static_cast<std::size_t>(objects)) ? StatusKiB("VmHWM") : -1};
    (void)!write(pipefd[1], result, sizeof result);
    _exit(0);
  }
  close(pipefd[1]);
  long result[2] = {-1, -1};
  (void)!read(pipefd[0], result, sizeof result);
  waitpid(pid, nullptr, 0);
  const double per_object = (result[1] - result[0]) * 1024.0 / (2.0 * objects);

  std::printf("Plexa-V Discover, %d scopes + %d switches, best of %d:\n", objects, objects, rounds);
  std::printf("  (a) discovery %.3f s / curl fetch of the same replies %.3f s = %.2f (goal <= 1.5)\n", best_discover,
              best_curl, best_discover / best_curl);
  std::printf("      of which NewClientFromAuth (HTTP client and its trusted roots, probe, credential check) %.3f s\n",
              connect_seconds);
  std::printf("  (b) peak resident memory added: %ld KiB = %.0f B per object (goal <= 2048)\n", result[1] - result[0],
              per_object);
  return 0;
}
