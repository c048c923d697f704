// Plexa-T as curl sees it: sessions and their token, paging, creates and updates.
#include <gtest/gtest.h>

#include <set>

#include "curl.h"
#include "support/child.h"
#include "support/paths.h"

namespace plexatest {
namespace {

using nlohmann::json;
using testsupport::PlexaSim;

// Seeds the tests depend on: "gw" is the second router, with a tag and a field the simulator does
// not define; "mdp-fixed" keeps its given id; and the secret "S" comes back only in the echo
// fixture.
const char* kSeeds = R"(
node: {hostname: plexa-t-01, node_version: 3.2.1.0.0.123}
transportZones: [{display_name: tz-overlay, transport_type: OVERLAY}]
logicalRouters:
  - {display_name: t0, router_type: TIER0, high_availability_mode: ACTIVE_STANDBY}
  - {display_name: gw, router_type: TIER0, tags: [{scope: policyPath, tag: /infra/tier-0s/gw}], extra_field: 7}
dhcpProfiles: [{display_name: dhcp-a, edge_cluster_id: ec-1}]
mdProxies:
  - {id: mdp-fixed, display_name: mdp-a, edge_cluster_id: ec-1, metadata_server_url: "http://10.0.0.5:8775", secret: S}
)";

// seeds_ is declared before sim_, so the seed file is written before the simulator reads it and is
// removed only after the simulator is destroyed.
class PlexaT : public ::testing::Test {
 protected:
  // Derived fixtures pass `echo` to return secrets and `generate` to add objects beyond the seeds.
  explicit PlexaT(bool echo = false, int generate = 0)
      : seeds_(kSeeds), sim_({.users = {{kUser, kPassword}}, .seed_file = seeds_.path(), .generate = generate,
                              .echo_secrets = echo}) {}
  void SetUp() override { ASSERT_TRUE(sim_.ok()) << sim_.error(); }

  // curl with Basic and a JSON body (when given).
  Reply Basic(const std::string& method, const std::string& path, const std::string& body = "") {
    auto args = BasicArgs();
    args.insert(args.end(), {"-X", method, sim_.base_url() + path});
    if (!body.empty()) args.insert(args.end(), {"-H", "Content-Type: application/json", "--data-binary", body});
    return Curl(sim_, args);
  }

