// The Plexa-T client's pieces that need no manager: host texts, records and their
// JSON, the reply decoder, the matcher and the discovery forms.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "plexat/plexat.h"

namespace {

using plexat::MetadataProxy;
using testing::HasSubstr;
using testing::Not;

struct HostCase {
  const char* text;
  const char* host;
  const char* path;
  const char* redacted;
};

TEST(HostText, Splits) {
  const HostCase cases[] = {
      {"mgr", "mgr", "", "mgr"},
      {"  10.0.0.5 ", "10.0.0.5", "", "10.0.0.5"},
      {"mgr/x", "mgr", "/x", "mgr/x"},
      {"mgr/x//y/", "mgr", "/x/y", "mgr/x//y/"},
      {"https://mgr:8443/x?q=1#f", "mgr:8443", "/x", "https://mgr:8443/x?q=1#f"},
      {"http://mgr", "mgr", "", "http://mgr"},
      {"https://u:pw@mgr/api/v1", "mgr", "/api/v1", "https://u:xxxxx@mgr/api/v1"},
      {"https://u@mgr", "mgr", "", "https://u@mgr"},
      {"[fd00::5]", "[fd00::5]", "", "[fd00::5]"},
      {"fd00::5", "[fd00::5]", "", "fd00::5"},
      {"https://[fd00::5]:8443/x", "[fd00::5]:8443", "/x", "https://[fd00::5]:8443/x"},
  };
  for (const auto& c : cases) {
    auto h = sdk::plexat::ParseHostText(c.text);
    ASSERT_TRUE(h) << c.text << ": " << h.error().message();
    EXPECT_EQ(h->Host, c.host) << c.text;
    EXPECT_EQ(h->Path, c.path) << c.text;
    EXPECT_EQ(h->Redacted, std::string(c.redacted)) << c.text;
  }
}

TEST(HostText, Refuses) {
  auto port = sdk::plexat::ParseHostText("mgr:8443");
  ASSERT_FALSE(port);
  EXPECT_THAT(port.error().message(), HasSubstr("write \"https://mgr:8443\""));
  auto v4 = sdk::plexat::ParseHostText("u:secret-pw@10.0.0.1:443/x");
  ASSERT_FALSE(v4);
  EXPECT_THAT(v4.error().message(), HasSubstr("https://u:xxxxx@10.0.0.1:443/x"));
  EXPECT_THAT(v4.error().message(), Not(HasSubstr("secret-pw")));
  for (const char* bad : {"", "   ", "https://", "https://mgr:port/", "https://u:secret-pw@mgr:x"}) {
    auto h = sdk::plexat::ParseHostText(bad);
    EXPECT_FALSE(h) << bad;
    if (!h) EXPECT_THAT(h.error().message(), Not(HasSubstr("secret-pw"))) << bad;
  }
}

TEST(OptionalBool, LastValue) {
  EXPECT_FALSE(plexat::optionalBool({}));
  EXPECT_FALSE(plexat::optionalBool({true, false}));
  EXPECT_TRUE(plexat::optionalBool({false, true}));
}

TEST(Records, WriteOnlyWhatIsSetButAlwaysTheRevision) {
  MetadataProxy p;
  p.DisplayName = "mdp";
  p.EdgeClusterId = "ec-1";
  p.Tags = {{.Scope = "s", .Tag = "t"}};
  EXPECT_EQ(base::json::Marshal(p),
            R"({"display_name":"mdp","tags":[{"scope":"s","tag":"t"}],"_revision":0,"edge_cluster_id":"ec-1"})");
  MetadataProxy back;
  ASSERT_FALSE(base::json::Unmarshal(
      R"({"id":"x","_revision":4,"_links":[{"href":"/api/v1/md-proxies/x","rel":"self"}],"_self":{"href":"h","rel":"self"},
          "secret":"S","crypto_protocols":["TLS_V1_2"],"edge_cluster_member_indexes":[0,1],"unknown":{"a":1}})",
      back));
  EXPECT_EQ(back.Id, "x");
  EXPECT_EQ(back.Revision, 4);
  ASSERT_EQ(back.Links.size(), 1u);
  EXPECT_EQ(back.Links[0].Rel, "self");
  ASSERT_TRUE(back.Self);
  EXPECT_EQ(back.Self->Href, "h");
  EXPECT_EQ(back.Secret, "S");
  EXPECT_EQ(back.EdgeClusterMemberIndexes, (std::vector<std::int64_t>{0, 1}));
}

