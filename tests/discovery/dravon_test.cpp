// DiscoverDravon in the test process: the manager simulator's inventory, the
// endpoint resource on the fake cluster (reached through a relay that can make an
// update conflict), and the label it writes back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/log.h"
#include "cluster.h"
#include "discovery/discovery.h"
#include "k8sutils/kubeclient.h"
#include "startup/initializers.h"
#include "support/env_guard.h"
#include "support/kube_relay.h"

namespace discoverytest {
namespace {

using testing::HasSubstr;

// One Environment, relay and set of initialized clients are shared by every test. They are built
// once in SetUpTestSuite, and tests rely on that shared state.
class DiscoverDravon : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    env_ = new Environment();
    // When the environment fails to start, setup stops here. Each test then fails in SetUp through
    // Error() instead of dereferencing a missing relay.
    if (!env_->Error().empty()) return;
    // An update of a resource while `conflict_` is set is preceded by a change of
    // that resource, so that the update's resource version is stale.
    relay_ = new testsupport::KubeRelay(*env_->kube, [](const httplib::Request& req, httplib::Response&) {
      // exchange(false) both tests and clears the flag atomically. Only the first PUT after
      // conflict_ is set gets disturbed.
      if (req.method == "PUT" && conflict_.exchange(false)) {
        auto direct = relay_->Direct();
        // The competing change goes through the relay's direct connection, so this callback does
        // not intercept it. Adding an annotation moves the resource version ahead of the one held
        // by the pending update.
        auto current = direct->Get(req.path);
        if (current && current->status == 200) {
          auto obj = nlohmann::json::parse(current->body);
          obj["metadata"]["annotations"]["touched"] = "by someone else";
          direct->Put(req.path, obj.dump(), "application/json");
        }
      }
      return false;
    });
    k8sutils::RestConfig cfg;
    cfg.Host = relay_->URL();
    cfg.BearerToken = env_->kube->token();
    // The clients talk to the fake cluster only through the relay. The initializers run only if
    // client setup succeeded, so init_ holds the first error, which SetUp checks.
    init_ = k8sutils::InitClientsWithConfig(cfg);
    if (!init_) init_ = startup::RunInitializers();
  }
  // The relay is deleted before the environment, because it forwards to env_->kube.
  static void TearDownTestSuite() {
    delete relay_;
    relay_ = nullptr;
    delete env_;
    env_ = nullptr;
  }
  void SetUp() override {
    ASSERT_EQ(env_->Error(), "");
    ASSERT_FALSE(init_) << init_.message();
    // Log lines are collected in logs_ for the assertions, and the previous sink is put back in
    // TearDown.
    old_ = base::log::SetSink({[this](std::string_view l) { logs_ += std::string(l) + "\n"; }, false});
  }
  void TearDown() override { base::log::SetSink(old_); }

  static k8sutils::ResourceClient Client() {
    auto rc = k8sutils::GetResourceClient(ctx_, kNS, kGroup, "v1alpha1", kKind);
    EXPECT_TRUE(rc.has_value()) << rc.error().message();
    return rc->Client;
  }
  // Creates the resource and returns the credentials record it yields.
  common::Authentication Create(const std::string& name, const std::map<std::string, std::string>& labels = {}) {
    auto created = Client().Create(ctx_, EndpointObject(name, env_->DravonSpec(), labels));
    EXPECT_TRUE(created.has_value()) << created.error().message();
    common::Authentication auth;
    // A false result from CopyFromSpec means the spec's credentials were copied. The object is
    // kept so that discovery can reach the parent resource; the orphan case below clears it.
    EXPECT_FALSE(auth.CopyFromSpec((*created)["spec"]));
    auth.Object = std::make_shared<k8sutils::Unstructured>(*created);
    return auth;
  }
  static k8sutils::Unstructured Fetch(const std::string& name) {
    auto obj = Client().Get(ctx_, name);
    EXPECT_TRUE(obj.has_value()) << obj.error().message();
    // A failed read yields an empty object, so later assertions fail instead of dereferencing
    // nothing.
    return k8sutils::Unstructured(obj.value_or(base::Dynamic::object()));
  }

  static inline const base::Context ctx_ = base::Context::Background();
  static inline Environment* env_ = nullptr;
  static inline testsupport::KubeRelay* relay_ = nullptr;
  static inline std::atomic<bool> conflict_{false};
  static inline base::Error init_;
  base::log::Sink old_;
  std::string logs_;
};

