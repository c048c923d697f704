// The Plexa-T client against plexa-sim on loopback: configuration, session,
// status classes, listings, paging, the policy gateway adjustment and the
// certificate.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim_fixture.h"
#include "support/env_guard.h"

namespace plexattest {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

std::vector<std::string> Names(const auto& list) {
  std::vector<std::string> out;
  for (const auto& o : list) out.push_back(o.DisplayName);
  return out;
}

TEST(Configuration, EmptyCredentialsFailTogether) {
  auto cfg = plexat::NewConfigurationForClient(base::Context::Background(), "mgr", " ", "", nullptr, {});
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().message(),
            "cannot create new Plexa-T client: expected username as a non-nil string,"
            "expected password as a non-nil string");
  auto port = plexat::NewConfigurationForClient(base::Context::Background(), "mgr:8443", "u", "p", nullptr, {});
  ASSERT_FALSE(port);
  EXPECT_THAT(port.error().message(),
              HasSubstr("cannot initialize Plexa-T API client: error while parsing hostname 'mgr:8443'"));
}

class Client : public SimTest {};

TEST_F(Client, BasePathFromHostText) {
  Start();
  const std::string hp = sim_->host_port();
  const std::pair<std::string, std::string> cases[] = {
      {"https://" + hp, "https://" + hp + "/api/v1"},
      {"https://" + hp + "/x/", "https://" + hp + "/x/api/v1"},
      {"https://" + hp + "/api/v1", "https://" + hp + "/api/v1"},
      {"http://" + hp + "//x//api/v1/?q=1#frag", "https://" + hp + "/x/api/v1"},
  };
  for (const auto& [text, want] : cases) {
    auto cfg = plexat::NewConfigurationForClient(ctx_, text, kUser, kPassword, ca_, {true, false});
    ASSERT_TRUE(cfg) << text << ": " << cfg.error().message();
    EXPECT_EQ(cfg->BaseURL(), want) << text;
    EXPECT_FALSE(cfg->Insecure);
  }
  // Without the CA the certificate is refused, and that error comes back as it is.
  LogCapture logs;
  auto untrusted = plexat::NewConfigurationForClient(ctx_, Host(), kUser, kPassword, nullptr, {});
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(utils::IsX509Error(untrusted.error())) << untrusted.error().message();
  EXPECT_TRUE(logs.Contains("TLS validation error while connecting to")) << logs.All();
}

TEST_F(Client, SessionCarriesCookieTokenAndUserAgent) {
  Start();
  {
    auto c = MustConnect();
    ASSERT_TRUE(c);
    auto last = sim_->LastRequest("GET", "/api/v1/aaa/user-info");
    ASSERT_FALSE(last.is_null());
    EXPECT_EQ(last["auth"], "session");
    EXPECT_EQ(last["userAgent"], "KESTRUM-ORVIK/6.0.beta1");
    EXPECT_EQ(last["xsrf"], true);
    auto created = sim_->LastRequest("POST", "/api/session/create");
    EXPECT_EQ(created["auth"], "basic");
    EXPECT_EQ(sim_->Stats()["sessions"]["open"], 1);
    EXPECT_FALSE(c->Close(ctx_));
    EXPECT_FALSE(c->Close(ctx_));  // once only
    EXPECT_EQ(sim_->Stats()["sessions"]["destroyed"], 1);
    EXPECT_EQ(sim_->Stats()["sessions"]["open"], 0);
  }
  {
    auto c = MustConnect();  // dropped without Close: the destructor ends the session
  }
  EXPECT_EQ(sim_->Stats()["sessions"]["destroyed"], 2);
}

TEST_F(Client, UserInfoInHostTextIsDroppedAndRedacted) {
  Start();
  LogCapture logs;
  auto c = Connect("https://someone:hidden-pw@" + sim_->host_port());
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_TRUE(logs.Contains("hostname=\"https://someone:xxxxx@" + sim_->host_port() + "\"")) << logs.All();
  EXPECT_FALSE(logs.Contains("hidden-pw")) << logs.All();
  EXPECT_EQ((*c)->BaseURL(), "https://" + sim_->host_port() + "/api/v1");
}

