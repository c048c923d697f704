// The Plexa-V client against the simulator's V variant on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "plexav/plexav.h"
#include "sim.h"
#include "support/env_guard.h"

namespace plexavtest {
namespace {

using testing::HasSubstr;

std::vector<std::string> Keys(const nlohmann::ordered_json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

class PlexaV : public testing::Test {
 protected:
  static void SetUpTestSuite() { sim_ = StartSim('v', kSeeds).release(); }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(sim_->ok()) << sim_->error();
    ASSERT_TRUE(sim_->Reset());
    old_ = base::log::SetSink({[this](std::string_view l) { logs_ += std::string(l) + "\n"; }, false});
  }
  void TearDown() override { base::log::SetSink(old_); }

  common::Authentication Auth(const std::string& host = {}) const {
    common::Authentication a;
    a.Hostname = host.empty() ? sim_->base_url() : host;
    a.Username = kUser;
    a.Password = kPassword;
    a.TrustedCertificate = sim_->ca_pem();
    return a;
  }
  // Answers the next calls of path with this reply instead of the manager.
  void Answer(const std::string& path, int status, const std::string& type, const std::string& body, int times = 0) {
    ASSERT_TRUE(sim_->SetFault({{"method", "GET"}, {"path_regex", "^" + path + "$"}, {"times", times},
                                {"status", status}, {"content_type", type}, {"body", body}}));
  }

  static inline testsupport::PlexaSim* sim_ = nullptr;
  base::log::Sink old_;
  std::string logs_;
};

TEST_F(PlexaV, DiscoverGathersEverythingInOrder) {
  auto auth = Auth();
  auto client = plexav::NewClientFromAuth(&auth);
  ASSERT_TRUE(client.has_value()) << client.error().message();
  auto d = (*client)->Discover();
  ASSERT_TRUE(d.has_value()) << d.error().message();

  EXPECT_EQ(d->PlexaType, "plexav");
  ASSERT_EQ(d->VDNScopes.size(), 1u);
  const auto& scope = d->VDNScopes[0];
  EXPECT_EQ(scope.Common.ObjectID, "vdnscope-1");
  EXPECT_EQ(scope.Common.Revision, 2);
  ASSERT_TRUE(scope.Common.Type.has_value());
  EXPECT_EQ(scope.Common.Type->TypeName, "VdnScope");
  ASSERT_EQ(scope.Clusters.size(), 1u);
  ASSERT_EQ(scope.Clusters[0].Cluster.size(), 2u);  // both clusters of the one element
  ASSERT_TRUE(scope.Clusters[0].Cluster[0].Cluster.has_value());
  EXPECT_EQ(scope.Clusters[0].Cluster[0].Cluster->Common.ObjectID, "domain-c7");
  ASSERT_TRUE(scope.Clusters[0].Cluster[0].Cluster->ScopedObjectBase.Scope.has_value());
  EXPECT_EQ(scope.Clusters[0].Cluster[0].Cluster->ScopedObjectBase.Scope->ID, "datacenter-2");
  EXPECT_EQ(scope.Clusters[0].Cluster[1].Cluster->Common.Name, "Cluster2");
  EXPECT_EQ(scope.VirtualWireCount, 12);
  ASSERT_EQ(d->VDNSwitches.size(), 1u);
  EXPECT_EQ(d->VDNSwitches[0].Switch->Common.ObjectID, "dvs-21");
  EXPECT_EQ(d->VDNSwitches[0].MTU, 1600);
  ASSERT_TRUE(d->DravonConfig.has_value());
  EXPECT_EQ(d->DravonConfig->IPAddress, "10.0.0.10");
  EXPECT_TRUE(d->DravonConfig->AssignRoleToUser);
  EXPECT_EQ(d->Certificate.Hostname, sim_->host());

  // The registration read by the credential check serves the discovery.
  EXPECT_EQ(sim_->Calls("GET", "/api/2.0/services/dravonconfig"), 1);
  EXPECT_THAT(logs_, HasSubstr("retrieved 1 total VDNScopes(s)"));
  EXPECT_THAT(logs_, HasSubstr("retrieved 1 total VDNSwitch(es)"));
  EXPECT_THAT(logs_, HasSubstr("apiType=Plexa-V"));
  EXPECT_THAT(logs_, testing::Not(HasSubstr(kPassword)));

  auto j = nlohmann::ordered_json::parse(plexav::ToJSON(*d));
  EXPECT_THAT(Keys(j), testing::ElementsAre("certificate", "plexaType", "dravon", "vdnScopes", "vdnSwitches"));
  EXPECT_THAT(Keys(j["vdnScopes"][0]),
              testing::ElementsAre("objectID", "name", "revision", "type", "isUniversal", "universalRevision",
                                   "clusters", "virtualWireCount", "controlPlaneMode", "cdoModeEnabled"));
  EXPECT_EQ(j["vdnScopes"][0]["clusters"][0]["cluster"][0]["cluster"]["scope"]["id"], "datacenter-2");
  EXPECT_THAT(Keys(j["vdnSwitches"][0]),
              testing::ElementsAre("switch", "mtu", "teaming", "uplinkPortName", "promiscuousMode"));
  EXPECT_THAT(Keys(j["dravon"]), testing::ElementsAre("ipAddress", "userName", "certificateThumbprint",
                                                      "assignRoleToUser", "pluginDownloadPort"));
  const std::string yaml = plexav::ToYAML(*d);
  EXPECT_THAT(yaml, HasSubstr("objectID: vdnscope-1"));
  EXPECT_THAT(yaml, HasSubstr("plexaType: plexav"));
}

TEST_F(PlexaV, HostTextsAllReachTheManager) {
  const std::string hp = sim_->host_port();
  for (const std::string& host : {"http://" + hp, "https://" + hp + "/", "https://someone:secret-pw@" + hp,
                                  "https://" + hp + "/?x=1#frag", "  https://" + hp + "  "}) {
    SCOPED_TRACE(host);
    auto config = plexav::NewConfigurationForClient(host, kUser, kPassword, nullptr, {false, true});
    ASSERT_TRUE(config.has_value()) << config.error().message();
    EXPECT_EQ((*config)->BaseURL.String(), "https://" + hp);
    EXPECT_TRUE((*config)->Insecure);  // the last flag counts
  }
  EXPECT_THAT(logs_, testing::Not(HasSubstr("secret-pw")));
  EXPECT_THAT(logs_, HasSubstr("someone:xxxxx@"));
}

TEST_F(PlexaV, ConfigurationErrors) {
  auto empty = plexav::NewConfigurationForClient(sim_->base_url(), " ", "", nullptr, {true});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message(),
            "cannot create new Plexa-V client: expected username as a non-nil string; "
            "expected password as a non-nil string");

