// Find, create and update against plexa-sim: matches by property sets, the
// merge of a metadata proxy, and the faults that must not leave a duplicate or a
// secret behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim_fixture.h"

namespace plexattest {
namespace {

using plexat::DhcpProfile;
using plexat::MetadataProxy;
using plexat::Outcome;
using testing::HasSubstr;
using testing::Not;

class Ensure : public SimTest {
 protected:
  void SetUp() override {
    Start({.echo_secrets = true});
    client_ = MustConnect();
    ASSERT_TRUE(client_);
  }
  MetadataProxy ProxyA() const {
    MetadataProxy p;
    p.DisplayName = "mdp-a";
    p.EdgeClusterId = "ec-1";
    p.MetadataServerUrl = "http://10.0.0.5:8775";
    return p;
  }
  std::unique_ptr<plexat::Client> client_;
};

TEST_F(Ensure, FindByPropertySets) {
  MetadataProxy want = ProxyA();
  auto one = client_->FindMetadataProxy(ctx_, want, {{"Id"}, {"DisplayName", "EdgeClusterId", "MetadataServerUrl"}});
  ASSERT_TRUE(one) << one.error().message();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].Id, SeedID(4, 1));

  want.DisplayName = "mdp-b";
  auto several = client_->FindMetadataProxy(ctx_, want, {{"DisplayName"}});
  ASSERT_TRUE(several);
  EXPECT_EQ(several->size(), 2u);

  want.DisplayName = "nobody";
  auto none = client_->FindMetadataProxy(ctx_, want);  // every non-empty field
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  LogCapture logs;
  auto empty = client_->FindMetadataProxy(ctx_, MetadataProxy{}, {{"Id"}});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "cannot search for plexat.MetadataProxy: reference object has no comparable fields");
  EXPECT_TRUE(logs.Contains("has no comparable fields"));
  auto unknown = client_->FindMetadataProxy(ctx_, ProxyA(), {{"NoSuchField"}});
  ASSERT_FALSE(unknown);
  EXPECT_THAT(unknown.error().message(), HasSubstr("missing one or more properties: 'NoSuchField'"));
}

TEST_F(Ensure, EmptyDesiredProxyFailsTheSearch) {
  auto got = client_->CreateMetadataProxy(ctx_, MetadataProxy{}, true);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "error while searching for existing MetadataProxy objects: cannot search for plexat.MetadataProxy: "
            "reference object has no comparable fields");
  EXPECT_EQ(sim_->Calls("POST", "/api/v1/md-proxies"), 0);
}

TEST_F(Ensure, SeveralMatchesCreateNothing) {
  MetadataProxy want;
  want.DisplayName = "mdp-b";
  want.EdgeClusterId = "ec-2";
  want.MetadataServerUrl = "http://10.0.0.6:8775";
  auto got = client_->CreateMetadataProxy(ctx_, want, true);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "found 2 MetadataProxy object(s) that potentially match desired state; refusing to create new object");
  EXPECT_EQ(sim_->Calls("POST", "/api/v1/md-proxies"), 0);
  EXPECT_EQ(sim_->Calls("PUT", "/api/v1/md-proxies/" + SeedID(4, 2)), 0);
}

TEST_F(Ensure, DHCPProfileCreatedOnceThenFound) {
  DhcpProfile want;
  want.DisplayName = "dhcp-new";
  want.EdgeClusterId = "ec-9";
  want.Tags = {{.Scope = "owner", .Tag = "team-a"}};
  auto first = client_->EnsureDHCPProfile(ctx_, want);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->Result, Outcome::kCreated);
  EXPECT_FALSE(first->Object.Id.empty());
  auto body = nlohmann::json::parse(sim_->LastRequest("POST", "/api/v1/dhcp/server-profiles")["body"].get<std::string>());
  EXPECT_EQ(body, nlohmann::json::parse(
                      R"({"display_name":"dhcp-new","tags":[{"scope":"owner","tag":"team-a"}],"_revision":0,"edge_cluster_id":"ec-9"})"));
  auto again = client_->CreateDHCPProfile(ctx_, want, false);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->Id, first->Object.Id);
  EXPECT_EQ(sim_->Calls("POST", "/api/v1/dhcp/server-profiles"), 1);

  // A Kestrum deployment tag matches whatever the display name says.
  DhcpProfile seeded;
  seeded.DisplayName = "renamed";
  seeded.EdgeClusterId = "ec-1";
  seeded.Tags = {{.Scope = "deploy", .Tag = "KESTRUM-ID"}};
  auto found = client_->EnsureDHCPProfile(ctx_, seeded);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->Result, Outcome::kFound);
  EXPECT_EQ(found->Object.Id, SeedID(3, 1));

  // Without tags only an id can match: the search has nothing to compare.
  DhcpProfile untagged;
  untagged.EdgeClusterId = "ec-1";
  auto refused = client_->EnsureDHCPProfile(ctx_, untagged);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(), HasSubstr("has no comparable fields"));
}

TEST_F(Ensure, ProxyCreatedThenUnchanged) {
  MetadataProxy want = ProxyA();
  want.DisplayName = "mdp-new";
  want.Secret = "new-proxy-secret";
  LogCapture logs;
  auto created = client_->EnsureMetadataProxy(ctx_, want, true);
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(created->Result, Outcome::kCreated);
  auto again = client_->EnsureMetadataProxy(ctx_, want, true);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->Result, Outcome::kUnchanged);
  EXPECT_EQ(again->Object.Id, created->Object.Id);
  EXPECT_EQ(sim_->Calls("POST", "/api/v1/md-proxies"), 1);
  EXPECT_TRUE(logs.Contains("no updates required for MetadataProxy object (DisplayName='mdp-new'")) << logs.All();
  EXPECT_FALSE(logs.Contains("new-proxy-secret")) << logs.All();
}