TEST_F(Client, StatusClasses) {
  Start();
  auto wrong = Connect("", "wrong-password");
  ASSERT_FALSE(wrong);
  EXPECT_THAT(wrong.error().message(), HasSubstr("failed to initialize Plexa-T API client: "));
  EXPECT_THAT(wrong.error().message(), HasSubstr("403"));
  EXPECT_THAT(wrong.error().message(), Not(HasSubstr("wrong-password")));

  auto c = MustConnect();
  ASSERT_TRUE(c);
  struct Case {
    nlohmann::json rule;
    std::string want;  // "" for success
  };
  const Case cases[] = {
      {{{"status", 401}}, "invalid username or password"},
      {{{"status", 403}}, "invalid username or password"},
      {{{"status", 500}}, "server returned bad response code: 500"},
      {{{"status", 503}}, "server returned bad response code: 503"},
      {{{"status", 404}}, "server returned bad response code: 404"},
      {{{"status", 302}, {"body", ""}}, ""},
      {{{"close_after_bytes", 0}}, "no response from server while checking auth"},
  };
  for (const auto& c2 : cases) {
    nlohmann::json rule = c2.rule;
    rule["method"] = "GET";
    rule["path_regex"] = "^/api/v1/aaa/user-info";
    rule["times"] = 1;
    ASSERT_TRUE(sim_->SetFault(rule)) << rule.dump();
    base::Error err = c->CheckAuthentication(ctx_);
    if (c2.want.empty()) {
      EXPECT_FALSE(err) << rule.dump() << ": " << err.message();
    } else {
      EXPECT_EQ(err.message(), c2.want) << rule.dump();
    }
    sim_->ClearFaults();
  }
}

TEST_F(Client, TransportZonesByType) {
  Start();
  auto c = MustConnect();
  ASSERT_TRUE(c);
  LogCapture logs;
  auto zones = c->ListTransportZones(ctx_);
  ASSERT_FALSE(zones.Err) << zones.Err.message();
  EXPECT_THAT(Names(zones.ByType["OVERLAY"]), ElementsAre("tz-o1", "tz-o2"));
  EXPECT_THAT(Names(zones.ByType["VLAN"]), ElementsAre("tz-v1"));
  EXPECT_TRUE(logs.Contains("retrieved 3 total TransportZone(s)"));

  ASSERT_TRUE(sim_->SetFault({{"method", "GET"}, {"path_regex", "^/api/v1/transport-zones"}, {"status", 500}}));
  auto failed = c->ListTransportZones(ctx_);
  EXPECT_THAT(failed.Err.message(), HasSubstr("encountered error while retrieving TransportZones: "));
  ASSERT_EQ(failed.ByType.size(), 2u);
  EXPECT_TRUE(failed.ByType["OVERLAY"].empty());
  EXPECT_TRUE(failed.ByType["VLAN"].empty());
}

TEST_F(Client, RouterFilters) {
  Start();
  auto c = MustConnect();
  ASSERT_TRUE(c);
  auto all = c->ListLogicalRouters(ctx_);
  ASSERT_TRUE(all);
  EXPECT_THAT(Names(*all), ElementsAre("t0", "t1", "gw", "gw2"));
  auto tier0 = c->ListLogicalRouters(ctx_, {" TIER0 "});
  ASSERT_TRUE(tier0);
  EXPECT_THAT(Names(*tier0), ElementsAre("t0", "gw"));
  EXPECT_EQ(sim_->LastRequest("GET", "/api/v1/logical-routers")["query"], "router_type=TIER0");
  auto blank = c->ListLogicalRouters(ctx_, {"  "});
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->size(), 4u);
  const int calls = sim_->Calls("GET", "/api/v1/logical-routers");
  auto two = c->ListLogicalRouters(ctx_, {"TIER0", "TIER1"});
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().message(),
            "unable to retrieve LogicalRouters: expected at most 1 argument for 'routerTypeFilter', got 2 args");
  EXPECT_EQ(sim_->Calls("GET", "/api/v1/logical-routers"), calls);
  auto gws = c->ListPolicyGateways(ctx_);
  ASSERT_TRUE(gws);
  EXPECT_THAT(Names(*gws), ElementsAre("gw", "gw2"));
}

