// The simulator's test hooks, driven with curl: counters, the last request, fault
// rules and the reset.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "curl.h"

namespace plexatest {
namespace {

using nlohmann::json;
using testsupport::PlexaSim;

// Each test gets its own simulator with the test user and generate 2; the reset test relies on the
// md-proxy listing holding two objects in that state.
class Hooks : public ::testing::Test {
 protected:
  Hooks() : sim_({.users = {{kUser, kPassword}}, .generate = 2}) {}
  // A simulator that failed to start ends the test here, before any curl call.
  void SetUp() override { ASSERT_TRUE(sim_.ok()) << sim_.error(); }

  // Manager call with Basic credentials; `extra` goes before the method and URL, and the JSON
  // content type is sent only with a non-empty body.
  Reply Api(const std::string& method, const std::string& path, const std::string& body = "",
            std::vector<std::string> extra = {}) {
    auto args = BasicArgs();
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-X", method, sim_.base_url() + path});
    if (!body.empty()) args.insert(args.end(), {"-H", "Content-Type: application/json", "--data-binary", body});
    return Curl(sim_, args);
  }
  // Hook call with a bearer token; an empty `token` falls back to the simulator's real one, so a
  // request with no token at all must go through Curl directly.
  Reply Hook(const std::string& method, const std::string& path, const std::string& body = "",
             const std::string& token = "") {
    std::vector<std::string> args = {"-H", "Authorization: Bearer " + (token.empty() ? sim_.hook_token() : token),
                                     "-X", method, sim_.base_url() + path};
    if (!body.empty()) args.insert(args.end(), {"--data-binary", body});
    return Curl(sim_, args);
  }
  // A reply without a numeric result_count makes this conversion throw rather than return a count.
  int Proxies() { return Api("GET", "/api/v1/md-proxies").Json()["result_count"]; }

  PlexaSim sim_;
};

// A create body the manager accepts with 201; the cut cases below use it as a body longer than 5
// bytes and far shorter than 100000.
const char* kProxy = R"({"edge_cluster_id":"ec-1","metadata_server_url":"http://m","secret":"top"})";

TEST_F(Hooks, NeedTheToken) {
  struct stat st {};
  ASSERT_EQ(::stat((sim_.dir() + "/sim-token").c_str(), &st), 0);
  // The token file must be readable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (auto [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/_sim/stats"}, {"GET", "/_sim/last-request?method=GET&path=/"}, {"POST", "/_sim/faults"},
           {"GET", "/_sim/faults"}, {"DELETE", "/_sim/faults"}, {"POST", "/_sim/reset"}}) {
    // Each hook is refused three ways: a wrong bearer token, no credentials, and the manager's own
    // Basic user.
    EXPECT_EQ(Hook(method, path, "", "wrong").status, 401) << method << " " << path;
    EXPECT_EQ(Curl(sim_, {"-X", method, sim_.base_url() + path}).status, 401) << method << " " << path;
    auto basic = BasicArgs();
    basic.insert(basic.end(), {"-X", method, sim_.base_url() + path});
    EXPECT_EQ(Curl(sim_, basic).status, 401) << "the manager's users are not the hooks' " << path;
  }
  // Started without a hook token, the simulator refuses even an empty bearer.
  PlexaSim closed({.users = {{kUser, kPassword}}, .hook_token = false});
  ASSERT_TRUE(closed.ok()) << closed.error();
  EXPECT_EQ(Curl(closed, {"-H", "Authorization: Bearer ", closed.base_url() + "/_sim/stats"}).status, 401);
}