TEST_F(DiscoverDravon, WithTheManagementVMSetsTheLabel) {
  testsupport::EnvGuard uuid("KESTRUM_VM_UUID", kVMWithAddress);
  auto auth = Create("with-vm", {{"team", "net"}});
  auto [found, err] = discovery::DiscoverDravon(&auth, "dravon");
  ASSERT_FALSE(err) << err.message();
  ASSERT_TRUE(found.has_value());
  const auto& map = std::get<base::Dynamic>(*found);
  EXPECT_EQ(map["vm_moid"], "vm-23");
  EXPECT_EQ(map["vm_ip"], "10.1.0.23");
  EXPECT_TRUE(map.contains("hosts"));
  EXPECT_TRUE(map.contains("certificate"));
  EXPECT_TRUE(map["vms"].contains("_order"));
  // The "mgmt" label is added with an empty value, and the existing "team" label is kept.
  EXPECT_EQ(Fetch("with-vm").GetLabels(), (std::map<std::string, std::string>{{"mgmt", ""}, {"team", "net"}}));
  EXPECT_THAT(discovery::Summary(*found), HasSubstr("management VM vm-23 (10.1.0.23)"));
  // The log must record the end of the session and must never contain the password.
  EXPECT_THAT(logs_, HasSubstr("terminated session"));
  EXPECT_THAT(logs_, testing::Not(HasSubstr(sitest::kSimPassword)));
}

TEST_F(DiscoverDravon, AResourceWithoutLabelsGainsOnlyTheLabel) {
  testsupport::EnvGuard uuid("KESTRUM_VM_UUID", kVMWithAddress);
  auto auth = Create("no-labels");
  auto [found, err] = discovery::DiscoverDravon(&auth, "Dravon");
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(Fetch("no-labels").GetLabels(), (std::map<std::string, std::string>{{"mgmt", ""}}));
}

TEST_F(DiscoverDravon, WithoutTheManagementVMRemovesTheLabel) {
  // An invalid UUID and an unreadable UUID path leave no management VM. The "mgmt" label this
  // resource starts with must then be removed.
  testsupport::EnvGuard uuid("KESTRUM_VM_UUID", "not-a-uuid");
  uuid.Set("KESTRUM_VM_UUID_PATH", env_->dir.string() + "/missing");
  auto auth = Create("without-vm", {{"mgmt", ""}, {"team", "net"}});
  auto [found, err] = discovery::DiscoverDravon(&auth, "dravon");
  ASSERT_FALSE(err) << err.message();
  const auto& map = std::get<base::Dynamic>(*found);
  EXPECT_FALSE(map.contains("vm_moid"));
  EXPECT_FALSE(map.contains("vm_ip"));
  EXPECT_EQ(Fetch("without-vm").GetLabels(), (std::map<std::string, std::string>{{"team", "net"}}));
}

// Three failures are tried: a VM without an address, a wrong password, and no parent object. An
// unchanged resource version afterwards shows that none of them wrote to the resource.
TEST_F(DiscoverDravon, FailuresLeaveTheResourceAsItWas) {
  auto auth = Create("unchanged", {{"team", "net"}});
  const std::string version = Fetch("unchanged").GetResourceVersion();
  {
    testsupport::EnvGuard uuid("KESTRUM_VM_UUID", sitest::kMgmtUUID);  // vm-20: no IPv4 address
    auto [found, err] = discovery::DiscoverDravon(&auth, "dravon");
    EXPECT_FALSE(found.has_value());
    EXPECT_EQ(err.message(), "could not find IP Address");
  }
  {
    auto wrong = auth;
    wrong.Password = "not-the-password";
    auto [found, err] = discovery::DiscoverDravon(&wrong, "dravon");
    EXPECT_FALSE(found.has_value());
    EXPECT_THAT(err.message(), testing::StartsWith("failed to create Dravon Discovery Session: \n\t"));
  }
  {
    auto orphan = auth;
    orphan.Object.reset();
    auto [found, err] = discovery::DiscoverDravon(&orphan, "dravon");
    EXPECT_FALSE(found.has_value());
    EXPECT_THAT(err.message(), testing::StartsWith("failure while retrieving parent resource: "));
  }
  EXPECT_EQ(Fetch("unchanged").GetResourceVersion(), version);
  EXPECT_EQ(Fetch("unchanged").GetLabels(), (std::map<std::string, std::string>{{"team", "net"}}));
}

TEST_F(DiscoverDravon, AConflictingUpdateReturnsNoResult) {
  testsupport::EnvGuard uuid("KESTRUM_VM_UUID", kVMWithAddress);
  auto auth = Create("conflict");
  // The flag is set just before discovery, so the label update meets a stale version. The flag is
  // cleared afterwards, which shows the PUT was intercepted. The call must then return no result
  // and leave the labels empty.
  conflict_ = true;
  auto [found, err] = discovery::DiscoverDravon(&auth, "dravon");
  EXPECT_FALSE(conflict_);
  EXPECT_FALSE(found.has_value());
  EXPECT_THAT(err.message(), testing::StartsWith("failed to update labels on Dravon CR: "));
  EXPECT_TRUE(Fetch("conflict").GetLabels().empty());
}

}  // namespace
}  // namespace discoverytest