TEST_F(Client, DiscoverAdjustsPolicyGatewaysAndHidesSecrets) {
  Start({.echo_secrets = true});
  auto c = MustConnect();
  ASSERT_TRUE(c);
  auto d = c->Discover(ctx_);
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(d->PlexaType, "plexat");
  EXPECT_THAT(Names(d->Routers), ElementsAre("t0", "gw"));
  EXPECT_THAT(Names(d->OverlayTransportZones), ElementsAre("tz-o1", "tz-o2"));
  EXPECT_THAT(Names(d->VLANTransportZones), ElementsAre("tz-v1"));
  EXPECT_THAT(Names(d->DHCPProfiles), ElementsAre("dhcp-a"));
  EXPECT_THAT(Names(d->MetadataProxies), ElementsAre("mdp-a", "mdp-b", "mdp-b"));
  ASSERT_EQ(d->PolicyGateways.size(), 2u);
  const auto& gw = d->PolicyGateways[0];
  EXPECT_EQ(gw.Id, "edge");
  const std::string gw_link = "/api/v1/logical-routers/" + SeedID(2, 3);
  ASSERT_FALSE(gw.Links.empty());
  auto tier0 = std::find_if(gw.Links.begin(), gw.Links.end(), [](const auto& l) { return l.Rel == "GetTier0"; });
  ASSERT_NE(tier0, gw.Links.end());
  EXPECT_EQ(tier0->Href, gw_link);
  EXPECT_EQ(tier0->Action, "GET");
  const auto& gw2 = d->PolicyGateways[1];
  EXPECT_EQ(gw2.Id, "plain");
  ASSERT_FALSE(gw2.Links.empty());
  EXPECT_EQ(gw2.Links.back().Rel, "GetTier0");
  EXPECT_EQ(gw2.Links.back().Href, "/api/v1/logical-routers/" + SeedID(2, 4));
  EXPECT_EQ(gw2.Links.back().Action, "");
  // The routers list keeps the manager's id.
  EXPECT_EQ(d->Routers[1].Id, SeedID(2, 3));
  EXPECT_EQ(d->Certificate.Port, sim_->port());
  EXPECT_FALSE(d->Certificate.PEM.empty());

  const std::string json = plexat::DiscoveryToJSON(*d);
  EXPECT_THAT(json, Not(HasSubstr("seed-secret")));
  EXPECT_THAT(json, HasSubstr(R"({"action":"GET","href":")" + gw_link + R"(","rel":"GetTier0"})"));
  EXPECT_THAT(plexat::DiscoveryToYAML(*d), Not(HasSubstr("seed-secret")));
}

TEST_F(Client, PolicyGatewayFailureIsOnlyLogged) {
  Start();
  auto c = MustConnect();
  ASSERT_TRUE(c);
  // The second listing of routers (the unfiltered one) fails.
  ASSERT_TRUE(sim_->SetFault({{"method", "GET"}, {"path_regex", "^/api/v1/logical-routers$"}, {"status", 500}}));
  LogCapture logs;
  auto d = c->Discover(ctx_);
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(d->Routers.size(), 2u);
  EXPECT_TRUE(d->PolicyGateways.empty());
  EXPECT_TRUE(logs.Contains("encountered error while retrieving LogicalRouters (opts: map[])")) << logs.All();
}

