// orvikctl discover | plexa detect: endpoint discovery from the environment's
// credentials or from a custom resource, with the outcome recorded as a condition
// on the resource's status.
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "args.h"
#include "base/context.h"
#include "base/format.h"
#include "base/json.h"
#include "commands.h"
#include "common/authentication.h"
#include "common/status.h"
#include "credentials.h"
#include "plexa_env.h"
#include "discovery/discovery.h"
#include "k8sutils/kubeclient.h"
#include "output.h"
#include "resources.h"
#include "utils/plexa_detect.h"

namespace orvikctl {

namespace {

// Bad command lines go through UsageError under the command's own name, giving status 2.
int Usage(const std::string& cmd, const std::string& msg) { return UsageError(cmd, msg); }

// The kinds that the first form takes from the environment.
const std::set<std::string> kEnvironmentKinds = {"plexat", "plexav", "plexa", "PLEXA"};

// Returns the value of the first name present, so for {"n", "namespace"} a given -n wins over
// --namespace; nullopt when none is set.
std::optional<std::string> Value(const ParsedArgs& p, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (p.Has(n)) return p.values.at(n);
  }
  return std::nullopt;
}

// The record in its own key order: YAML as written by its description, JSON
// indented on a terminal like every other command's.
int Print(const discovery::Found& found, Format format) {
  // YAML goes straight out with a newline; every other format, text included, is printed as JSON.
  if (format == Format::kYAML) {
    Out(discovery::ToYAML(found) + "\n");
  } else {
    PrintDocument(discovery::ToJSON(found), Format::kJSON);
  }
  return kExitOK;
}

// Writes the outcome as the condition of its type on the resource's status (a
// condition of that type is replaced); other status keys stay as they are.
base::Error RecordCondition(const base::Context& ctx, const Target& t, const common::ConditionType& type,
                            const base::Error& failure, const std::string& summary) {
  // The resource is fetched again here, so the status update starts from the object GetObject
  // returns rather than the copy LoadTarget gave the discovery.
  const auto gvk = k8sutils::NewDefaultGVK(t.kind);
  auto obj = k8sutils::GetObject(ctx, t.name, t.ns, gvk.Group, gvk.Version, t.kind);
  if (!obj) return obj.error();
  // When the existing status cannot be read as a common status, an empty one is started, so only
  // the new condition and totals come from it.
  common::Status status = common::StatusFromContent(obj->Object(), "*common.CustomResource").value_or(common::Status());
  if (failure) {
    status.UpdateCondition(type, std::string(common::kConditionFalse), "DiscoveryFailed", failure.message());
  } else {
    status.UpdateCondition(type, std::string(common::kConditionTrue), "Discovered", summary);
  }
  status.RefreshTotals();
  // The status is marshalled and parsed back so that its keys can be merged one by one into the
  // object's status map.
  auto written = base::json::Parse(status.MarshalJSON());
  if (!written) return written.error();
  base::Dynamic& section = obj->Object()["status"];
  // A missing or non-object status is replaced by an empty object before the merge.
  if (!section.is_object()) section = base::Dynamic::object();
  // Keys the new status writes overwrite their namesakes; keys it does not write stay untouched.
  for (auto it = written->begin(); it != written->end(); ++it) section[it.key()] = it.value();
  auto stored = k8sutils::UpdateObjectStatus(ctx, *obj, t.ns, gvk.Group, gvk.Version, t.kind);
  if (!stored) return stored.error();
  return {};
}

// Resolves KIND/NAME, loads the resource and runs the discovery that spec.kind selects. The
// outcome is recorded on the resource whether or not the discovery succeeds.
int DiscoverResource(const std::string& ref, const ParsedArgs& p, Format format) {
  const base::Context ctx = base::Context::Background();
  auto t = ResolveTarget(ctx, ref, Value(p, {"n", "namespace"}));
  // A reference that cannot be resolved is a usage error (status 2); a resource that cannot be
  // loaded is a failure (status 1).
  if (!t) return Usage("discover", t.error().message());
  auto cr = LoadTarget(ctx, *t);
  if (!cr) return Fail(cr.error().message());
  const std::string shown = t->kind + "/" + t->name;

  const base::Dynamic& content = (*cr)->Object.Object();
  const base::Dynamic* spec = k8sutils::FindPath(content, {"spec"});
  // A missing spec or kind gives an empty kind; the condition type is still chosen from it, so a
  // failure can be recorded.
  const std::string kind = spec ? k8sutils::TextAt(*spec, {"kind"}) : "";
  const common::ConditionType type = discovery::GetConditionType(kind);

  discovery::Outcome outcome;
  common::Authentication auth;
  // The checks run in order and the first failure becomes outcome.err; every branch then flows on
  // to RecordCondition below.
  if (spec == nullptr || !spec->is_object()) {
    outcome.err = base::Errorf("%s has no spec with the endpoint's credentials", shown);
  } else if (auto err = auth.CopyFromSpec(*spec)) {
    outcome.err = base::Errorf("cannot read the credentials of %s: %s", shown, err);
  } else if (auto fn = discovery::GetDiscoverFunc(kind); !fn) {
    outcome.err = fn.error();
  } else {
    auth.Kind = kind;
    // make_shared copy-constructs the loaded object, so the discovery holds its own copy.
    auth.Object = std::make_shared<k8sutils::Unstructured>((*cr)->Object);
    outcome = (*fn)(&auth, kind);
    // A discovery reporting neither error nor result counts as failed, so the success path below
    // always has a result to print.
    if (!outcome.err && !outcome.result) outcome.err = base::Error("the discovery returned nothing");
  }

  const std::string summary = outcome.result ? discovery::Summary(*outcome.result) : "";
  const base::Error recorded = RecordCondition(ctx, *t, type, outcome.err, summary);
  // On failure, a recording error is only an extra line on stderr; the discovery error sets the
  // message and status.
  if (outcome.err) {
    if (recorded) Err(base::Sprintf("error: cannot record the outcome on %s: %s\n", shown, recorded));
    return Fail(outcome.err.message());
  }
  // The record is printed before any recording error is reported, so the output is not lost even
  // when the status is 1.
  Print(*outcome.result, format);
  if (recorded) return Fail(base::Sprintf("cannot record the outcome on %s: %s", shown, recorded));
  return kExitOK;
}

// A word containing a slash goes to the resource form. Otherwise only the four environment kinds
// are accepted, with credentials from AuthFromEnv.
int RunDiscover(const std::vector<std::string>& args) {
  ParsedArgs p = ParseArgs(args, {"json"}, {"n", "namespace", "o", "output", "ca-file"});
  if (!p.error.empty()) return Usage("discover", p.error);
  if (p.positional.size() != 1) return Usage("discover", "expected one KIND or KIND/NAME");
  std::map<std::string, std::string> output_options;
  // Only the output options are copied into the map given to OutputFormat, under the keys output
  // and json.
  if (auto o = Value(p, {"o", "output"})) output_options["output"] = *o;
  if (p.Has("json")) output_options["json"] = "";
  auto format = OutputFormat(output_options);
  if (!format) return Usage("discover", format.error().message());
  const std::string& word = p.positional[0];
  if (word.find('/') != std::string::npos) return DiscoverResource(word, p, *format);
  if (!kEnvironmentKinds.count(word)) {
    return Usage("discover", "expected KIND/NAME or one of plexat, plexav, plexa, PLEXA, not \"" + word + "\"");
  }
  // An absent --ca-file becomes "", which AuthFromEnv treats as no file and falls back to
  // trustedCertificate.
  auto auth = AuthFromEnv(Value(p, {"ca-file"}).value_or(""));
  if (!auth) return Fail(auth.error().message());
  // The word as typed, e.g. plexa, is stored as the credentials' kind and also picks the discover
  // function.
  auth->Kind = word;
  auto fn = discovery::GetDiscoverFunc(word);
  if (!fn) return Fail(fn.error().message());
  auto outcome = (*fn)(&*auth, word);
  if (outcome.err) return Fail(outcome.err.message());
  if (!outcome.result) return Fail("the discovery returned nothing");
  return Print(*outcome.result, *format);
}

// Accepts no positional arguments; the environment credentials, and the optional CA file, go to
// DetectPlexaType, and its answer is printed on one line.
int RunPlexaDetect(const std::vector<std::string>& args) {
  ParsedArgs p = ParseArgs(args, {}, {"ca-file"});
  if (!p.error.empty()) return Usage("plexa detect", p.error);
  if (!p.positional.empty()) return Usage("plexa detect", "unexpected argument \"" + p.positional[0] + "\"");
  auto auth = AuthFromEnv(Value(p, {"ca-file"}).value_or(""));
  if (!auth) return Fail(auth.error().message());
  auto kind = utils::DetectPlexaType(auth->Hostname, auth->Username, auth->Password, auth->TrustedCertificateX509(),
                                     auth->Insecure);
  if (!kind) return Fail(kind.error().message());
  Out(*kind + "\n");
  return kExitOK;
}

}  // namespace

