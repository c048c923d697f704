// Load on the manager simulator: fresh requests while many connections sit idle,
// then sequential requests over one kept-alive connection. Prints latencies,
// requests per second, and the simulator's resident memory and open descriptors
// before and after.
//
//   build/bin/manager_sim_load [idle-connections] [sequential-requests]
#include <dirent.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/manager_sim.h"

namespace {

using Clock = std::chrono::steady_clock;

int OpenFds(pid_t pid) {
  DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (d == nullptr) return -1;
  int n = 0;
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

int Threads(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

std::unique_ptr<httplib::SSLClient> Client(const testsupport::ManagerSim& sim) {
  auto cli = std::make_unique<httplib::SSLClient>(sim.host(), sim.port());
  cli->set_ca_cert_path(sim.ca_file().c_str());
  cli->enable_server_certificate_verification(true);
  cli->set_keep_alive(true);
  cli->set_read_timeout(60);
  return cli;
}

void Report(const char* when, const testsupport::ManagerSim& sim) {
  std::printf("%-26s VmRSS %6ld KiB  open fds %4d  threads %4d\n", when, sim.RssKiB(), OpenFds(sim.pid()),
              Threads(sim.pid()));
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int idle = argc > 1 ? std::atoi(argv[1]) : 200;
  const int sequential = argc > 2 ? std::atoi(argv[2]) : 2000;
  testsupport::ManagerSim sim({.users = {{"bench@local", "bench-password"}}, .libraries = {"lib"}});
  if (!sim.ok()) {
    std::fprintf(stderr, "manager_sim_load: %s\n", sim.error().c_str());
    return 1;
  }
  std::printf("manager-sim at %s, %d idle connections, %d sequential requests\n", sim.base_url().c_str(), idle,
              sequential);
  Report("at start", sim);

  // Idle connections: half never start TLS, half stay kept alive after one request.
  std::vector<int> raw;
  std::vector<std::unique_ptr<httplib::SSLClient>> kept;
  for (int i = 0; i < idle; ++i) {
    if (i % 2 == 0) {
      raw.push_back(sim.DialRaw());
    } else {
      kept.push_back(Client(sim));
      auto r = kept.back()->Get("/sdk");
      if (!r || r->status != 200) std::fprintf(stderr, "idle connection %d: request failed\n", i);
    }
  }
  Report("with idle connections", sim);

  // Fresh clients, one new TLS connection each, while the idle ones stay.
  std::vector<double> fresh;
  for (int i = 0; i < 20; ++i) {
    auto start = Clock::now();
    auto cli = Client(sim);
    auto r = cli->Get("/sdk");
    fresh.push_back(Ms(Clock::now() - start));
    if (!r || r->status != 200) std::fprintf(stderr, "fresh request %d failed\n", i);
  }
  std::sort(fresh.begin(), fresh.end());
  std::printf("fresh requests beside idle ones: median %.1f ms, max %.1f ms (new TLS connection each)\n",
              fresh[fresh.size() / 2], fresh.back());

  // Sequential REST calls over one kept-alive connection with a session.
  auto api = Client(sim);
  auto login = api->Post("/rest/com/korvane/cis/session",
                         {httplib::make_basic_authentication_header("bench@local", "bench-password")}, "",
                         "application/json");
  if (!login || login->status != 200) {
    std::fprintf(stderr, "manager_sim_load: login failed\n");
    return 1;
  }
  std::string cookie = login->get_header_value("Set-Cookie");
  httplib::Headers headers = {{"Cookie", cookie.substr(0, cookie.find(';'))}};
  int failed = 0;
  auto start = Clock::now();
  for (int i = 0; i < sequential; ++i) {
    auto r = api->Get("/rest/com/korvane/content/library", headers);
    failed += !r || r->status != 200;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("sequential requests: %d in %.2f s = %.0f requests/s (%d failed)\n", sequential, seconds,
              sequential / seconds, failed);
  Report("after the requests", sim);

  for (int fd : raw) ::close(fd);
  kept.clear();
  api.reset();
  // Let the simulator notice the closed connections.
  for (int i = 0; i < 100 && sim.Stats()["connections_open"] != 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Report("idle connections closed", sim);
  // Threads without work end after a while (ten seconds).
  for (int i = 0; i < 150 && Threads(sim.pid()) > 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Report("idle threads ended", sim);
  return failed == 0 ? 0 : 1;
}