  auto port_only = plexav::NewConfigurationForClient(sim_->host_port(), kUser, kPassword, nullptr, {true});
  ASSERT_FALSE(port_only.has_value());
  EXPECT_THAT(port_only.error().message(), HasSubstr("write \"https://" + sim_->host_port() + "\""));

  auto bad = plexav::NewConfigurationForClient("https://u:pw-in-text@bad%zz", kUser, kPassword, nullptr, {true});
  ASSERT_FALSE(bad.has_value());
  EXPECT_THAT(bad.error().message(), HasSubstr("cannot initialize Plexa-V API client: error while parsing hostname"));
  EXPECT_THAT(bad.error().message(), testing::Not(HasSubstr("pw-in-text")));

  auto untrusted = plexav::NewConfigurationForClient(sim_->base_url(), kUser, kPassword, nullptr, {false});
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_THAT(logs_, HasSubstr("TLS validation error while connecting to"));

  EXPECT_EQ(plexav::NewClientFromAuth(nullptr).error().message(),
            "cannot create new Plexa-V client: object *common.Authentication is nil");
}

TEST_F(PlexaV, WrongPasswordFailsTheCredentialCheck) {
  auto auth = Auth();
  auth.Password = "not-the-password";
  auto client = plexav::NewClientFromAuth(&auth);
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().message(), "failed to authenticate to Plexa-V instance: invalid username or password");
}

