// Plexa-V as curl sees it: Basic on every request, whole lists in XML.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "curl.h"

namespace plexatest {
namespace {

using testsupport::PlexaSim;

const char* kSeeds = R"(
dravonConfig: {ipAddress: 10.0.0.10, userName: admin@dravon.local, pluginDownloadPort: "443"}
vdnScopes:
  - objectId: vdnscope-1
    name: "tz <overlay> & co"
    type: {typeName: VdnScope}
    clusters: [{cluster: [{cluster: {objectId: domain-c7, name: Cluster1, scope: {id: datacenter-2, name: DC1}}},
                          {cluster: {objectId: domain-c8}}]}]
vdnSwitches: [{switch: {objectId: dvs-21, name: dvs-main}, mtu: 1600, teaming: FAILOVER_ORDER}]
)";

class PlexaV : public ::testing::Test {
 protected:
  PlexaV() : seeds_(kSeeds), sim_({.variant = "v", .users = {{kUser, kPassword}}, .seed_file = seeds_.path(), .generate = 3}) {}
  void SetUp() override { ASSERT_TRUE(sim_.ok()) << sim_.error(); }

  Reply Get(const std::string& path, std::vector<std::string> auth = BasicArgs()) {
    auth.insert(auth.end(), {"-H", "Content-Type: application/xml", sim_.base_url() + path});
    return Curl(sim_, auth);
  }

  TempFile seeds_;
  PlexaSim sim_;
};

TEST_F(PlexaV, ListsAreWholeXmlDocuments) {
  Reply r = Get("/api/2.0/vdn/scopes");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.headers["content-type"], "application/xml");
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(r.body.c_str())) << r.body;
  auto scopes = doc.child("vdnScopes");
  ASSERT_EQ(std::distance(scopes.children("vdnScope").begin(), scopes.children("vdnScope").end()), 4);
  auto seed = scopes.child("vdnScope");
  EXPECT_STREQ(seed.child_value("name"), "tz <overlay> & co");
  EXPECT_STREQ(seed.child("type").child_value("typeName"), "VdnScope");
  auto clusters = seed.child("clusters");
  EXPECT_STREQ(clusters.child("cluster").child("cluster").child("scope").child_value("id"), "datacenter-2");
  EXPECT_STREQ(clusters.child("cluster").next_sibling("cluster").child("cluster").child_value("objectId"), "domain-c8");
  auto generated = seed.next_sibling("vdnScope").next_sibling("vdnScope");
  EXPECT_STREQ(generated.child_value("objectId"), "vdnscope-00002");
  EXPECT_STREQ(generated.child_value("name"), "tz-00002");
  EXPECT_STREQ(generated.child_value("virtualWireCount"), "2");
  EXPECT_STREQ(generated.child_value("controlPlaneMode"), "UNICAST_MODE");

  r = Get("/api/2.0/vdn/switches");
  ASSERT_EQ(r.status, 200);
  ASSERT_TRUE(doc.load_string(r.body.c_str())) << r.body;
  auto contexts = doc.child("list").children("hdsContext");
  ASSERT_EQ(std::distance(contexts.begin(), contexts.end()), 4);
  EXPECT_STREQ(doc.child("list").child("hdsContext").child("switch").child_value("name"), "dvs-main");
  auto last = doc.child("list").last_child();
  EXPECT_STREQ(last.child("switch").child_value("objectId"), "dvs-00003");
  EXPECT_STREQ(last.child_value("mtu"), "1600");
  EXPECT_STREQ(last.child_value("uplinkPortName"), "uplink1");

  r = Get("/api/2.0/services/dravonconfig");
  ASSERT_TRUE(doc.load_string(r.body.c_str())) << r.body;
  EXPECT_STREQ(doc.child("dravonConfigInfo").child_value("ipAddress"), "10.0.0.10");
  EXPECT_STREQ(doc.child("dravonConfigInfo").child_value("pluginDownloadPort"), "443");
}

TEST_F(PlexaV, CredentialsComeBeforeRouting) {
  struct Case {
    const char* name;
    std::string path;
    std::vector<std::string> auth;
    int status;
    const char* content_type;
  } cases[] = {
      {"no credentials", "/api/2.0/vdn/scopes", {}, 401, "application/xml"},
      {"wrong password", "/api/2.0/vdn/scopes", {"-u", std::string(kUser) + ":x"}, 403, "application/xml"},
      {"node without credentials", "/api/v1/node", {}, 401, "application/xml"},
      {"node with credentials", "/api/v1/node", BasicArgs(), 404, "application/xml"},
      {"unknown path", "/api/2.0/nowhere", BasicArgs(), 404, "application/xml"},
      {"a Plexa-T session call", "/api/v1/transport-zones", BasicArgs(), 404, "application/xml"},
      {"the reachability probe", "/", {}, 200, "text/html"},
  };
  for (const auto& c : cases) {
    Reply r = Get(c.path, c.auth);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.headers["content-type"], c.content_type) << c.name;
    if (c.status < 400) continue;
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(r.body.c_str())) << c.name << ": " << r.body;
    EXPECT_EQ(doc.child("error").child("errorCode").text().as_int(), c.status) << c.name;
    EXPECT_STRNE(doc.child("error").child_value("details"), "") << c.name;
  }
  EXPECT_EQ(sim_.Calls("GET", "/api/v1/node"), 2);
}

TEST(PlexaVUnregistered, AnswersAnEmptyRegistration) {
  PlexaSim sim({.variant = "v", .users = {{kUser, kPassword}}});
  ASSERT_TRUE(sim.ok()) << sim.error();
  auto args = BasicArgs();
  args.push_back(sim.base_url() + "/api/2.0/services/dravonconfig");
  Reply r = Curl(sim, args);
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("<dravonConfigInfo></dravonConfigInfo>"), std::string::npos) << r.body;
  args.back() = sim.base_url() + "/api/2.0/vdn/scopes";
  EXPECT_NE(Curl(sim, args).body.find("<vdnScopes></vdnScopes>"), std::string::npos);
}

}  // namespace
}  // namespace plexatest
