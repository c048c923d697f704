// Collection of a large inventory from the manager simulator on loopback: the SDK's
// initial collection (time, round trips, bytes, client peak memory) against a plain
// pugixml parse of the same replies, a later wait after 100 changes, and the
// simulator's own time per WaitForUpdatesEx.
//
//   inventory_bench [--entities N] [--batch N]      (defaults: 100000, 1000)
#include <httplib.h>
#include <pugixml.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/resource.h>
#include <string>
#include <vector>

#include "base/format.h"
#include "sdk/dravon/client.h"
#include "sdk/dravon/soap.h"
#include "si/collector.h"
#include "support/manager_sim.h"
#include "utils/http/client.h"

using namespace sdk::dravon;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

const base::Context kCtx = base::Context::Background();

// Reads the process's peak resident size (VmHWM) in KiB from /proc/self/status. substr(6) drops
// the "VmHWM:" prefix, and stol skips the spaces and stops at " kB". If no such line is found, the
// result is 0.
long PeakKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// Same as PeakKiB, but for the current resident size (VmRSS). It serves as the baseline taken just
// before collection, so the growth is peak minus this value.
long CurrentKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// Converts a steady_clock duration to fractional seconds, for example 1500 ms to 1.5.
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Processor time of this process so far (every thread, user and system).
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // Turns a timeval into seconds: tv_sec 2 with tv_usec 250000 gives 2.25. User and system time
  // are then added together.
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

// Page faults of this process so far (first touches of memory, every thread).
long Faults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // Minor and major faults are summed, because both count pages this process touched for the first
  // time.
  return u.ru_minflt + u.ru_majflt;
}


// Builds the filter from si::DefaultCollectorSpec: one property set per type with only its listed
// paths (All = false). It has a single object set that starts at the container view, keeps the
// view itself (Skip = false) and follows its "view" property to reach every object the view holds.
PropertyFilterSpec DefaultFilter(const ManagedObjectReference& view) {
  PropertyFilterSpec spec;
  for (const auto& [type, paths] : si::DefaultCollectorSpec()) spec.PropSet.push_back({.Type = type, .All = false, .PathSet = paths});
  spec.ObjectSet = {{.Obj = view, .Skip = false,
                     .SelectSet = {SelectionSpec::Of({.Name = "", .Type = "ContainerView", .Path = "view"})}}};
  return spec;
}

// The simulator: started here, or (when generating the inventory takes longer than
// the launcher waits, on a loaded machine) one already running, named by
// INVENTORY_BENCH_SIM=HOST:PORT, INVENTORY_BENCH_CA=FILE and INVENTORY_BENCH_HOOK_TOKEN
// (the token it wrote with --sim-token-out), with a user bench:pw.
struct Sim {
  // Set only when the simulator is started here. It is null when an already running simulator is
  // named through the environment.
  std::unique_ptr<testsupport::ManagerSim> owned;
  std::string host, ca_file, hook_token;
  int port = 0;
  // Gives "HOST:PORT". It is used to build the SDK URL.
  std::string host_port() const { return host + ":" + std::to_string(port); }
  // Asks the simulator's /_sim/stats hook, using the hook token as bearer. A failed request or a
  // non-200 status gives an empty json. A body that is not valid JSON makes json::parse throw.
  json Stats() const {
    httplib::SSLClient cli(host, port);
    cli.set_ca_cert_path(ca_file.c_str());
    cli.enable_server_certificate_verification(true);
    cli.set_bearer_token_auth(hook_token);
    auto r = cli.Get("/_sim/stats");
    return r && r->status == 200 ? json::parse(r->body) : json();
  }
};

// Only the per-SOAP-method figures are kept. Indexing the temporary returned by Stats yields null
// if the stats could not be read.
json SimStats(const Sim& sim) { return sim.Stats()["soap_methods"]; }

}  // namespace