TEST_F(PlexaV, CheckAuthenticationClassifiesStatuses) {
  auto auth = Auth();
  auto client = plexav::NewClientFromAuth(&auth);
  ASSERT_TRUE(client.has_value()) << client.error().message();
  struct Case {
    int status;
    std::string want;
  } cases[] = {{401, "invalid username or password"}, {503, "server returned bad response code: 503"}, {302, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    Answer("/api/2.0/services/dravonconfig", c.status, "application/xml", "<error/>", 1);
    base::Error err = (*client)->CheckAuthentication();
    EXPECT_EQ(err.message(), c.want.empty() ? "<nil>" : c.want);
  }
}

TEST_F(PlexaV, ReplyForms) {
  auto auth = Auth();
  auto client = plexav::NewClientFromAuth(&auth);
  ASSERT_TRUE(client.has_value()) << client.error().message();
  const std::string scopes = "/api/2.0/vdn/scopes";
  struct Case {
    std::string name;
    int status;
    std::string type, body;
    std::string want_error;  // empty: decoded, one scope named "tz"
  } cases[] = {
      {"charset parameter", 200, "Application/XML; charset=UTF-8",
       "<vdnScopes><vdnScope><name> tz </name><revision> 7 </revision></vdnScope></vdnScopes>", ""},
      {"text/xml", 200, "text/xml", "<x><vdnScope><name>tz</name><unknown><a/></unknown></vdnScope></x>", ""},
      {"html page", 200, "text/html", "<html><body>login</body></html>", "did not return a VDNScopeList (status 200)"},
      {"xml error status", 500, "application/xml", "<error><errorCode>500</errorCode></error>",
       "did not return a VDNScopeList (status 500)"},
      {"broken xml", 200, "application/xml", "<vdnScopes><vdnScope>", "error unmarshaling response from call to '/api/2.0/vdn/scopes'"},
      {"integer out of range", 200, "application/xml",
       "<vdnScopes><vdnScope><virtualWireCount>2147483648</virtualWireCount></vdnScope></vdnScopes>",
       "error unmarshaling response"},
      {"not a truth value", 200, "application/xml",
       "<vdnScopes><vdnScope><isUniversal>yes</isUniversal></vdnScope></vdnScopes>", "error unmarshaling response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(sim_->ClearFaults());
    Answer(scopes, c.status, c.type, c.body);
    auto zones = (*client)->ListTransportZones();
    if (c.want_error.empty()) {
      ASSERT_TRUE(zones.has_value()) << zones.error().message();
      ASSERT_EQ(zones->size(), 1u);
      EXPECT_EQ((*zones)[0].Common.Name, "tz");
    } else {
      ASSERT_FALSE(zones.has_value());
      EXPECT_THAT(zones.error().message(), HasSubstr(c.want_error));
    }
  }
  // Hostile documents: an internal entity is not expanded into a value, deep
  // nesting and a huge text end in an answer, not a crash.
  std::string nested;
  for (int i = 0; i < 100000; ++i) nested += "<a>";
  struct Hostile {
    std::string name, body;
    bool decodes;
    std::string name_read;
  } hostile[] = {
      {"entity", "<!DOCTYPE v [<!ENTITY boom \"BOOM\">]><vdnScopes><vdnScope><name>&boom;</name></vdnScope></vdnScopes>",
       true, "&boom;"},
      {"deep nesting", "<vdnScopes><vdnScope><name>tz</name>" + nested + "</vdnScope></vdnScopes>", false, ""},
      {"huge text", "<vdnScopes><vdnScope><name>" + std::string(8 << 20, 'x') + "</name></vdnScope></vdnScopes>", true,
       std::string(8 << 20, 'x')},
  };
  for (const auto& h : hostile) {
    SCOPED_TRACE(h.name);
    ASSERT_TRUE(sim_->ClearFaults());
    Answer(scopes, 200, "application/xml", h.body);
    auto zones = (*client)->ListTransportZones();
    ASSERT_EQ(zones.has_value(), h.decodes) << (zones ? "" : zones.error().message());
    if (zones) EXPECT_TRUE((*zones)[0].Common.Name == h.name_read);
  }

  // The edges of the 32-bit range read back whole.
  ASSERT_TRUE(sim_->ClearFaults());
  Answer(scopes, 200, "application/xml",
         "<vdnScopes><vdnScope><revision>-2147483648</revision><virtualWireCount>2147483647</virtualWireCount>"
         "<isUniversal></isUniversal></vdnScope></vdnScopes>");
  auto edges = (*client)->ListTransportZones();
  ASSERT_TRUE(edges.has_value()) << edges.error().message();
  EXPECT_EQ((*edges)[0].Common.Revision, -2147483647 - 1);
  EXPECT_EQ((*edges)[0].VirtualWireCount, 2147483647);
}

TEST_F(PlexaV, DoKeepsANonXMLReplyAsText) {
  auto auth = Auth();
  auto client = plexav::NewClientFromAuth(&auth);
  ASSERT_TRUE(client.has_value()) << client.error().message();
  Answer("/api/2.0/vdn/switches", 404, "application/xml", "<error><details>gone</details></error>");
  plexav::GetAllVDNSwitchesAPI r;
  EXPECT_FALSE((*client)->Do(r));
  EXPECT_EQ(r.StatusCode(), 404);
  EXPECT_EQ(r.GetResponse(), nullptr);
  ASSERT_NE(r.ResponseText(), nullptr);
  EXPECT_THAT(*r.ResponseText(), HasSubstr("gone"));
  auto last = sim_->LastRequest("GET", "/api/2.0/vdn/switches");
  EXPECT_EQ(last["auth"], "basic");
  EXPECT_EQ(last["contentType"], "application/xml");
}

TEST_F(PlexaV, ABrokenRegistrationIsNeverCached) {
  // The credential check passes on the status alone and keeps nothing.
  Answer("/api/2.0/services/dravonconfig", 200, "application/xml",
         "<dravonConfigInfo><assignRoleToUser>maybe</assignRoleToUser></dravonConfigInfo>", 1);
  auto auth = Auth();
  auto client = plexav::NewClientFromAuth(&auth);
  ASSERT_TRUE(client.has_value()) << client.error().message();
  EXPECT_FALSE((*client)->dravonInfo.has_value());
  auto info = (*client)->GetDravonConfig();  // read again, now from the manager
  ASSERT_TRUE(info.has_value()) << info.error().message();
  EXPECT_EQ(info->IPAddress, "10.0.0.10");
  EXPECT_EQ(sim_->Calls("GET", "/api/2.0/services/dravonconfig"), 2);

  // A registration that never decodes fails the discovery.
  Answer("/api/2.0/services/dravonconfig", 200, "application/xml", "<dravonConfigInfo><ipAddress>", 0);
  auto again = plexav::NewClientFromAuth(&auth);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  auto d = (*again)->Discover();
  ASSERT_FALSE(d.has_value());
  EXPECT_THAT(d.error().message(), HasSubstr("error unmarshaling response from call to '/api/2.0/services/dravonconfig'"));
}

TEST_F(PlexaV, AStalledManagerEndsAtTheIdleLimit) {
  testsupport::EnvGuard idle("ORVIK_HTTP_IDLE_TIMEOUT", "1s");
  auto auth = Auth();
  auto client = plexav::NewClientFromAuth(&auth);
  ASSERT_TRUE(client.has_value()) << client.error().message();
  ASSERT_TRUE(sim_->SetFault({{"method", "GET"}, {"path_regex", "^/api/2.0/vdn/scopes$"}, {"delay_ms", 4000}}));
  const auto start = std::chrono::steady_clock::now();
  auto zones = (*client)->ListTransportZones();
  ASSERT_FALSE(zones.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

}  // namespace
}  // namespace plexavtest

namespace plexavtest {
namespace {

TEST(PlexaVBasePath, APathInTheHostTextPrefixesEveryEndpoint) {
  testsupport::PlexaSimOptions opts;
  opts.variant = "v";
  opts.users = {{kUser, kPassword}};
  opts.path_prefix = "/nsx";
  testsupport::PlexaSim sim(opts);
  ASSERT_TRUE(sim.ok()) << sim.error();
  common::Authentication auth;
  auth.Hostname = "https://" + sim.host_port() + "/nsx/";
  auth.Username = kUser;
  auth.Password = kPassword;
  auth.TrustedCertificate = sim.ca_pem();
  auto client = plexav::NewClientFromAuth(&auth);
  ASSERT_TRUE(client.has_value()) << client.error().message();
  EXPECT_EQ((*client)->BaseURL().String(), "https://" + sim.host_port() + "/nsx");
  auto d = (*client)->Discover();
  ASSERT_TRUE(d.has_value()) << d.error().message();
  EXPECT_EQ(sim.Calls("GET", "/nsx/api/2.0/vdn/scopes"), 1);
  EXPECT_EQ(sim.Calls("GET", "/nsx/api/2.0/services/dravonconfig"), 1);
}

}  // namespace
}  // namespace plexavtest
