// What the simulator kit guarantees every simulator, seen from outside: a refused
// body is never held, and client text cannot forge log lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "curl.h"

namespace plexatest {
namespace {

using testsupport::PlexaSim;

// 200 MiB sent without (valid) credentials, or over the cap with them, is
// answered without being held: the simulator's peak resident memory stays far below it.
TEST(PlexaSimLimits, RefusedBodiesAreNeverHeld) {
  for (const char* variant : {"t", "v"}) {
    PlexaSim sim({.variant = variant, .users = {{kUser, kPassword}}});
    ASSERT_TRUE(sim.ok()) << sim.error();
    const std::string big = sim.dir() + "/big.bin";
    std::ofstream(big).close();
    std::filesystem::resize_file(big, 200u << 20);  // sparse: costs no disk
    const bool t = std::string(variant) == "t";
    const std::string url = sim.base_url() + (t ? "/api/v1/md-proxies" : "/api/2.0/vdn/scopes");
    const std::string basic = std::string(kUser) + ":" + kPassword;
    struct Case {
      const char* name;
      std::vector<std::string> args;
      int status;
    } cases[] = {
        {"no credentials", {"-X", "POST", "-T", big, url}, 401},
        {"no credentials, chunked", {"-X", "POST", "-H", "Transfer-Encoding: chunked", "-T", big, url}, 401},
        {"wrong password", {"-u", std::string(kUser) + ":no", "-X", "POST", "-T", big, url}, 403},
        {"a dead session", {"-H", "Cookie: JSESSIONID=gone", "-X", "PUT", "-T", big, url + "/x"}, 401},
        {"unknown path", {"-X", "POST", "-T", big, sim.base_url() + "/nowhere"}, 401},
        {"a GET with a body", {"-X", "GET", "-T", big, url}, 401},
        // curl keeps sending a HEAD's body after the answer: only closing the connection stops it.
        {"a HEAD with a body", {"-X", "HEAD", "-T", big, url}, 401},
        {"the hooks without the token", {"-X", "POST", "-T", big, sim.base_url() + "/_sim/faults"}, 401},
        {"valid credentials, over the cap", {"-u", basic, "-X", "POST", "-T", big, url}, 413},
        // A chunked body cannot be judged by its head: the create reads it up to the cap;
        // a call that takes no body answers without reading it.
        {"valid credentials, chunked over the cap",
         {"-u", basic, "-X", "POST", "-H", "Transfer-Encoding: chunked", "-T", big, url}, t ? 413 : 404},
    };
    const long peak_before = sim.PeakRssKiB();
    ASSERT_GT(peak_before, 0);
    for (const auto& c : cases) {
      Reply r = Curl(sim, c.args);
      EXPECT_EQ(r.status, c.status) << variant << ": " << c.name << ": " << r.err;
    }
    // Far less than one such body was ever held (the chunked case over the cap
    // reads up to the 16 MiB cap before it can tell).
    EXPECT_LT(sim.PeakRssKiB() - peak_before, 40 * 1024) << variant << ": KiB";
    // The simulator still serves.
    EXPECT_EQ(Curl(sim, {"-u", basic, url}).status, 200) << variant;
  }
}

TEST(PlexaSimLimits, LogLinesCannotBeForged) {
  PlexaSim sim({.users = {{kUser, kPassword}}});
  ASSERT_TRUE(sim.ok()) << sim.error();
  const std::string forged = "/x%0a2026-01-01T00:00:00.000Z%20GET%20/forged%20200%0d%1b[2J";
  Reply r = Curl(sim, {"-u", std::string(kUser) + ":" + kPassword, "--globoff", "--path-as-is", sim.base_url() + forged});
  EXPECT_EQ(r.status, 404);
  std::ifstream in(sim.log_file());
  std::stringstream log;
  log << in.rdbuf();
  std::string line;
  int lines = 0;
  for (std::istringstream split(log.str()); std::getline(split, line);) {
    ++lines;
    EXPECT_FALSE(line.starts_with("2026-01-01")) << line;
    EXPECT_EQ(line.find('\r'), std::string::npos);
    EXPECT_EQ(line.find('\x1b'), std::string::npos);
  }
  EXPECT_EQ(lines, 1) << log.str();
  EXPECT_NE(log.str().find(R"(/x\x0a2026-01-01T00:00:00.000Z GET /forged 200\x0d\x1b[2J)"), std::string::npos) << log.str();
}

}  // namespace
}  // namespace plexatest