TEST_F(Ensure, UpdateAppliesDeltasWithTheSecretHidden) {
  MetadataProxy want = ProxyA();
  want.Secret = "changed-secret";
  want.Description = "now described";
  LogCapture logs;

  auto held = client_->EnsureMetadataProxy(ctx_, want, false);
  ASSERT_TRUE(held) << held.error().message();
  EXPECT_EQ(held->Result, Outcome::kNotUpdated);
  EXPECT_EQ(sim_->Calls("PUT", "/api/v1/md-proxies/" + SeedID(4, 1)), 0);
  EXPECT_TRUE(logs.Contains("level=warning msg=\"existing MetadataProxy object (DisplayName='mdp-a', "
                            "EdgeClusterId='ec-1', MetadataServerUrl='http://10.0.0.5:8775') will not receive update "
                            "set (update=false): [MetadataProxy.Secret]  <hidden> -> <hidden>"))
      << logs.All();

  auto updated = client_->EnsureMetadataProxy(ctx_, want, true);
  ASSERT_TRUE(updated) << updated.error().message();
  EXPECT_EQ(updated->Result, Outcome::kUpdated);
  EXPECT_EQ(updated->Object.Revision, 1);
  EXPECT_EQ(updated->Object.Description, "now described");
  auto put = sim_->LastRequest("PUT", "/api/v1/md-proxies/" + SeedID(4, 1));
  ASSERT_FALSE(put.is_null());
  auto body = nlohmann::json::parse(put["body"].get<std::string>());
  EXPECT_EQ(body["_revision"], 0);
  EXPECT_EQ(body["id"], SeedID(4, 1));
  EXPECT_EQ(body["secret"], "changed-secret");
  EXPECT_EQ(body["description"], "now described");
  EXPECT_TRUE(logs.Contains("successfully applied 1 delta(s) on existing MetadataProxy object")) << logs.All();
  for (const char* secret : {"changed-secret", "seed-secret-a"}) {
    EXPECT_FALSE(logs.Contains(secret)) << secret << "\n" << logs.All();
  }
}

TEST_F(Ensure, StaleRevisionLeavesTheProxyAlone) {
  MetadataProxy want = ProxyA();
  want.Secret = "rotated";
  ASSERT_TRUE(sim_->SetFault({{"method", "PUT"}, {"path_regex", "^/api/v1/md-proxies/"}, {"status", 412}}));
  auto got = client_->EnsureMetadataProxy(ctx_, want, true);
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().message(),
              HasSubstr("failed to apply 1 delta(s) on existing MetadataProxy object (DisplayName='mdp-a'"));
  EXPECT_THAT(got.error().message(), HasSubstr("412 Precondition Failed"));
  EXPECT_EQ(sim_->Calls("PUT", "/api/v1/md-proxies/" + SeedID(4, 1)), 1);

  // The manager's own check: a revision behind the stored one.
  sim_->ClearFaults();
  MetadataProxy stale = ProxyA();
  stale.Revision = 7;
  auto refused = client_->API->UpdateMetadataProxy(ctx_, SeedID(4, 1), stale);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), 412);
  auto now = client_->FindMetadataProxy(ctx_, ProxyA(), {{"DisplayName"}});
  ASSERT_TRUE(now);
  ASSERT_EQ(now->size(), 1u);
  EXPECT_EQ((*now)[0].Revision, 0);
}

TEST_F(Ensure, LostCreateReplyIsNotSentAgain) {
  MetadataProxy want = ProxyA();
  want.DisplayName = "mdp-lost";
  want.Secret = "lost-secret";
  // The body is read and the object stored; only the answer is lost.
  ASSERT_TRUE(sim_->SetFault(
      {{"method", "POST"}, {"path_regex", "^/api/v1/md-proxies$"}, {"close_after_bytes", 1 << 20}, {"times", 1}}));
  LogCapture logs;
  auto got = client_->EnsureMetadataProxy(ctx_, want, true);
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().message(), HasSubstr("failed to create new MetadataProxy: "));
  EXPECT_THAT(got.error().message(), HasSubstr("may have been applied"));
  EXPECT_FALSE(logs.Contains("lost-secret"));
  EXPECT_EQ(sim_->Calls("POST", "/api/v1/md-proxies"), 1);
  // The next run finds what the lost reply created.
  auto again = client_->EnsureMetadataProxy(ctx_, want, true);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->Result, Outcome::kUnchanged);
  EXPECT_EQ(sim_->Calls("POST", "/api/v1/md-proxies"), 1);
}

TEST_F(Ensure, IdsUnfitForAPathAreRefusedBeforeAnyRequest) {
  const int before = sim_->Stats()["requests"];
  for (const std::string id : std::vector<std::string>{"", "a b", "a/b", "../x", "x\x7f", "x\ty", "x\ny"}) {
    auto got = client_->API->UpdateMetadataProxy(ctx_, id, ProxyA());
    ASSERT_FALSE(got) << id;
    EXPECT_TRUE(base::HasKind(got.error(), sdk::plexat::kBadID)) << id;
  }
  EXPECT_EQ(sim_->Stats()["requests"], before);
}

}  // namespace
}  // namespace plexattest
