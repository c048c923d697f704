// orvikctl discover and plexa detect as processes against the fake cluster, the
// manager simulator and both variants of the network manager simulator; the
// resources are created and read back with the Python Kubernetes client.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "../plexav/sim.h"
#include "cluster.h"
#include "common/authentication.h"
#include "utils/fernet.h"
#include "support/child.h"
#include "support/paths.h"

namespace discoverytest {
namespace {

using testing::HasSubstr;
using Json = nlohmann::json;

// The probe runs once and its result is kept in a static: -1 means untested, 1 present, 0 absent.
// system returns 0 only when the import succeeds.
bool HavePython() {
  static int have = -1;
  if (have < 0) have = std::system("/usr/bin/python3 -c 'import kubernetes' >/dev/null 2>&1") == 0;
  return have == 1;
}

// Creates (with a body) or reads the endpoint resource with the Python client, or
// creates a Secret ("--secret NAME DATA").
constexpr const char* kScript = R"(
import json, sys
from kubernetes import client, config
config.load_kube_config()
api = client.CustomObjectsApi()
if sys.argv[1] == "--secret":
    client.CoreV1Api().create_namespaced_secret("lcm", {"metadata": {"name": sys.argv[2]}, "stringData": json.loads(sys.argv[3])})
elif len(sys.argv) > 2:
    api.create_namespaced_custom_object("orvik.example.org", "v1alpha1", "lcm", "endpoints", json.loads(sys.argv[2]))
else:
    print(json.dumps(api.get_namespaced_custom_object("orvik.example.org", "v1alpha1", "lcm", "endpoints", sys.argv[1])))
)";

class OrvikctlDiscover : public testing::Test {
 protected:
  // One cluster and manager environment plus two network-manager simulators serve the whole suite:
  // 'v' started with seeds and 't' without.
  static void SetUpTestSuite() {
    env_ = new Environment();
    v_ = plexavtest::StartSim('v', plexavtest::kSeeds).release();
    t_ = plexavtest::StartSim('t', "").release();
  }
  // The three are deleted in the reverse order of their creation.
  static void TearDownTestSuite() {
    delete t_;
    delete v_;
    delete env_;
  }
  void SetUp() override {
    // Without Python the test is skipped before any assertion, so it is not reported as failed.
    if (!HavePython()) GTEST_SKIP() << "python3 with the kubernetes package is not installed";
    ASSERT_EQ(env_->Error(), "");
    ASSERT_TRUE(v_->ok()) << v_->error();
    ASSERT_TRUE(t_->ok()) << t_->error();
  }