// Each help text ends with kPlexaEnvHelp; its option lines feed the completion script's option
// lists.
std::vector<Command> DiscoverCommands() {
  return {
      {"discover", "Discover a managed endpoint (a Plexa manager from the environment, or KIND/NAME)",
       std::string("Discover a managed endpoint and print what it holds.\n\n"
                   "Usage: orvikctl discover KIND [-o json|yaml] [--ca-file FILE]\n"
                   "       orvikctl discover KIND/NAME [-n NAMESPACE] [-o json|yaml]\n\n"
                   "KIND is plexat, plexav, plexa or PLEXA.\n"
                   "The first form takes the credentials from the environment (plexa and PLEXA detect the\n"
                   "variant first). The second takes them from the custom resource's spec (its \"kind\" picks\n"
                   "the discovery; dravon also sets or removes the label \"mgmt\") and records the outcome as a\n"
                   "condition of that kind on the resource's status.\n\n"
                   "Options:\n"
                   "  -n, --namespace NS   namespace of the resource (default: $NAMESPACE, the kubeconfig's, or \"default\")\n"
                   "  -o, --output FORMAT  json (default; indented on a terminal) or yaml\n"
                   "      --json           the same as -o json\n"
                   "      --ca-file FILE   a PEM certificate to trust beside the system roots\n\n") +
           kPlexaEnvHelp,
       RunDiscover},
      {"plexa detect", "Tell which Plexa variant answers: plexat or plexav",
       std::string("Detect the Plexa network manager's variant and print plexat or plexav.\n\n"
                   "Usage: orvikctl plexa detect [--ca-file FILE]\n\n") +
           kPlexaEnvHelp,
       RunPlexaDetect},
  };
}

}  // namespace orvikctl
