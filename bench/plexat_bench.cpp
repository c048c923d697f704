// The Plexa-T client's figures against plexa-sim with 10 000 objects of every kind
// (page size 1 000):
//   (1) Discover's wall time beside libcurl fetching the same pages over one
//       kept-alive connection (goal: at most 1.5 x);
//   (2) the client's peak resident memory during Discover per object listed
//       (goal: at most 2 KiB);
//   (3) FindObject over 10 000 metadata proxies: the match pass beside decoding the
//       list (goal: the match pass takes at most the decoding time).
// Usage: plexat_bench [ROUNDS]   (default 3; the best round of each figure is shown)
#include <curl/curl.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/log.h"
#include "pki/certificates.h"
#include "plexat/plexat.h"
#include "support/plexa_sim.h"

namespace {

// Object count and credentials. The simulator is generated with these values and every client uses
// them.
constexpr int kObjects = 10000;
constexpr const char* kUser = "bench";
constexpr const char* kPassword = "bench-password";

using Clock = std::chrono::steady_clock;
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Processor time of this process (every thread), in seconds.
double CPUSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  // User and system time are summed, with their microsecond parts converted: 1 s + 200000 µs user
  // plus 0 s + 300000 µs system gives 1.5.
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Parses the first /proc/self/status line that starts with key. The text after the key is read as
// KiB, and -1 means the key was not found.
long ProcKiB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  }
  return -1;
}

// Resets the peak resident set size to the current one.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// libcurl write callback. It appends size × n bytes to the std::string behind out, and returning
// that count tells curl that everything was taken.
size_t Collect(char* p, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, size * n);
  return size * n;
}