TEST(DecodeReply, NamesWhatAndWhere) {
  struct Case {
    const char* body;
    const char* content_type;
    const char* want;
  };
  const Case cases[] = {
      {"<html>login</html>", "text/html", "invalid character '<'"},
      {R"({"result_count":"many","results":[]})", "application/json", "cannot unmarshal string"},
      {R"({"result_count":1,"results":[{"display_name":5}]})", "application/json", "display_name"},
      {R"({"result_count":1,"results":{}})", "application/json", "cannot unmarshal object"},
      {R"({"result_count":1,"results":[)", "application/json", "unexpected end of JSON input"},
      {"", "application/json", "unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    utils::http::Response resp;
    resp.status = 200;
    resp.status_line = "200 OK";
    resp.headers.Set("Content-Type", c.content_type);
    resp.body = c.body;
    sdk::plexat::List<MetadataProxy> list;
    base::Error err = sdk::plexat::DecodeReply("GET", "https://mgr/api/v1/md-proxies", resp, list);
    ASSERT_TRUE(err) << c.body;
    EXPECT_THAT(err.message(), HasSubstr("GET https://mgr/api/v1/md-proxies (200 OK, content type \"" +
                                         std::string(c.content_type) + "\")"));
    EXPECT_THAT(err.message(), HasSubstr(c.want)) << c.body;
    EXPECT_TRUE(base::HasKind(err, sdk::plexat::kDecodeError));
  }
}

// objectMatches over a reference built like FindObject builds it.
class Matcher : public testing::Test {
 protected:
  plexat::MatchResult Match(const MetadataProxy& obj, const MetadataProxy& ref,
                            const std::vector<utils::PropertySet>& sets) {
    utils::PropertySet all;
    for (const auto& s : sets)
      for (const auto& n : s.Names()) all.Append(n);
    auto rm = utils::StructToMapFunc(&ref, utils::FilterOmitEmptyStrict, all.Names());
    EXPECT_FALSE(rm.error);
    ref_map_ = rm.map ? *rm.map : std::map<std::string, utils::Value>{};
    return plexat::objectMatches(utils::Value(&obj), ref_map_, sets);
  }
  std::map<std::string, utils::Value> ref_map_;
};

TEST_F(Matcher, SetBySet) {
  MetadataProxy obj;
  obj.Id = "id-1";
  obj.DisplayName = "mdp";
  obj.EdgeClusterId = "ec-1";
  obj.MetadataServerUrl = "http://a";
  obj.Secret = "object-secret";
  obj.Tags = {{.Scope = "s", .Tag = "t"}};
  MetadataProxy ref = obj;
  ref.Id.clear();

  // The Id set cannot match a reference without an id; the second set does.
  auto m = Match(obj, ref, {{"Id"}, {"DisplayName", "EdgeClusterId", "MetadataServerUrl"}});
  EXPECT_TRUE(m.Matched);
  EXPECT_TRUE(m.Reasons.empty());

  ref.Tags = {{.Scope = "s", .Tag = "other"}};
  m = Match(obj, ref, {{"Id", "Tags"}, {"EdgeClusterId", "Tags"}});
  EXPECT_FALSE(m.Matched);
  EXPECT_THAT(m.Reasons, testing::UnorderedElementsAre("[MetadataProxy.Id] id-1 != <nil>",
                                                       "[MetadataProxy.Tags] [{Scope:s Tag:t}] != [{Scope:s Tag:other}]"));

  MetadataProxy bare;
  bare.DisplayName = "mdp";
  m = Match(bare, obj, {{"DisplayName", "EdgeClusterId"}});
  EXPECT_FALSE(m.Matched);
  EXPECT_THAT(m.Reasons, testing::ElementsAre("[MetadataProxy.EdgeClusterId] <unset-or-not-found>"));

  ref = obj;
  ref.Secret = "reference-secret";
  m = Match(obj, ref, {{"Secret"}});
  EXPECT_FALSE(m.Matched);
  ASSERT_EQ(m.Reasons.size(), 1u);
  EXPECT_EQ(m.Reasons[0], "[MetadataProxy.Secret] <hidden> != <hidden>");

  m = Match(obj, ref, {{}});
  EXPECT_FALSE(m.Matched);
  EXPECT_TRUE(m.Reasons.empty());
}

TEST(Discovery, KeysInOrderEveryListAndNoSecret) {
  plexat::Discovery d;
  MetadataProxy p;
  p.Id = "p1";
  p.Secret = "do-not-write";
  d.MetadataProxies.push_back(p);
  const std::string json = plexat::DiscoveryToJSON(d);
  EXPECT_THAT(json, Not(HasSubstr("do-not-write")));
  EXPECT_THAT(json, Not(HasSubstr("secret")));
  auto doc = base::json::Parse(json);
  ASSERT_TRUE(doc) << json;
  std::vector<std::string> keys;
  std::size_t at = 0;
  for (const char* k : {"certificate", "plexaType", "dhcpProfiles", "metadataProxies", "routers", "policyGateways",
                        "overlayTransportZones", "vlanTransportZones"}) {
    std::size_t pos = json.find(std::string("\"") + k + "\":");
    ASSERT_NE(pos, std::string::npos) << k;
    EXPECT_GT(pos, at) << k;
    at = pos;
  }
  EXPECT_THAT(json, HasSubstr(R"("plexaType":"plexat","dhcpProfiles":[],"metadataProxies":[{"id":"p1","_revision":0}])"));
  EXPECT_THAT(json, HasSubstr(R"("vlanTransportZones":[]})"));

  const std::string yaml = plexat::DiscoveryToYAML(d);
  EXPECT_THAT(yaml, Not(HasSubstr("do-not-write")));
  EXPECT_THAT(yaml, HasSubstr("plexaType: plexat"));
  EXPECT_THAT(yaml, HasSubstr("dhcpProfiles: []"));
  EXPECT_LT(yaml.find("certificate:"), yaml.find("plexaType:"));
  EXPECT_LT(yaml.find("routers:"), yaml.find("vlanTransportZones:"));
  EXPECT_EQ(d.MetadataProxies[0].Secret, "do-not-write");  // the caller's record is left alone
}

}  // namespace