  // Each child process gets a minimal environment. HOME points into the private directory,
  // KUBECONFIG selects the fake cluster, and the VM UUID names the inventory VM that has an
  // address.
  static std::map<std::string, std::string> Env() {
    return {{"PATH", "/usr/bin:/bin"}, {"HOME", env_->dir.string()}, {"KUBECONFIG", env_->kube->kubeconfig_path()},
            {"KESTRUM_VM_UUID", kVMWithAddress}};
  }
  static testsupport::Outcome Python(const std::vector<std::string>& args) {
    // The script runs through -c, so the arguments after it become sys.argv[1] onward.
    std::vector<std::string> all = {"-c", kScript};
    all.insert(all.end(), args.begin(), args.end());
    return testsupport::Run("/usr/bin/python3", all, Env());
  }
  static void Create(const std::string& name, const base::Dynamic& spec,
                     const std::map<std::string, std::string>& labels = {}) {
    // Two arguments select the script's create branch, and the object is passed as JSON text.
    auto r = Python({name, EndpointObject(name, spec, labels).dump()});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  static Json Read(const std::string& name) {
    auto r = Python({name});
    EXPECT_EQ(r.status, 0) << r.err;
    // A failed read returns a null Json instead of parsing error output.
    return r.status == 0 ? Json::parse(r.out) : Json();
  }
  static testsupport::Outcome Ctl(const std::vector<std::string>& args,
                                  const std::map<std::string, std::string>& extra = {}) {
    std::vector<std::string> all = {"-kubeconfig", env_->kube->kubeconfig_path()};
    all.insert(all.end(), args.begin(), args.end());
    auto env = Env();
    // std::map::insert keeps existing keys, so extra variables cannot replace those from Env().
    env.insert(extra.begin(), extra.end());
    return testsupport::Run(testsupport::BinDir() + "/orvikctl", all, env);
  }
  static base::Dynamic PlexaSpec(const testsupport::PlexaSim& sim, const std::string& kind) {
    return EndpointSpec(sim.base_url(), plexavtest::kUser, plexavtest::kPassword, sim.ca_file(), kind);
  }
  // The conditions of the resource's status, by type.
  static std::map<std::string, Json> Conditions(const Json& obj) {
    std::map<std::string, Json> out;
    if (obj.contains("status") && obj["status"]["conditions"].is_array()) {
      // When two conditions share a type, the later one overwrites the earlier in the map.
      for (const auto& c : obj["status"]["conditions"]) out[c["type"]] = c;
    }
    return out;
  }

  static inline Environment* env_ = nullptr;
  static inline testsupport::PlexaSim* v_ = nullptr;
  static inline testsupport::PlexaSim* t_ = nullptr;
};

TEST_F(OrvikctlDiscover, DravonResourceGetsItsLabelAndCondition) {
  Create("vc", env_->DravonSpec());
  // The second run must replace the condition; the size check below requires exactly one.
  for (int round = 0; round < 2; ++round) {  // a second run replaces the condition
    auto r = Ctl({"discover", "endpoint/vc", "-n", kNS});
    ASSERT_EQ(r.status, 0) << r.err;
    auto out = Json::parse(r.out);
    EXPECT_EQ(out["vm_moid"], "vm-23");
    EXPECT_EQ(out["vm_ip"], "10.1.0.23");
  }
  auto obj = Read("vc");
  EXPECT_EQ(obj["metadata"]["labels"], Json({{"mgmt", ""}}));
  ASSERT_EQ(obj["status"]["conditions"].size(), 1u);
  auto c = Conditions(obj)["DravonDiscovery"];
  EXPECT_EQ(c["status"], "True");
  EXPECT_EQ(c["reason"], "Discovered");
  EXPECT_THAT(c["message"].get<std::string>(), HasSubstr("management VM vm-23 (10.1.0.23)"));
}

TEST_F(OrvikctlDiscover, PlexaResources) {
  Create("nsx-v", PlexaSpec(*v_, "plexav"));
  // The capitalized kind and the "--namespace=" form must work too, and -o yaml switches the
  // output format.
  auto r = Ctl({"discover", "Endpoint/nsx-v", "--namespace=lcm", "-o", "yaml"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("plexaType: plexav"));
  EXPECT_THAT(r.out, HasSubstr("objectID: vdnscope-1"));
  auto c = Conditions(Read("nsx-v"))["PlexaVDiscovery"];
  EXPECT_EQ(c["status"], "True");
  EXPECT_EQ(c["message"], "plexav: 1 VDN scopes, 1 VDN switches");

  Create("nsx-t", PlexaSpec(*t_, "plexa"));
  r = Ctl({"discover", "endpoint/nsx-t", "-n", kNS});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Json::parse(r.out)["plexaType"], "plexat");
  EXPECT_EQ(Conditions(Read("nsx-t"))["PlexaDiscovery"]["status"], "True");
  // Plexa discovery writes no labels, and the T simulator must end with no open session.
  EXPECT_TRUE(Read("nsx-t")["metadata"]["labels"].is_null());
  EXPECT_EQ(t_->Stats()["sessions"]["open"], 0);  // the Plexa-T session was closed
}

TEST_F(OrvikctlDiscover, AnEncryptedPasswordIsReadWithTheFernetKey) {
  // A fresh Fernet key encrypts the password and is stored in the Secret read by the command.
  // NAMESPACE is also passed, and the stored resource holds only the encrypted text.
  auto key = utils::GenerateFernetKey();
  ASSERT_TRUE(key.has_value());
  const std::string key_text = utils::EncodeFernetKey(*key);
  common::Authentication plain;
  plain.Password = plexavtest::kPassword;
  auto stored = plain.EncryptPassword({key_text});
  ASSERT_TRUE(stored.has_value()) << stored.error().message();
  auto secret = Python({"--secret", "managedpasswords", Json({{"fernet_key", key_text}}).dump()});
  ASSERT_EQ(secret.status, 0) << secret.err;
  Create("encrypted", EndpointSpec(v_->base_url(), plexavtest::kUser, *stored, v_->ca_file(), "plexav"));
  auto r = Ctl({"discover", "endpoint/encrypted", "-n", kNS}, {{"NAMESPACE", kNS}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Conditions(Read("encrypted"))["PlexaVDiscovery"]["status"], "True");
  // The plain password must not appear on stderr.
  EXPECT_THAT(r.err, testing::Not(HasSubstr(plexavtest::kPassword)));
}

// Every failure exits with 1, writes nothing to stdout, and records a "False" condition with
// reason DiscoveryFailed holding the stderr text. The condition type is plain "Discovery" when the
// kind itself is rejected, and kind-specific otherwise.
TEST_F(OrvikctlDiscover, FailuresAreRecorded) {
  struct Case {
    std::string name;
    base::Dynamic spec;
    std::string type, want;
  } cases[] = {
      {"unknown-kind", PlexaSpec(*v_, "PlexaT"), "Discovery", "unknown or unsupported Plexa discovery kind: 'PlexaT'"},
      {"no-kind", PlexaSpec(*v_, ""), "Discovery", "unknown or unsupported Plexa discovery kind: ''"},
      {"no-credentials", base::Dynamic({{"kind", "plexav"}, {"insecure", false}}), "PlexaVDiscovery",
       "missing key 'hostname'"},
      {"wrong-password", EndpointSpec(v_->base_url(), plexavtest::kUser, "wrong", v_->ca_file(), "plexav"),
       "PlexaVDiscovery", "failed to authenticate to Plexa-V instance: invalid username or password"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Create(c.name, c.spec);
    auto r = Ctl({"discover", "endpoint/" + c.name, "-n", kNS});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr(c.want));
    EXPECT_EQ(r.out, "");
    auto cond = Conditions(Read(c.name))[c.type];
    EXPECT_EQ(cond["status"], "False");
    EXPECT_EQ(cond["reason"], "DiscoveryFailed");
    EXPECT_THAT(cond["message"].get<std::string>(), HasSubstr(c.want));
  }
}

TEST_F(OrvikctlDiscover, FromTheEnvironment) {
  const std::map<std::string, std::string> creds = {{"hostname", v_->base_url()},
                                                    {"username", plexavtest::kUser},
                                                    {"password", plexavtest::kPassword},
                                                    {"trustedCertificate", v_->ca_pem()}};
  // With credentials taken from the environment, all three spellings report plexav against the V
  // simulator.
  for (const std::string kind : {"plexav", "plexa", "PLEXA"}) {
    SCOPED_TRACE(kind);
    auto r = Ctl({"discover", kind}, creds);
    ASSERT_EQ(r.status, 0) << r.err;
    auto out = nlohmann::ordered_json::parse(r.out);
    EXPECT_EQ(out["plexaType"], "plexav");
    EXPECT_EQ(out["vdnScopes"][0]["objectID"], "vdnscope-1");
  }
  auto detect = Ctl({"plexa", "detect"}, creds);
  EXPECT_EQ(detect.status, 0) << detect.err;
  EXPECT_EQ(detect.out, "plexav\n");
  // The T simulator is given its CA through --ca-file instead of trustedCertificate, and is
  // detected as plexat.
  auto t = Ctl({"plexa", "detect", "--ca-file", t_->ca_file()},
               {{"hostname", t_->base_url()}, {"username", plexavtest::kUser}, {"password", plexavtest::kPassword}});
  EXPECT_EQ(t.status, 0) << t.err;
  EXPECT_EQ(t.out, "plexat\n");

  // Exit status 2 is expected for dravon taken from the environment, for the unknown output format
  // xml, and for a missing kind.
  EXPECT_EQ(Ctl({"discover", "dravon"}, creds).status, 2);
  EXPECT_EQ(Ctl({"discover", "plexav", "-o", "xml"}, creds).status, 2);
  EXPECT_EQ(Ctl({"discover"}, creds).status, 2);
}

}  // namespace
}  // namespace discoverytest
