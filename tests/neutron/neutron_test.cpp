// The Neutron finders over deployments with services on the fake cluster, and
// orvikctl's resource commands run as a process against the same cluster.
#include "openstack/neutron/neutron.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/resource_fixture.h"
#include "e2e/run.h"
#include "startup/initializers.h"
#include "support/paths.h"

namespace neutron {
namespace {

using base::Dynamic;
using common::testing::Cluster;
using common::testing::kNS;

// Wraps a JSON array literal as the "services" field of a deployment spec, so each case writes
// only the array; a malformed literal fails inside Dynamic::parse, not in the finder.
Dynamic Services(const char* json) { return Dynamic{{"services", Dynamic::parse(json)}}; }

// Keeps the names in the order the finder returned them, duplicates included, so one vector
// comparison checks both order and repeats.
std::vector<std::string> Names(const std::vector<common::CustomResourcePtr>& found) {
  std::vector<std::string> out;
  for (const auto& f : found) out.push_back(f->GetName());
  return out;
}

// Fixture over the shared fake cluster; net1 and net2 are created once per suite and every test
// references them, so no test may delete them.
class Finders : public Cluster {
 protected:
  static void SetUpTestSuite() {
    Cluster::SetUpTestSuite();
    // The built-in finders come from the start-up initialisers, as in a program.
    if (!init_error_) init_error_ = startup::RunInitializers();
    // If the cluster did not come up or the initialisers failed, the two networks are not created.
    if (!kube_ || !kube_->ok() || init_error_) return;
    // Only the names matter to the finders, which follow references such as "Neutron:net1"; the
    // mtu spec is just content.
    for (const char* n : {"net1", "net2"}) Create("Neutron", n, Dynamic{{"mtu", 1500}});
  }
  // orvikctl's resource commands as a person runs them.
  e2e::Outcome Run(std::vector<std::string> args) {
    // The kubeconfig flag goes ahead of the command, so Startup reads it as a start-up option and
    // args[0] in the driver stays the command name.
    args.insert(args.begin(), "-kubeconfig=" + kube_->kubeconfig_path());
    // NAMESPACE is set to kNS, which the calls below without -n rely on to find resources created
    // by the fixture.
    return e2e::RunProgram(testsupport::BinDir() + "/orvikctl-resources", args,
                           {{"HOME", kube_->dir()}, {"NAMESPACE", kNS}});
  }
  // Creates the deployment, reads it back as a custom resource and runs the OSDeployment finder;
  // each call needs a fresh name because deployments stay in the namespace until
  // FromClusterThroughItsOneDeployment deletes them.
  base::Result<std::vector<common::CustomResourcePtr>> FromDeployment(const std::string& name, const Dynamic& spec) {
    Create("OSDeployment", name, spec);
    auto cr = Wrap("OSDeployment", name);
    return FindFromOSDeployment(ctx_, *cr);
  }
};

TEST_F(Finders, FromDeploymentInServiceOrder) {
  // No neutron service gives an empty list, not an error; the nova entry without conf is never
  // inspected.
  auto none = FromDeployment("dep-none", Services(R"([{"service":"keystone","conf":"Keystone:k"},{"service":"nova"}])"));
  ASSERT_TRUE(none.has_value()) << none.error().message();
  EXPECT_TRUE(none->empty());

  // Only neutron entries count: " Neutron:net2 " is accepted despite its spaces, the nova entry is
  // skipped and net2 appears twice, giving net2, net1, net2 in services order.
  auto two = FromDeployment("dep-two", Services(R"([{"service":"neutron","conf":" Neutron:net2 "},
      {"service":"nova","conf":"Nova:x"},{"service":"neutron","conf":"Neutron:net1"},
      {"service":"neutron","conf":"Neutron:net2"}])"));
  ASSERT_TRUE(two.has_value()) << two.error().message();
  EXPECT_EQ(Names(*two), (std::vector<std::string>{"net2", "net1", "net2"}));
  // Found networks are looked up in the deployment's own namespace.
  EXPECT_EQ((*two)[1]->GetNamespace(), kNS);
}

TEST_F(Finders, MalformedDeployments) {
  // err is only the expected prefix of the message; bad-9, for instance, ends with whatever the
  // client's retrieval error says.
  struct Case { const char* name; Dynamic spec; std::string err; };
  const std::vector<Case> cases = {
      {"bad-1", Dynamic{{"other", 1}}, "OSDeployment 'bad-1' (namespace='lcm') does not define any services"},
      {"bad-2", Dynamic{{"services", "neutron"}},
       "failed to convert services from string to []interface {} for OSDeployment 'bad-2' (namespace='lcm')"},
      {"bad-3", Services(R"([7])"),
       "failed to convert serviceObj at index 0 from int64 to map[string]interface {} for OSDeployment 'bad-3' "
       "(namespace='lcm')"},
      {"bad-4", Services(R"([{"service":"neutron"}])"),
       "malformed service definition in 'services' at index 0: no value associated with 'conf' key in object type "
       "map[string]interface {} in OSDeployment 'bad-4' (namespace='lcm')"},
      {"bad-5", Services(R"([{"conf":"Neutron:net1"}])"),
       "malformed service definition in 'services' at index 0: no value associated with 'service' key in object "
       "type map[string]interface {} in OSDeployment 'bad-5' (namespace='lcm')"},
      {"bad-6", Services(R"([{"service":"nova"},{"service":"neutron","conf":"Nova:x"}])"),
       "invalid configuration reference 'Nova:x' in service definition at index 1 in OSDeployment 'bad-6' "
       "(namespace='lcm'): expected a Neutron kind, not a Nova kind"},
      {"bad-7", Services(R"([{"service":"neutron","conf":"net1"}])"),
       "invalid configuration reference 'net1' in service definition at index 0 in OSDeployment 'bad-7' "
       "(namespace='lcm'): invalid KindAndName format: net1"},
      {"bad-8", Services(R"([{"service":["neutron"]}])"),
       "failed to extract key 'service' from map[string]interface {} at index 0 in OSDeployment 'bad-8' "
       "(namespace='lcm'): value [neutron] is of type []interface {}, not a string"},
      {"bad-9", Services(R"([{"service":"neutron","conf":"Neutron:absent"}])"),
       "error while processing item at index 0: failed to retrieve Neutron resource 'absent': "},
  };
  // Each case gets its own deployment name, since created objects persist in the namespace across
  // cases and tests.
  for (const Case& c : cases) {
    auto found = FromDeployment(c.name, c.spec);
    ASSERT_FALSE(found.has_value()) << c.name;
    EXPECT_EQ(found.error().message().substr(0, c.err.size()), c.err) << c.name;
  }
  // Passing a Neutron where an OSDeployment is expected is refused by the kind check.
  auto neutron = Wrap("Neutron", "net1");
  EXPECT_EQ(FindFromOSDeployment(ctx_, *neutron).error().message(),
            "expceted *common.CustomResource as kind OSDeployment, not Neutron");
}

TEST_F(Finders, FromClusterThroughItsOneDeployment) {
  Create("KestrumCluster", "cloud", Dynamic{{"region", "r1"}});
  auto cloud = Wrap("KestrumCluster", "cloud");
  // The namespace already holds several deployments from the other tests, or none.
  auto many = FindFromKestrumCluster(ctx_, *cloud);
  auto deployments = Client("OSDeployment").List(ctx_);
  ASSERT_TRUE(deployments.has_value());
  const auto count = (*deployments)["items"].size();
  // With zero or one deployment left by earlier tests the outcome depends on test order, so only
  // the "too many" case is checked.
  if (count > 1) {
    ASSERT_FALSE(many.has_value());
    EXPECT_EQ(many.error().message(),
              "cannot list Neutrons in KestrumCluster 'cloud' (namespace='lcm'): too many OSDeployments found in "
              "namespace 'lcm'; expected exactly 1, but have " + std::to_string(count));
  }
  // Deletes every deployment, other tests' too, to reach the empty case; tests running later must
  // create their own.
  for (const auto& item : (*deployments)["items"]) {
    ASSERT_FALSE(Client("OSDeployment").Delete(ctx_, item["metadata"]["name"].get<std::string>()));
  }
  EXPECT_EQ(FindFromKestrumCluster(ctx_, *cloud).error().message(),
            "no OSDeployments are associated with KestrumCluster 'cloud' (namespace='lcm')");
  // With exactly one deployment the cluster finder follows it: net1.
  Create("OSDeployment", "only", Services(R"([{"service":"neutron","conf":"Neutron:net1"}])"));
  auto found = FindFromKestrumCluster(ctx_, *cloud);
  ASSERT_TRUE(found.has_value()) << found.error().message();
  EXPECT_EQ(Names(*found), std::vector<std::string>{"net1"});
  // The registry maps KestrumCluster to the same finder, giving the same result.
  auto finder = LookupFinder("KestrumCluster");
  ASSERT_TRUE(finder.has_value());
  EXPECT_EQ(Names((*finder)(ctx_, *cloud).value()), std::vector<std::string>{"net1"});
}

// The registry is process-wide, so "Gadget" stays registered for later tests in this run.
TEST_F(Finders, RegistryAndLookups) {
  EXPECT_TRUE(LookupFinder("OSDeployment").has_value());
  FinderFunc mine = [](const base::Context&, const common::CustomResource&) {
    return base::Result<std::vector<common::CustomResourcePtr>>(std::vector<common::CustomResourcePtr>{});
  };
  // A second registration for a kind is refused unless the override argument is passed, as at the
  // end of this test.
  EXPECT_EQ(RegisterFinder("OSDeployment", mine).message(),
            "an existing neutron.FinderFunc has already been registered for CustomResource kind OSDeployment");
  EXPECT_EQ(RegisterFinder("Gadget", nullptr).message(), "finder cannot be a nil neutron.FinderFunc");
  // A kind of only spaces counts as empty.
  EXPECT_EQ(RegisterFinder("  ", mine).message(), "expected kind as a non-nil string");
  // The kind is trimmed: " Gadget " is found as "Gadget".
  ASSERT_FALSE(RegisterFinder(" Gadget ", mine));
  EXPECT_TRUE(LookupFinder("Gadget").has_value());
  // The third argument true replaces the existing Gadget finder instead of failing.
  ASSERT_FALSE(RegisterFinder("Gadget", mine, true));

  // Names are trimmed too: " " is refused as empty, " net1 " finds net1.
  EXPECT_EQ(Get(ctx_, " ", kNS).error().message(), "cannot get Neutron resource: expected name as a non-nil string");
  auto net = Get(ctx_, " net1 ", kNS);
  ASSERT_TRUE(net.has_value()) << net.error().message();
  EXPECT_EQ((*net)->GetName(), "net1");
  // Asking twice for a client of the same namespace succeeds both times.
  auto c1 = GetClient(ctx_, kNS), c2 = GetClient(ctx_, kNS);
  ASSERT_TRUE(c1.has_value() && c2.has_value());
  EXPECT_EQ(NewDefaultGVK().Kind, "Neutron");
}

TEST_F(Finders, OrvikctlStatusNeutronAndBadCommandLines) {
  // The fifth argument is the status; Ready True counts as succeeded and Trusted False as failed,
  // so the totals read 1, 1, 0.
  Create("Neutron", "shown", Dynamic{{"a", 1}}, {},
         Dynamic::parse(R"({"state":"READY","conditions":[{"type":"Ready","status":"True","reason":"CheckSucceeded",
                            "lastTransitionTime":"2026-01-02T03:04:05Z"},{"type":"Trusted","status":"False",
                            "message":"two\nlines"}]})"));
  auto st = Run({"status", "neutron/shown"});
  EXPECT_EQ(st.status, 0) << st.err;
  EXPECT_NE(st.out.find("Kind:        Neutron\n"), std::string::npos) << st.out;
  EXPECT_NE(st.out.find("State:       READY\n"), std::string::npos) << st.out;
  EXPECT_NE(st.out.find("Totals:      1 succeeded, 1 failed, 0 unknown\n"), std::string::npos) << st.out;
  // Missing reason and time print as "-", and the newline in the message becomes a space so each
  // condition stays on one row; columns are padded to the widest entry.
  EXPECT_NE(st.out.find("TYPE      STATUS   REASON           LAST TRANSITION        MESSAGE\n"
                        "Ready     True     CheckSucceeded   2026-01-02T03:04:05Z\n"
                        "Trusted   False    -                -                      two lines\n"),
            std::string::npos)
      << st.out;
  // The kind is matched regardless of case; numError is 1 from the Trusted condition.
  auto js = Run({"status", "Neutron/shown", "--json"});
  EXPECT_EQ(js.status, 0) << js.err;
  EXPECT_EQ(Dynamic::parse(js.out)["numError"], 1);