TEST_F(Client, ListsFollowEveryPage) {
  Start({.generate = 5, .page_size = 2});
  auto c = MustConnect();
  ASSERT_TRUE(c);
  LogCapture logs;
  auto proxies = c->ListMetadataProxies(ctx_);
  ASSERT_TRUE(proxies) << proxies.error().message();
  EXPECT_THAT(Names(*proxies), ElementsAre("mdp-00001", "mdp-00002", "mdp-00003", "mdp-00004", "mdp-00005"));
  EXPECT_EQ(sim_->Calls("GET", "/api/v1/md-proxies"), 3);
  EXPECT_TRUE(logs.Contains("retrieved 5 total MetadataProxies")) << logs.All();
  auto routers = c->ListLogicalRouters(ctx_, {"TIER0"});
  ASSERT_TRUE(routers);
  EXPECT_EQ(routers->size(), 2u);  // lr-00001 and lr-00004
  auto zones = c->ListTransportZones(ctx_);
  EXPECT_EQ(zones.ByType["OVERLAY"].size() + zones.ByType["VLAN"].size(), 5u);

  // A cursor that comes back is an error, not an endless listing.
  ASSERT_TRUE(sim_->SetFault({{"method", "GET"},
                              {"path_regex", "^/api/v1/dhcp/server-profiles"},
                              {"status", 200},
                              {"content_type", "application/json"},
                              {"body", R"({"result_count":9,"results":[{"display_name":"x"}],"cursor":"again"})"}}));
  auto looping = c->ListDHCPProfiles(ctx_);
  ASSERT_FALSE(looping);
  EXPECT_THAT(looping.error().message(), HasSubstr("cursor \"again\" a second time"));
}

TEST_F(Client, BadRepliesNameWhatWentWrong) {
  testsupport::EnvGuard idle("ORVIK_HTTP_IDLE_TIMEOUT", "1s");
  Start();
  auto c = MustConnect();
  ASSERT_TRUE(c);
  struct Case {
    nlohmann::json rule;
    std::string want;
  };
  const Case cases[] = {
      {{{"status", 200}, {"content_type", "text/html"}, {"body", "<html>sign in</html>"}},
       "(200 OK, content type \"text/html\"): invalid character '<'"},
      {{{"status", 200}, {"content_type", "application/json"}, {"body", R"({"result_count":1,"results":[{"id":7}]})"}},
       "cannot unmarshal number into Go struct field MetadataProxy.results.id of type string"},
      {{{"status", 200}, {"content_type", "application/json"}, {"body", R"({"results":)"}}, "unexpected end of JSON input"},
      {{{"status", 302}, {"body", ""}}, "302 Found"},
      {{{"delay_ms", 5000}}, "no data from"},
      {{{"close_after_bytes", 0}}, "closed the connection"},
  };
  for (const auto& k : cases) {
    nlohmann::json rule = k.rule;
    rule["method"] = "GET";
    rule["path_regex"] = "^/api/v1/md-proxies";
    rule["times"] = 1;
    ASSERT_TRUE(sim_->SetFault(rule));
    auto got = c->ListMetadataProxies(ctx_);
    ASSERT_FALSE(got) << rule.dump();
    EXPECT_THAT(got.error().message(), HasSubstr("encountered error while retrieving MetadataProxies: ")) << rule.dump();
    EXPECT_THAT(got.error().message(), HasSubstr(k.want)) << rule.dump();
    sim_->ClearFaults();
  }
}

TEST_F(Client, CertificateAndNode) {
  Start();
  auto c = MustConnect();
  ASSERT_TRUE(c);
  LogCapture logs;
  auto cert = c->GetPlexaCertificate(ctx_);
  ASSERT_TRUE(cert) << cert.error().message();
  EXPECT_EQ(cert->Hostname, sim_->host());
  EXPECT_EQ(cert->Port, sim_->port());
  EXPECT_THAT(cert->PEM, HasSubstr("BEGIN CERTIFICATE"));
  EXPECT_TRUE(logs.Contains("retrieved Plexa manager certificate (fingerprint='")) << logs.All();
  auto node = c->GetNodeProperties(ctx_);
  ASSERT_TRUE(node) << node.error().message();
  EXPECT_FALSE(node->NodeVersion.empty() && node->Hostname.empty());
}

}  // namespace
}  // namespace plexattest