TEST_F(Hooks, CountCallsAndShowTheLastRequest) {
  CurlSession s = OpenSession(sim_);
  auto args = s.Args();
  args.insert(args.end(), {"-A", "probe/1", "-X", "POST", "-H", "Content-Type: application/json", "--data-binary",
                           kProxy, sim_.base_url() + "/api/v1/md-proxies?x=1"});
  ASSERT_EQ(Curl(sim_, args).status, 201);
  Api("GET", "/api/v1/md-proxies");
  Api("GET", "/api/v1/md-proxies?page_size=1");
  // This call carries no credentials, so it is refused, but the stats below still count it.
  Curl(sim_, {sim_.base_url() + "/api/v1/node"});  // refused, still counted

  json stats = Hook("GET", "/_sim/stats").Json();
  EXPECT_EQ(stats["calls"]["GET /api/v1/md-proxies"], 2);
  EXPECT_EQ(stats["calls"]["POST /api/v1/md-proxies"], 1);
  EXPECT_EQ(stats["calls"]["POST /api/session/create"], 1);
  EXPECT_EQ(stats["calls"]["GET /api/v1/node"], 1);
  // Five requests: the session create, the POST, two GETs and the refused node call; the hook
  // calls are left out.
  EXPECT_EQ(stats["requests"], 5);
  EXPECT_FALSE(stats["calls"].contains("GET /_sim/stats")) << "hooks are not counted";
  EXPECT_EQ(stats["sessions"]["created"], 1);

  // Requests are kept by method and path, so the query is not part of the key; "x=1" shows up as
  // its own field.
  json post = sim_.LastRequest("POST", "/api/v1/md-proxies");
  EXPECT_EQ(post["method"], "POST");
  EXPECT_EQ(post["query"], "x=1");
  EXPECT_EQ(post["auth"], "session");
  EXPECT_EQ(post["userAgent"], "probe/1");
  EXPECT_EQ(post["contentType"], "application/json");
  // true because Args() sends the XSRF header by default; the Basic GET below sends none.
  EXPECT_EQ(post["xsrf"], true);
  EXPECT_EQ(post["body"], kProxy);
  EXPECT_EQ(post.dump().find(s.cookie), std::string::npos) << "cookies are never shown";
  json get = sim_.LastRequest("GET", "/api/v1/md-proxies");
  EXPECT_EQ(get["auth"], "basic");
  EXPECT_EQ(get["query"], "page_size=1");
  EXPECT_EQ(get["xsrf"], false);
  EXPECT_EQ(get.dump().find(kPassword), std::string::npos) << "passwords are never shown";
  EXPECT_EQ(sim_.LastRequest("GET", "/api/v1/node")["auth"], "none");
  // A method and path that were never requested give 404.
  EXPECT_EQ(Hook("GET", "/_sim/last-request?method=PUT&path=/api/v1/md-proxies/x").status, 404);
}