// The same pages Discover reads, fetched with one libcurl handle (one connection).
struct CurlFetch {
  // Wall time, reply body bytes and the number of requests for one full pass over all pages.
  double seconds = 0;
  std::size_t bytes = 0;
  int requests = 0;
};
// A single easy handle is reused for every page, which lets libcurl keep one connection alive
// between transfers.
CurlFetch FetchWithCurl(const testsupport::PlexaSim& sim) {
  CurlFetch out;
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_CAINFO, sim.ca_file().c_str());
  curl_easy_setopt(c, CURLOPT_USERNAME, kUser);
  curl_easy_setopt(c, CURLOPT_PASSWORD, kPassword);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Collect);
  std::string body;
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  const std::string base = sim.base_url() + "/api/v1";
  // The five listings, each paged until no cursor comes back.
  const char* paths[] = {"/transport-zones", "/logical-routers?router_type=TIER0", "/logical-routers",
                         "/dhcp/server-profiles", "/md-proxies"};
  auto start = Clock::now();
  for (const char* path : paths) {
    std::string cursor;
    do {
      std::string url = base + path;
      // The cursor joins the query with "&" when the path already has one, such as the TIER0
      // router filter, and with "?" otherwise.
      if (!cursor.empty()) url += std::string(std::string(path).find('?') == std::string::npos ? "?" : "&") + "cursor=" + cursor;
      body.clear();
      curl_easy_setopt(c, CURLOPT_URL, url.c_str());
      // A failed transfer ends paging for this path only. The next path is still fetched.
      if (curl_easy_perform(c) != CURLE_OK) {
        std::fprintf(stderr, "curl failed on %s\n", url.c_str());
        break;
      }
      ++out.requests;
      out.bytes += body.size();
      cursor.clear();
      // The cursor is the text after the last "\"cursor\":\"" in the body. 10 is that marker's
      // length, and the value runs up to the next quote. With no marker, the cursor stays empty
      // and paging stops.
      if (auto at = body.rfind("\"cursor\":\""); at != std::string::npos) {
        auto end = body.find('"', at + 10);
        cursor = body.substr(at + 10, end - at - 10);
      }
    } while (!cursor.empty());
  }
  out.seconds = Seconds(Clock::now() - start);
  curl_easy_cleanup(c);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // At least one round, even for a zero or non-numeric argument.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  // Log output is discarded so it does not add to the timings.
  base::log::SetSink({[](std::string_view) {}, false});
  testsupport::PlexaSim sim({.users = {{kUser, kPassword}}, .generate = kObjects});
  if (!sim.ok()) {
    std::fprintf(stderr, "plexa-sim: %s\n", sim.error().c_str());
    return 1;
  }
  auto ca = pki::PEMToCertificate(sim.ca_pem());
  if (!ca) return 1;
  auto ctx = base::Context::Background();
  auto client = plexat::NewClient(ctx, "https://" + sim.host_port(), kUser, kPassword, *ca, {false});
  if (!client) {
    std::fprintf(stderr, "client: %s\n", client.error().message().c_str());
    return 1;
  }

  // Starting at 1e9 means the first round always replaces each best figure.
  double best_discover = 1e9, best_curl = 1e9, cpu = 1e9;
  double per_object = 0;
  std::size_t objects = 0;
  CurlFetch fetch;
  for (int r = 0; r < rounds; ++r) {
    const long rss_before = ProcKiB("VmRSS:");
    // The peak is reset before each Discover, so VmHWM afterwards reflects only this round's
    // growth above rss_before.
    ResetPeak();
    auto start = Clock::now();
    const double cpu_start = CPUSeconds();
    auto d = (*client)->Discover(ctx);
    const double t = Seconds(Clock::now() - start);
    cpu = std::min(cpu, CPUSeconds() - cpu_start);
    const long peak = ProcKiB("VmHWM:");
    if (!d) {
      std::fprintf(stderr, "discover: %s\n", d.error().message().c_str());
      return 1;
    }
    // Objects listed are the sum of all six result lists. The per-object memory figure is based on
    // this count.
    objects = d->DHCPProfiles.size() + d->MetadataProxies.size() + d->Routers.size() + d->PolicyGateways.size() +
              d->OverlayTransportZones.size() + d->VLANTransportZones.size();
    best_discover = std::min(best_discover, t);
    // The first round only: later ones reuse what the allocator kept.
    if (r == 0) per_object = (peak - rss_before) * 1024.0 / static_cast<double>(objects);
    // Overwriting the result releases the discovered lists before curl runs, so they do not stay
    // resident into the next round.
    d = base::Error("released");
    CurlFetch f = FetchWithCurl(sim);
    // The whole record of the fastest curl pass is kept, so its page and byte counts are the ones
    // printed.
    if (f.seconds < best_curl) {
      best_curl = f.seconds;
      fetch = f;
    }
  }
  std::printf("(1) Discover of %zu objects: %.3f s; curl, same %d pages (%.1f MiB) on one connection: %.3f s; "
              "ratio %.2f (goal <= 1.5); client processor time %.3f s\n",
              objects, best_discover, fetch.requests, fetch.bytes / 1048576.0, best_curl, best_discover / best_curl, cpu);
  std::printf("(2) client peak RSS during Discover: %.0f B per object (goal <= 2048)\n", per_object);

  // (3) The raw pages of the proxies, decoded, then matched.
  std::vector<std::string> pages;
  // Pages through /md-proxies with the client's own API. Each page is decoded only to read its
  // cursor, and its raw body is kept for the timed decoding below.
  std::string cursor;
  do {
    auto resp = (*client)->API->Call(ctx, "GET", "/md-proxies" + (cursor.empty() ? "" : "?cursor=" + cursor));
    if (!resp) return 1;
    sdk::plexat::List<plexat::MetadataProxy> page;
    if (base::json::Unmarshal(resp->body, page)) return 1;
    cursor = page.Cursor;
    pages.push_back(std::move(resp->body));
  } while (!cursor.empty());
  double best_decode = 1e9, best_match = 1e9;
  std::size_t matched = 0;
  plexat::MetadataProxy want;
  want.DisplayName = "mdp-09999";
  want.EdgeClusterId = "ec-1";
  want.MetadataServerUrl = "http://169.254.169.254:8775/09999";
  // Each round decodes every kept page from scratch into all, timed as the decoding figure. The
  // match pass is then timed on its own.
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    std::vector<plexat::MetadataProxy> all;
    for (const auto& body : pages) {
      sdk::plexat::List<plexat::MetadataProxy> page;
      if (base::json::Unmarshal(body, page)) return 1;
      std::move(page.Results.begin(), page.Results.end(), std::back_inserter(all));
    }
    best_decode = std::min(best_decode, Seconds(Clock::now() - start));
    start = Clock::now();
    // The lister hands over the already decoded list, so the match timer excludes decoding. The
    // field-name groups are passed as given.
    auto found = (*client)->FindObject<plexat::MetadataProxy>(
        ctx, want, [&](const base::Context&) -> base::Result<std::vector<plexat::MetadataProxy>> { return std::move(all); },
        {{"Id"}, {"DisplayName", "EdgeClusterId", "MetadataServerUrl"}});
    best_match = std::min(best_match, Seconds(Clock::now() - start));
    if (!found) return 1;
    // The match count comes from the last round.
    matched = found->size();
  }
  std::printf("(3) FindObject over %d proxies (%zu match): match pass %.1f ms, decoding the list %.1f ms, "
              "ratio %.2f (goal <= 1)\n",
              kObjects, matched, best_match * 1e3, best_decode * 1e3, best_match / best_decode);
  (*client)->Close(ctx).Ignore();
  return 0;
}