  Create("OSDeployment", "ctl-dep", Services(R"([{"service":"neutron","conf":"Neutron:net1"}])"));
  // Here the namespace is passed with -n rather than taken from NAMESPACE.
  auto n = Run({"neutron", "osdeployment/ctl-dep", "-n", kNS});
  EXPECT_EQ(n.status, 0) << n.err;
  EXPECT_EQ(n.out.substr(0, n.out.find('\n')), "NAME   NAMESPACE   VALIDATED   CHECKSUM");
  // A network never validated shows "-" under VALIDATED; the checksum value is not checked.
  EXPECT_NE(n.out.find("\nnet1   lcm         -           "), std::string::npos) << n.out;
  // With --json the command prints only the names.
  EXPECT_EQ(Run({"neutron", "OSDeployment/ctl-dep", "--json"}).out, "[\"net1\"]\n");

  struct Case { std::vector<std::string> args; int status; const char* err; };
  // Usage mistakes exit 2 and a missing resource exits 1; stderr is compared by prefix only.
  for (const Case& c : {
           Case{{"status"}, 2, "error: exactly one resource KIND/NAME is required\nSee 'orvikctl status --help' for usage.\n"},
           Case{{"status", "neutron"}, 2, "error: expected KIND/NAME, not \"neutron\"\n"},
           Case{{"status", "neutron/x", "--bogus"}, 2, "error: unknown flag: --bogus\n"},
           Case{{"validate", "neutron/x", "--timeout", "soon"}, 2, "error: invalid duration \"soon\"\n"},
           Case{{"neutron", "neutron/net1"}, 2, "error: no Neutron finder for the kind Neutron"},
           Case{{"status", "neutron/absent"}, 1, "error: neutrons.orvik.example.org \"absent\" not found\n"},
       }) {
    auto r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << ": " << r.err;
    EXPECT_EQ(r.err.substr(0, std::string(c.err).size()), c.err);
  }
  // The driver answers --help itself, before running the command, on stdout with status 0.
  auto help = Run({"validate", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("orvikctl validate KIND/NAME [-n NAMESPACE] [--force] [--wait]"), std::string::npos);
}

// The image and command come from the environment; only the job name's prefix is checked, since
// its suffix varies.
TEST_F(Finders, OrvikctlValidateSubmitsAJob) {
  Create("Neutron", "ctl-valid", Dynamic{{"a", 1}});
  auto r = e2e::RunProgram(testsupport::BinDir() + "/orvikctl-resources",
                           {"-kubeconfig=" + kube_->kubeconfig_path(), "validate", "neutron/ctl-valid"},
                           {{"HOME", kube_->dir()}, {"NAMESPACE", kNS}, {"OS_VALIDATE_IMAGE", "v:1"},
                            {"OS_VALID_COMMAND", "/bin/true"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Neutron 'ctl-valid' (namespace='lcm'): validation job valid-neutron-ctl-valid-", 0), 0u)
      << r.out;
  // Validating a resource that does not exist fails with status 1.
  auto missing = Run({"validate", "neutron/ctl-valid2"});
  EXPECT_EQ(missing.status, 1);
}

// The resource kinds the completion script offers come from the cluster.
TEST_F(Finders, OrvikctlListsTheClustersKindsForCompletion) {
  // Runs the full orvikctl program, not the driver, with a bare PATH.
  const std::string ctl = testsupport::BinDir() + "/orvikctl";
  const std::map<std::string, std::string> env = {{"HOME", kube_->dir()}, {"PATH", "/usr/bin:/bin"}};
  // The hidden __kinds command prints each kind of the cluster as a lowercase "kind/" line.
  auto kinds = e2e::RunProgram(ctl, {"-kubeconfig=" + kube_->kubeconfig_path(), "__kinds"}, env);
  EXPECT_EQ(kinds.status, 0) << kinds.err;
  EXPECT_NE(kinds.out.find("neutron/\n"), std::string::npos) << kinds.out;
  EXPECT_NE(kinds.out.find("osdeployment/\n"), std::string::npos) << kinds.out;
  auto script = e2e::RunProgram(ctl, {"completion", "bash"}, env);
  ASSERT_EQ(script.status, 0);
  // The completion script is saved into the cluster's directory so bash can source it.
  const std::string file = kube_->dir() + "/orvikctl.bash";
  std::ofstream(file) << script.out;
  // Simulates completing the fifth word "neu" after validate (COMP_CWORD=4 counts from the program
  // at 0); the reply must hold neutron/ alone.
  auto r = e2e::RunProgram(
      "/bin/bash",
      {"-c", "source '" + file + "'; COMP_WORDS=('" + ctl + "' -kubeconfig '" + kube_->kubeconfig_path() +
                 "' validate neu); COMP_CWORD=4; _orvikctl; echo \"${COMPREPLY[*]}\""},
      env);
  EXPECT_EQ(r.out, "neutron/\n") << r.err;
}

}  // namespace
}  // namespace neutron