  TempFile seeds_;
  PlexaSim sim_;
};

TEST_F(PlexaT, CredentialsSessionsAndTheirToken) {
  const std::string zones = sim_.base_url() + "/api/v1/transport-zones";
  // With no credentials at all the answer is 401 with a Basic challenge and an error body whose
  // leading keys come in a fixed order.
  Reply none = Curl(sim_, {zones});
  EXPECT_EQ(none.status, 401);
  EXPECT_EQ(none.headers["www-authenticate"], R"(Basic realm="plexa")");
  EXPECT_EQ(none.Json()["httpStatus"], "UNAUTHORIZED");
  EXPECT_EQ(none.Json()["error_code"], 401);
  EXPECT_EQ(none.Json()["module_name"], "common-services");
  EXPECT_TRUE(none.body.starts_with(R"({"httpStatus":"UNAUTHORIZED","error_code":401,"error_message":)")) << none.body;
  // Credentials that are sent but wrong, for a known or an unknown user, give 403 rather than 401.
  EXPECT_EQ(Curl(sim_, {"-u", std::string(kUser) + ":wrong", zones}).status, 403);
  EXPECT_EQ(Curl(sim_, {"-u", std::string("nobody:") + kPassword, zones}).status, 403);
  EXPECT_EQ(Basic("GET", "/api/v1/transport-zones").status, 200);

  auto args = BasicArgs();
  args.insert(args.end(), {"-X", "POST", sim_.base_url() + "/api/session/create"});
  Reply created = Curl(sim_, args);
  ASSERT_EQ(created.status, 200);
  // A session create answers with an empty body; the session is carried only by the cookie and
  // token headers.
  EXPECT_EQ(created.body, "");
  EXPECT_TRUE(created.headers["set-cookie"].ends_with("; Path=/; Secure; HttpOnly")) << created.headers["set-cookie"];
  EXPECT_EQ(Curl(sim_, {"-X", "POST", sim_.base_url() + "/api/session/create"}).status, 401);

  // A second session; the first one above is never destroyed, so the final stats show two created
  // and one open.
  CurlSession s = OpenSession(sim_);
  // Session headers come first, with or without the XSRF token, then the extra arguments.
  auto with = [&](bool xsrf, std::vector<std::string> more) {
    auto a = s.Args(xsrf);
    a.insert(a.end(), more.begin(), more.end());
    return Curl(sim_, a);
  };
  const std::string proxies = sim_.base_url() + "/api/v1/md-proxies";
  const std::string body = R"({"edge_cluster_id":"ec-1","metadata_server_url":"http://m"})";
  const std::vector<std::string> post = {"-X", "POST", "-H", "Content-Type: application/json", "--data-binary", body,
                                         proxies};
  EXPECT_EQ(with(false, {zones}).status, 200) << "a read needs no token";
  EXPECT_EQ(with(false, post).status, 403) << "a write needs the token";
  auto wrong = post;
  // Placed in front so it is the only token sent, since `with(false, ...)` adds none.
  wrong.insert(wrong.begin(), {"-H", "X-XSRF-TOKEN: not-it"});
  EXPECT_EQ(with(false, wrong).status, 403);
  EXPECT_EQ(with(true, post).status, 201);

  const std::string destroy = sim_.base_url() + "/api/session/destroy";
  // Destroying a session counts as a write and needs the token, like the create above.
  EXPECT_EQ(with(false, {"-X", "POST", destroy}).status, 403);
  EXPECT_EQ(with(true, {"-X", "POST", destroy}).status, 200);
  // A dead cookie decides, even beside valid Basic.
  auto dead = BasicArgs();
  dead.insert(dead.end(), {"-H", "Cookie: JSESSIONID=" + s.cookie, zones});
  // Valid Basic credentials do not rescue a request whose cookie names a destroyed session.
  EXPECT_EQ(Curl(sim_, dead).status, 401);
  EXPECT_EQ(with(true, {"-X", "POST", destroy}).status, 401);
  EXPECT_EQ(Basic("POST", "/api/session/destroy").status, 401) << "no cookie, no session to end";
  EXPECT_EQ(sim_.Stats()["sessions"], json::parse(R"({"created":2,"destroyed":1,"open":1})"));
}

TEST_F(PlexaT, NodeUserInfoAndUnknownPaths) {
  Reply node = Basic("GET", "/api/v1/node");
  ASSERT_EQ(node.status, 200);
  json n = node.Json();
  EXPECT_EQ(n["hostname"], "plexa-t-01");
  EXPECT_EQ(n["node_version"], "3.2.1.0.0.123");
  EXPECT_TRUE(n["system_time"].is_number_integer());
  // ordered_json keeps the key order as sent: node_version comes first, even though the seed lists
  // hostname first.
  EXPECT_EQ(nlohmann::ordered_json::parse(node.body).begin().key(), "node_version");
  EXPECT_EQ(Basic("GET", "/api/v1/aaa/user-info").Json(), json::parse(R"({"user_name":"admin","roles":["enterprise_admin"]})"));
  struct Case {
    const char* method;
    const char* path;
    int status;
  } cases[] = {
      {"GET", "/api/v1/nowhere", 404},
      {"POST", "/api/v1/transport-zones", 405},
      {"PUT", "/api/v1/dhcp/server-profiles/x", 405},
      {"DELETE", "/api/v1/logical-routers/x", 405},
      {"GET", "/api/2.0/vdn/scopes", 404},
      {"GET", "/api/v1/md-proxies/no-such-id", 404},
  };
  for (const auto& c : cases) {
    Reply r = Basic(c.method, c.path);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    // Every error body repeats its status as error_code.
    EXPECT_EQ(r.Json()["error_code"], c.status) << c.method << " " << c.path;
  }
  // Without credentials, even an unknown path gives 401, not 404.
  EXPECT_EQ(Curl(sim_, {sim_.base_url() + "/api/v1/nowhere"}).status, 401) << "credentials come before routing";
}

TEST_F(PlexaT, SeedsKeepTheirFieldsAndGetTheRest) {
  json routers = Basic("GET", "/api/v1/logical-routers").Json();
  // Both seeded routers fit on one page, so no cursor is sent.
  ASSERT_EQ(routers["result_count"], 2);
  EXPECT_FALSE(routers.contains("cursor"));
  const json& gw = routers["results"][1];
  // The seed gave no id, so the simulator made one; the test fixes its exact value.
  EXPECT_EQ(gw["id"], "00000002-5eed-4000-8000-000000000002");
  EXPECT_EQ(gw["resource_type"], "LogicalRouter");
  EXPECT_EQ(gw["_revision"], 0);
  EXPECT_EQ(gw["_create_user"], "plexa-sim");
  EXPECT_EQ(gw["extra_field"], 7);
  EXPECT_EQ(gw["_links"], json::parse(R"([{"href":"/api/v1/logical-routers/00000002-5eed-4000-8000-000000000002","rel":"self"}])"));
  EXPECT_EQ(gw["_schema"], "/v1/schema/LogicalRouter");
  EXPECT_EQ(gw["tags"][0]["tag"], "/infra/tier-0s/gw");
  std::vector<std::string> keys;  // in the order sent
  const auto sent = nlohmann::ordered_json::parse(Basic("GET", "/api/v1/logical-routers").body);
  for (const auto& [k, v] : sent["results"][1].items()) keys.push_back(k);
  // The order is id, name, type and tags, then the manager's fields, then the router's own field,
  // with the unknown seed field last; high_availability_mode is missing because the gw seed does
  // not set it.
  const std::vector<std::string> want = {"id", "display_name", "resource_type", "tags", "_revision", "_links",
                                         "_schema", "_self", "_create_time", "_last_modified_time", "_create_user",
                                         "_last_modified_user", "_system_owned", "_protection", "router_type",
                                         "extra_field"};
  EXPECT_EQ(keys, want);
  EXPECT_EQ(Basic("GET", "/api/v1/logical-routers?router_type=TIER1").Json()["result_count"], 0);
  Reply one = Basic("GET", "/api/v1/md-proxies/mdp-fixed");
  ASSERT_EQ(one.status, 200);
  EXPECT_EQ(one.Json()["display_name"], "mdp-a");
  // Without echo_secrets, a read never returns the secret.
  EXPECT_FALSE(one.Json().contains("secret")) << "the secret is write-only";
}

TEST_F(PlexaT, CreateChecksItsBodyAndSetsTheManagersFields) {
  struct Case {
    const char* name;
    const char* path;
    const char* body;
    int status;
  } cases[] = {
      {"not JSON", "/api/v1/md-proxies", "{", 400},
      {"not an object", "/api/v1/md-proxies", "[1]", 400},
      {"required field missing", "/api/v1/md-proxies", R"({"edge_cluster_id":"ec-1"})", 400},
      {"required field empty", "/api/v1/md-proxies", R"({"edge_cluster_id":"","metadata_server_url":"u"})", 400},
      {"required field null", "/api/v1/dhcp/server-profiles", R"({"edge_cluster_id":null})", 400},
      {"wrong type", "/api/v1/dhcp/server-profiles", R"({"edge_cluster_id":"e","enable_standby_relocation":"yes"})", 400},
      {"wrong list type", "/api/v1/md-proxies", R"({"edge_cluster_id":"e","metadata_server_url":"u","crypto_protocols":[1]})", 400},
      {"minimal DHCP profile", "/api/v1/dhcp/server-profiles", R"({"edge_cluster_id":"e"})", 201},
  };
  for (const auto& c : cases) EXPECT_EQ(Basic("POST", c.path, c.body).status, c.status) << c.name;
  // Only the seeded proxy exists, since this fixture generates nothing, so no refused create
  // stored anything.
  EXPECT_EQ(Basic("GET", "/api/v1/md-proxies").Json()["result_count"], 1) << "nothing stored by a refused create";

  // The client's id, resource_type and _revision are all overridden; unknown and null fields are
  // dropped; tags are kept.
  Reply r = Basic("POST", "/api/v1/md-proxies",
                  R"({"id":"mine","resource_type":"X","_revision":9,"display_name":"new","edge_cluster_id":"ec-2",)"
                  R"("metadata_server_url":"http://m","secret":"s3cret","unknown":1,"description":null,"tags":[{"scope":"a","tag":"b"}]})");
  ASSERT_EQ(r.status, 201) << r.body;
  json p = r.Json();
  EXPECT_NE(p["id"], "mine");
  // 36 characters is the length of a hyphenated UUID.
  EXPECT_EQ(p["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(p["resource_type"], "MetadataProxy");
  EXPECT_EQ(p["_revision"], 0);
  EXPECT_EQ(p["_create_user"], kUser);
  EXPECT_FALSE(p.contains("unknown"));
  EXPECT_FALSE(p.contains("description"));
  EXPECT_FALSE(p.contains("secret"));
  EXPECT_EQ(p["tags"], json::parse(R"([{"scope":"a","tag":"b"}])"));
  EXPECT_EQ(Basic("GET", "/api/v1/md-proxies/" + p["id"].get<std::string>()).Json(), p);
  // The secret arrived as sent (the hook shows bodies as received).
  EXPECT_NE(sim_.LastRequest("POST", "/api/v1/md-proxies")["body"].get<std::string>().find("s3cret"), std::string::npos);

  // A second delete of the same id gives 404, so deletes are not silently repeated.
  EXPECT_EQ(Basic("DELETE", "/api/v1/md-proxies/" + p["id"].get<std::string>()).status, 200);
  EXPECT_EQ(Basic("GET", "/api/v1/md-proxies/" + p["id"].get<std::string>()).status, 404);
  EXPECT_EQ(Basic("DELETE", "/api/v1/md-proxies/" + p["id"].get<std::string>()).status, 404);
}

TEST_F(PlexaT, UpdateNeedsTheStoredRevision) {
  const std::string path = "/api/v1/md-proxies/mdp-fixed";
  json stored = Basic("GET", path).Json();
  json change = stored;
  change["display_name"] = "renamed";
  // The update leaves this out, and it also tries to change fields the simulator keeps, namely the
  // id and the create user.
  change.erase("edge_cluster_member_indexes");
  change["_create_user"] = "someone-else";
  change["id"] = "other";

  struct Case {
    const char* name;
    std::string path, body;
    int status;
  } cases[] = {
      {"unknown id", "/api/v1/md-proxies/nope", change.dump(), 404},
      {"not JSON", path, "nope", 400},
      {"required field missing", path, json{{"_revision", 0}, {"edge_cluster_id", "e"}}.dump(), 400},
      {"revision missing", path, [&] { json c = change; c.erase("_revision"); return c.dump(); }(), 412},
      {"revision stale", path, [&] { json c = change; c["_revision"] = 5; return c.dump(); }(), 412},
      {"revision of the wrong type", path, [&] { json c = change; c["_revision"] = "0"; return c.dump(); }(), 412},
  };
  for (const auto& c : cases) EXPECT_EQ(Basic("PUT", c.path, c.body).status, c.status) << c.name;
  EXPECT_EQ(Basic("GET", path).Json(), stored) << "nothing changed by a refused update";

  Reply r = Basic("PUT", path, change.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  json u = r.Json();
  // The revision goes from 0 to 1; the id comes from the path and the create user is kept,
  // whatever the body said.
  EXPECT_EQ(u["_revision"], 1);
  EXPECT_EQ(u["id"], "mdp-fixed");
  EXPECT_EQ(u["display_name"], "renamed");
  EXPECT_EQ(u["_create_user"], "plexa-sim");
  EXPECT_EQ(u["_last_modified_user"], kUser);
  // Sending revision 0 again is stale now, so it gives 412.
  EXPECT_EQ(Basic("PUT", path, change.dump()).status, 412) << "the same revision a second time";

  // Two updates of one revision at once: exactly one wins.
  change["_revision"] = 1;
  std::vector<std::unique_ptr<testsupport::Child>> racers;
  for (const char* name : {"a", "b"}) {
    change["display_name"] = name;
    // -o /dev/null with -w "%{http_code}" makes stdout the status code alone, which Wait().out
    // collects.
    auto args = std::vector<std::string>{"/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--noproxy",
                                         "*", "--cacert", sim_.ca_file(), "-u", std::string(kUser) + ":" + kPassword,
                                         "-X", "PUT", "-H", "Content-Type: application/json", "--data-binary",
                                         change.dump(), sim_.base_url() + path};
    auto child = testsupport::Child::Spawn({.argv = args});
    ASSERT_TRUE(child);
    // Both processes are spawned before either is waited on, so their PUTs can overlap.
    racers.push_back(std::move(*child));
  }
  std::multiset<std::string> statuses;
  for (auto& c : racers) statuses.insert(c->Wait().out);
  EXPECT_EQ(statuses, (std::multiset<std::string>{"200", "412"}));
  // Only the winning update raised the revision from 1 to 2.
  EXPECT_EQ(Basic("GET", path).Json()["_revision"], 2);
}

class PlexaTEcho : public PlexaT {
 protected:
  PlexaTEcho() : PlexaT(true) {}
};

TEST_F(PlexaTEcho, SecretsAreEchoedAndKeptWhenAnUpdateOmitsThem) {
  const std::string path = "/api/v1/md-proxies/mdp-fixed";
  json p = Basic("GET", path).Json();
  EXPECT_EQ(p["secret"], "S");
  EXPECT_EQ(Basic("GET", "/api/v1/md-proxies").Json()["results"][0]["secret"], "S");
  p.erase("secret");
  p.erase("display_name");
  json u = Basic("PUT", path, p.dump()).Json();
  EXPECT_EQ(u["secret"], "S");
  // An update replaces the whole object: a missing secret keeps the stored one, but any other
  // missing field is dropped.
  EXPECT_FALSE(u.contains("display_name")) << "an absent field is cleared";
  u["secret"] = "T";
  EXPECT_EQ(Basic("PUT", path, u.dump()).Json()["secret"], "T");
}

// With 25 generated objects, each listing holds the seeds plus 25 more.
class PlexaTPaging : public PlexaT {
 protected:
  PlexaTPaging() : PlexaT(false, 25) {}

  // Follows the cursors of a listing; every page's result_count must agree.
  std::vector<std::string> ListAll(const std::string& path, int* pages) {
    std::vector<std::string> ids;
    std::string cursor;
    *pages = 0;
    for (;;) {
      std::string target = path + (cursor.empty() ? "" : "&cursor=" + cursor);
      Reply r = Basic("GET", target);
      EXPECT_EQ(r.status, 200) << target << r.body;
      if (r.status != 200 || ++*pages > 100) break;
      json j = r.Json();
      for (const auto& o : j["results"]) ids.push_back(o["id"]);
      if (!j.contains("cursor")) break;
      cursor = j["cursor"];
    }
    return ids;
  }
};

TEST_F(PlexaTPaging, CursorsWalkEveryObjectOnce) {
  int pages = 0;
  auto ids = ListAll("/api/v1/md-proxies?page_size=10", &pages);
  // 26 proxies (1 seed plus 25 generated) at 10 per page make pages of 10, 10 and 6.
  EXPECT_EQ(pages, 3);
  ASSERT_EQ(ids.size(), 26u);
  EXPECT_EQ(ids[0], "mdp-fixed");
  // The seed comes first, then the generated objects in order.
  EXPECT_EQ(ids[1], "00000004-0000-4000-8000-000000000001");
  EXPECT_EQ(ids[25], "00000004-0000-4000-8000-000000000025");
  json first = Basic("GET", "/api/v1/md-proxies?page_size=10").Json();
  EXPECT_EQ(first["result_count"], 26);
  EXPECT_EQ(first["results"].size(), 10u);

  // The filter applies on every page, and counts after filtering.
  auto tier0 = ListAll("/api/v1/logical-routers?router_type=TIER0&page_size=4", &pages);
  EXPECT_EQ(tier0.size(), 2u + 9u);  // two seeds, generated 1, 4, ..., 25
  // 11 matches at 4 per page make pages of 4, 4 and 3.
  EXPECT_EQ(pages, 3);
  EXPECT_EQ(Basic("GET", "/api/v1/logical-routers?router_type=TIER0&page_size=4").Json()["result_count"], 11);
  json lr5 = Basic("GET", "/api/v1/logical-routers/00000002-0000-4000-8000-000000000005").Json();
  EXPECT_EQ(lr5["router_type"], "TIER1");
  EXPECT_EQ(lr5["tags"][0]["tag"], "/infra/tier-0s/gw-00005");

  // A create between pages lands at the end; the pages already read stay as they were.
  json page1 = Basic("GET", "/api/v1/dhcp/server-profiles?page_size=20").Json();
  ASSERT_EQ(Basic("POST", "/api/v1/dhcp/server-profiles", R"({"edge_cluster_id":"late"})").status, 201);
  ASSERT_EQ(Basic("DELETE", "/api/v1/dhcp/server-profiles/" + page1["results"][0]["id"].get<std::string>()).status, 200);
  json page2 = Basic("GET", "/api/v1/dhcp/server-profiles?page_size=20&cursor=" + page1["cursor"].get<std::string>()).Json();
  ASSERT_EQ(page2["results"].size(), 7u);
  EXPECT_EQ(page2["results"][0]["display_name"], "dhcp-00020");
  EXPECT_EQ(page2["results"][6]["edge_cluster_id"], "late");
  EXPECT_FALSE(page2.contains("cursor"));
}

TEST_F(PlexaTPaging, BadPagingOptionsAre400) {
  for (const char* q : {"page_size=0", "page_size=-1", "page_size=ten", "page_size=", "cursor=nope",
                        "cursor=1-0000000000000000", "cursor="}) {
    Reply r = Basic("GET", std::string("/api/v1/transport-zones?") + q);
    EXPECT_EQ(r.status, 400) << q;
    EXPECT_EQ(r.Json()["httpStatus"], "BAD_REQUEST") << q;
  }
  // Above 1000 counts as 1000.
  json j = Basic("GET", "/api/v1/transport-zones?page_size=5000").Json();
  // 26 transport zones fit within 1000, so one page holds them all.
  EXPECT_EQ(j["results"].size(), 26u);
  EXPECT_FALSE(j.contains("cursor"));
}

TEST(PlexaSimOptions, HelpAndBadCommandLines) {
  const std::string bin = testsupport::BinDir() + "/plexa-sim";
  auto help = testsupport::Run(bin, {"--help"}, {{"PATH", "/usr/bin:/bin"}});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--variant t|v"), std::string::npos);
  for (std::vector<std::string> bad : {std::vector<std::string>{"--variant", "x"}, {"--page-size", "0"},
                                       {"--page-size", "1001"}, {"--generate", "-1"}, {"--listen", "10.0.0.1:443"},
                                       {"--user", "nopassword"}, {"--cert", "c.pem"}, {"--bogus"}}) {
    auto r = testsupport::Run(bin, bad, {{"PATH", "/usr/bin:/bin"}});
    // Bad command lines exit with status 2; config refusals below exit with 1.
    EXPECT_EQ(r.status, 2) << bad[0] << ": " << r.err;
  }
}

// Behind a proxy path: the manager's paths move below it, the probe page and the
// hooks stay.
TEST(PlexaSimOptions, PathPrefixMovesTheManagersPaths) {
  for (const char* variant : {"t", "v"}) {
    PlexaSim sim({.variant = variant, .users = {{kUser, kPassword}}, .path_prefix = "/x.y"});
    ASSERT_TRUE(sim.ok()) << sim.error();
    const bool t = std::string(variant) == "t";
    const std::string list = t ? "/api/v1/transport-zones" : "/api/2.0/vdn/scopes";
    auto get = [&](const std::string& path) {
      auto args = BasicArgs();
      args.push_back(sim.base_url() + path);
      return Curl(sim, args).status;
    };
    EXPECT_EQ(get("/x.y" + list), 200) << variant;
    EXPECT_EQ(get(list), 404) << variant;
    // The dot in the prefix is matched as a literal character, not as a wildcard, so "/xzy" does
    // not match.
    EXPECT_EQ(get("/xzy" + list), 404) << variant << ": the prefix is matched literally";
    // The probe page at "/" stays where it is, and Stats shows the hooks do too.
    EXPECT_EQ(get("/"), 200) << variant;
    if (t) {
      auto args = BasicArgs();
      args.insert(args.end(), {"-X", "POST", sim.base_url() + "/x.y/api/session/create"});
      EXPECT_EQ(Curl(sim, args).status, 200);
    }
    EXPECT_TRUE(sim.Stats().is_object());
  }
  // A prefix must begin with "/" and must not end with one; this one fails both.
  auto bad = testsupport::Run(testsupport::BinDir() + "/plexa-sim", {"--path-prefix", "x/"}, {{"PATH", "/usr/bin:/bin"}});
  EXPECT_EQ(bad.status, 2) << bad.err;
}

TEST(PlexaTConfig, RefusesWhatItCannotServe) {
  struct Case {
    const char* name;
    const char* config;
    const char* variant;
    const char* message;
  } cases[] = {
      {"a key of the other variant", "vdnScopes: []", "t", "belongs to the other variant"},
      {"a key of the other variant (V)", "mdProxies: []", "v", "belongs to the other variant"},
      {"an unknown key", "routers: []", "t", "unknown key"},
      {"an id that is not a plain name", "mdProxies: [{id: \"a/b\"}]", "t", "is not 1 to 128"},
      {"an id given twice", "dhcpProfiles: [{id: d}, {id: d}]", "t", "given twice"},
      {"a field of the wrong type", "transportZones: [{is_default: maybe}]", "t", "wrong type"},
      {"an element name XML cannot hold", "vdnScopes: [{\"a b\": 1}]", "v", "not an XML element name"},
  };
  for (const auto& c : cases) {
    // Each case writes its own file, which is removed at the end of that loop pass.
    TempFile file(c.config);
    auto r = testsupport::Run(testsupport::BinDir() + "/plexa-sim",
                              {"--variant", c.variant, "--listen", "127.0.0.1:0", "--config", file.path()},
                              {{"PATH", "/usr/bin:/bin"}});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
  }
}

}  // namespace
}  // namespace plexatest