TEST_F(Hooks, FaultRulesAnswerStallAndCut) {
  // An injected answer with its own body and type, on the second matching call only.
  ASSERT_TRUE(sim_.SetFault({{"method", "GET"}, {"path_regex", "^/api/v1/transport-zones"}, {"nth", 2}, {"times", 1},
                             {"status", 503}, {"body", "<html>busy</html>"}, {"content_type", "text/html"}}));
  // With nth 2 and times 1, only the second matching call fails: 200, then 503, then 200 again.
  EXPECT_EQ(Api("GET", "/api/v1/transport-zones").status, 200);
  Reply busy = Api("GET", "/api/v1/transport-zones?page_size=1");
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.headers["content-type"], "text/html");
  EXPECT_EQ(busy.body, "<html>busy</html>");
  EXPECT_EQ(Api("GET", "/api/v1/transport-zones").status, 200);
  EXPECT_EQ(sim_.Calls("GET", "/api/v1/transport-zones"), 3) << "faulted requests are counted";

  // A status alone gets the variant's error body.
  ASSERT_TRUE(sim_.SetFault({{"path_regex", "^/api/v1/node$"}, {"status", 500}, {"times", 1}}));
  Reply failed = Api("GET", "/api/v1/node");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.Json()["httpStatus"], "INTERNAL_SERVER_ERROR");

  // A stall: the client gives up first; a patient one gets the answer.
  ASSERT_TRUE(sim_.SetFault({{"path_regex", "^/api/v1/aaa/"}, {"delay_ms", 1500}, {"times", 2}}));
  // curl exits with 28 when --max-time runs out; that stalled call uses the first of the rule's
  // two times.
  EXPECT_EQ(Api("GET", "/api/v1/aaa/user-info", "", {"--max-time", "0.5"}).exit, 28);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Api("GET", "/api/v1/aaa/user-info").status, 200);
  // 1400 rather than 1500 leaves slack for clock granularity while still proving the stall
  // happened.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));

  // A body longer than close_after_bytes is cut: no answer, nothing created.
  const int before = Proxies();
  ASSERT_TRUE(sim_.SetFault({{"method", "POST"}, {"path_regex", "^/api/v1/md-proxies"}, {"close_after_bytes", 5},
                             {"times", 1}}));
  Reply cut = Api("POST", "/api/v1/md-proxies", kProxy);
  // Without a read reply, Curl leaves status at 0 and curl's exit status is nonzero.
  EXPECT_NE(cut.exit, 0);
  EXPECT_EQ(cut.status, 0);
  EXPECT_EQ(Proxies(), before);
  // A shorter body is served first and only its answer is lost: the object exists.
  ASSERT_TRUE(sim_.SetFault({{"method", "POST"}, {"path_regex", "^/api/v1/md-proxies"}, {"close_after_bytes", 100000},
                             {"times", 1}}));
  Reply lost = Api("POST", "/api/v1/md-proxies", kProxy);
  EXPECT_NE(lost.exit, 0);
  EXPECT_EQ(lost.status, 0);
  EXPECT_EQ(Proxies(), before + 1);

  // Several rules can be set at once as an array, and Faults lists them in the order they were
  // sent.
  ASSERT_TRUE(sim_.SetFault(json::array({{{"path_regex", "a"}, {"status", 500}}, {{"path_regex", "b"}, {"nth", 3}}})));
  json rules = sim_.Faults();
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[1]["nth"], 3);
  // An nth of 0 is refused, just like a body that is not JSON.
  EXPECT_EQ(Hook("POST", "/_sim/faults", R"({"nth":0})").status, 400);
  EXPECT_EQ(Hook("POST", "/_sim/faults", "not json").status, 400);
  EXPECT_TRUE(sim_.ClearFaults());
  EXPECT_EQ(sim_.Faults(), json::array());
}

TEST_F(Hooks, ResetReturnsToTheSeeds) {
  CurlSession s = OpenSession(sim_);
  ASSERT_EQ(Api("POST", "/api/v1/md-proxies", kProxy).status, 201);
  // Changes made before the reset: a create, a delete, an open session and a fault rule.
  ASSERT_EQ(Api("DELETE", "/api/v1/dhcp/server-profiles/00000003-0000-4000-8000-000000000001").status, 200);
  ASSERT_TRUE(sim_.SetFault({{"path_regex", "^/nothing"}, {"status", 500}}));
  ASSERT_EQ(Hook("POST", "/_sim/reset").Json(), json::object());

  // The listing is back to its two objects, and the deleted profile exists again.
  EXPECT_EQ(Proxies(), 2);
  EXPECT_EQ(Api("GET", "/api/v1/dhcp/server-profiles/00000003-0000-4000-8000-000000000001").status, 200);
  auto args = s.Args();
  args.push_back(sim_.base_url() + "/api/v1/node");
  EXPECT_EQ(Curl(sim_, args).status, 401) << "sessions ended";
  EXPECT_EQ(sim_.Faults(), json::array());
  json stats = sim_.Stats();
  EXPECT_EQ(stats["sessions"], json::parse(R"({"created":0,"destroyed":0,"open":0})"));
  // Three requests follow the reset: the proxy listing, the profile GET and the refused node call;
  // the hooks are not counted, so there are also three distinct call keys.
  EXPECT_EQ(stats["requests"], 3) << stats;  // those made after the reset
  EXPECT_EQ(stats["calls"].size(), 3u) << stats;
  EXPECT_TRUE(sim_.LastRequest("POST", "/api/v1/md-proxies").is_null());
}

}  // namespace
}  // namespace plexatest