int main(int argc, char** argv) {
  int entities = 100000, batch = 1000;
  // Options are read in pairs. A trailing option without a value is ignored, unknown ones are
  // skipped, and a non-numeric value becomes 0 through atoi.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--entities") == 0) entities = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--batch") == 0) batch = std::atoi(argv[i + 1]);
  }
  auto t0 = Clock::now();
  Sim sim;
  // The host is everything before the last colon and the port everything after it. A missing CA or
  // token variable leaves that field empty.
  if (const char* running = std::getenv("INVENTORY_BENCH_SIM")) {
    std::string hp = running;
    sim.host = hp.substr(0, hp.rfind(':'));
    sim.port = std::atoi(hp.c_str() + hp.rfind(':') + 1);
    sim.ca_file = std::getenv("INVENTORY_BENCH_CA") ? std::getenv("INVENTORY_BENCH_CA") : "";
    sim.hook_token = std::getenv("INVENTORY_BENCH_HOOK_TOKEN") ? std::getenv("INVENTORY_BENCH_HOOK_TOKEN") : "";
  } else {
    // The launched simulator gets the bench:pw user and an inventory of the requested size. Its
    // log is discarded to /dev/null.
    sim.owned = std::make_unique<testsupport::ManagerSim>(testsupport::ManagerSimOptions{
        .users = {{"bench", "pw"}}, .extra_args = {"--inventory-scale", std::to_string(entities), "--log", "/dev/null"}});
    if (!sim.owned->ok()) {
      std::fprintf(stderr, "simulator: %s\n", sim.owned->error().c_str());
      return 1;
    }
    sim.host = sim.owned->host();
    sim.port = sim.owned->port();
    sim.ca_file = sim.owned->ca_file();
    sim.hook_token = sim.owned->hook_token();
    std::printf("simulator with %d entities ready in %.1f s\n", entities, Seconds(Clock::now() - t0));
  }

  // The whole CA file is read into memory. It is given to the SDK client and later to the raw HTTP
  // client as an extra trusted root.
  std::ifstream ca_in(sim.ca_file);
  std::stringstream ca;
  ca << ca_in.rdbuf();
  auto url = utils::ParseURI("https://" + sim.host_port() + "/sdk");
  url->User = utils::Userinfo{"bench", "pw"};
  // Creating the client logs in with the user info in the URL, which is why a failure here is
  // reported as a login error.
  auto client = Client::NewClient(kCtx, *url, false, ca.str());
  if (!client) {
    std::fprintf(stderr, "login: %s\n", client.error().message().c_str());
    return 1;
  }
  Client& c = **client;

  // ---- Initial collection through the SDK, keeping what an inventory keeps --------
  const long rss_before = CurrentKiB();
  // A collector, a recursive container view from the root folder and a filter over that view must
  // all exist before collection starts. Any one failing ends the run.
  auto collector = c.CreatePropertyCollector(kCtx);
  auto view = c.CreateContainerView(kCtx, c.ServiceContent().RootFolder, {}, true);
  auto filter = c.CreateFilter(kCtx, *collector, DefaultFilter(*view), true);
  if (!collector || !view || !filter) {
    std::fprintf(stderr, "filter setup failed\n");
    return 1;
  }
  // This snapshot is taken before collection so the simulator's accumulated WaitForUpdatesEx time
  // can be differenced afterwards.
  json stats0 = SimStats(sim);
  // Keyed by object reference value. A later batch for the same object replaces its earlier change
  // set.
  std::map<std::string, std::vector<PropertyChange>> inventory;
  std::string version;
  int rounds = 0;
  auto start = Clock::now();
  const double cpu0 = CpuSeconds();
  const long faults0 = Faults();
  // The library's collection: each batch is decoded and kept while the next one is
  // asked for.
  base::Error collected = c.WaitForUpdateSets(
      kCtx, *collector, version, WaitOptions{.MaxWaitSeconds = 0, .MaxObjectUpdates = batch}, [&](UpdateSet& set) {
        // Each callback is one batch. The last batch's version is kept, and the later incremental
        // wait starts from it.
        ++rounds;
        version = set.Version;
        for (auto& fu : set.FilterSet) {
          // Change sets are moved out of the batch, so the map owns them while the SDK fetches the
          // next batch.
          for (auto& ou : fu.ObjectSet) inventory[ou.Obj.Value] = std::move(ou.ChangeSet);
        }
      });
  // The run fails on an error and also when no batch arrived at all.
  if (collected || rounds == 0) {
    std::fprintf(stderr, "wait: %s\n", collected ? collected.message().c_str() : "no updates");
    return 1;
  }
  const double collect_s = Seconds(Clock::now() - start);
  const double collect_cpu_s = CpuSeconds() - cpu0;
  const long collect_faults = Faults() - faults0;
  // VmHWM covers the whole process lifetime, so the peak also includes memory in use before
  // rss_before was taken.
  const long peak = PeakKiB();
  json stats1 = SimStats(sim);
  // The default {"micros": 0} covers a simulator that had not recorded this method before the
  // first snapshot. The later snapshot must contain it, or get<double> throws.
  const double sim_wait_us = stats1["WaitForUpdatesEx"]["micros"].get<double>() -
                             stats0.value("WaitForUpdatesEx", json{{"micros", 0}})["micros"].get<double>();

  // ---- A later wait after 100 changes (before the raw fetch below, so that the
  // client's connection is not left idle past the simulator's keep-alive time) ----
  json ops = json::array();
  // Changes 100 VMs, vm-7, vm-14 up to vm-700, by setting their summary's overallStatus to yellow.
  for (int i = 1; i <= 100; ++i) {
    ops.push_back({{"op", "change"}, {"id", "vm-" + std::to_string(i * 7)},
                   {"props", {{"summary", {{"_type", "VirtualMachineSummary"}, {"overallStatus", "yellow"}}}}}});
  }
  // A separate hook client posts the changes with the simulator's bearer token. A failed or
  // non-200 post ends the run with status 1 and no message.
  httplib::SSLClient hooks(sim.host, sim.port);
  hooks.set_ca_cert_path(sim.ca_file.c_str());
  hooks.enable_server_certificate_verification(true);
  hooks.set_bearer_token_auth(sim.hook_token);
  auto posted = hooks.Post("/_sim/inventory", ops.dump(), "application/json");
  if (!posted || posted->status != 200) return 1;
  // The snapshots taken before (stats2) and after (stats3) this single wait give the simulator's
  // time for that call alone.
  json stats2 = SimStats(sim);
  start = Clock::now();
  auto later = c.WaitForUpdatesEx(kCtx, *collector, version, WaitOptions{.MaxWaitSeconds = 0, .MaxObjectUpdates = batch});
  const double later_s = Seconds(Clock::now() - start);
  json stats3 = SimStats(sim);
  // The outer check catches an error. The inner one catches a call that succeeded but returned no
  // update set.
  if (!later || !*later) {
    std::fprintf(stderr, "wait after the changes: %s\n", later ? "no updates" : later.error().message().c_str());
    return 1;
  }
  std::size_t later_updates = 0;
  // Counts object updates across every filter update in the reply.
  for (const auto& fu : (*later)->FilterSet) later_updates += fu.ObjectSet.size();
  const double later_sim_us =
      stats3["WaitForUpdatesEx"]["micros"].get<double>() - stats2["WaitForUpdatesEx"]["micros"].get<double>();
  // An idle wait while everything is watched.
  start = Clock::now();
  // Twenty waits from the same version, timed together and then divided by idle_n to give a mean
  // per call.
  const int idle_n = 20;
  for (int i = 0; i < idle_n; ++i) {
    auto idle = c.WaitForUpdatesEx(kCtx, *collector, (*later)->Version, WaitOptions{.MaxWaitSeconds = 0});
    if (!idle) return 1;
  }
  const double idle_s = Seconds(Clock::now() - start) / idle_n;
  json stats4 = SimStats(sim);
  const double idle_sim_us =
      (stats4["WaitForUpdatesEx"]["micros"].get<double>() - stats3["WaitForUpdatesEx"]["micros"].get<double>()) / idle_n;

  // ---- The same replies fetched raw, and parsed by pugixml alone ------------------
  utils::http::ClientOptions opt;
  // The raw client trusts the same CA and accepts bodies up to 256 << 20 = 268435456 bytes. It
  // shares the SDK client's cookie jar, so its requests carry the logged-in session.
  opt.tls.extra_roots_pem.push_back(ca.str());
  opt.max_body_bytes = 256u << 20;
  utils::http::Client raw(opt, c.HTTPClient().jar());
  // A second collector, view and filter are needed because their version starts out empty. The raw
  // fetch therefore receives the full inventory again instead of continuing from the first
  // collector's version.
  auto raw_collector = c.CreatePropertyCollector(kCtx);
  auto raw_view = c.CreateContainerView(kCtx, c.ServiceContent().RootFolder, {}, true);
  if (!raw_collector || !raw_view || !c.CreateFilter(kCtx, *raw_collector, DefaultFilter(*raw_view), true)) return 1;
  std::string raw_version;
  std::size_t bytes = 0;
  double parse_s = 0, fetch_s = 0;
  long parse_faults = 0;
  int raw_rounds = 0;
  // Each request counts as one round. The loop stops once a reply's truncated element is not
  // "true".
  for (bool more = true; more; ++raw_rounds) {
    Request req("WaitForUpdatesEx", *raw_collector);
    // The first request carries no version, so the full collection starts from scratch.
    if (!raw_version.empty()) req.Text("version", raw_version);
    req.Object("options", WaitOptions{.MaxWaitSeconds = 0, .MaxObjectUpdates = batch});
    utils::http::Request hr;
    hr.method = "POST";
    // The request goes to the same SDK endpoint with the SOAP content type and action header,
    // built by hand and without the SDK's decoding.
    hr.url = c.URL().String();
    hr.body = req.Envelope();
    hr.headers.Set("Content-Type", "text/xml; charset=\"utf-8\"");
    hr.headers.Set("SOAPAction", "urn:cirq25/6.7");
    // Fetch time covers HTTP, TLS and the simulator's work. The parse timer below brackets only
    // load_buffer and the faults it causes.
    auto f0 = Clock::now();
    auto resp = raw.Do(hr);
    fetch_s += Seconds(Clock::now() - f0);
    if (!resp || resp->status != 200) return 1;
    bytes += resp->body.size();
    auto p0 = Clock::now();
    const long pf0 = Faults();
    pugi::xml_document doc;
    doc.load_buffer(resp->body.data(), resp->body.size());
    parse_s += Seconds(Clock::now() - p0);
    parse_faults += Faults() - pf0;
    // Walks Envelope, Body and the response element by first children down to returnval. If the
    // reply has another shape, the nodes are empty, child_value gives "", and the loop ends.
    pugi::xml_node rv = doc.first_child().first_child().first_child().child("returnval");
    raw_version = rv.child_value("version");
    more = std::string(rv.child_value("truncated")) == "true";
  }

  const std::size_t n = inventory.size();
  std::printf("initial collection: %zu entities, %d round trips of up to %d, %.3f s wall\n", n, rounds, batch, collect_s);
  std::printf("  client processor time (all threads): %.3f s, %ld page faults\n", collect_cpu_s, collect_faults);
  // The n ? guard avoids dividing by zero when nothing was collected.
  std::printf("  bytes on the wire (replies): %.1f MiB (%zu B/entity)\n", bytes / 1048576.0, n ? bytes / n : 0);
  std::printf("  plain pugixml parse of the same replies: %.3f s -> collection is %.2fx the parse (goal <= 3x)\n",
              parse_s, collect_s / parse_s);
  std::printf("  page faults in that parse: %ld\n", parse_faults);
  std::printf("  raw fetch of the same replies (HTTP+TLS, simulator work): %.3f s over %d round trips\n", fetch_s,
              raw_rounds);
  // Bytes per entity is the KiB growth times 1024 over n. For example, 204800 KiB of growth for
  // 100000 entities gives about 2097 B.
  std::printf("  client peak RSS %.1f MiB, %.1f MiB above the start: %.0f B/entity (goal <= 4096)\n", peak / 1024.0,
              (peak - rss_before) / 1024.0, n ? (peak - rss_before) * 1024.0 / n : 0.0);
  // The mean per call divides the simulator's total by the number of SDK batches.
  std::printf("  simulator time in WaitForUpdatesEx: %.3f s total, %.1f ms per call\n", sim_wait_us / 1e6,
              sim_wait_us / 1e3 / rounds);
  std::printf("wait after 100 changes: %zu updates in %.4f s = %.3f%% of the initial collection (goal <= 1%%)\n",
              later_updates, later_s, 100 * later_s / collect_s);
  std::printf("  simulator time for that wait: %.2f ms\n", later_sim_us / 1e3);
  std::printf("idle wait (maxWaitSeconds 0, %zu entities watched): %.2f ms per call, simulator %.3f ms\n", n,
              idle_s * 1e3, idle_sim_us / 1e3);
  // Any logout error is ignored because every figure has already been printed.
  c.Logout(kCtx).Ignore();
  return 0;
}
