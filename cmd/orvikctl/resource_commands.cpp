// orvikctl's custom resource commands: validate, status, neutron. They make the
// Kubernetes clients when they run (-kubeconfig, else the pod's service account).
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/format.h"
#include "base/json.h"
#include "cluster.h"
#include "commands.h"
#include "resources.h"
#include "common/customresource.h"
#include "common/status.h"
#include "k8sutils/crdutils.h"
#include "k8sutils/jobs.h"
#include "k8sutils/kubeclient.h"
#include "openstack/neutron/neutron.h"
#include "output.h"

namespace orvikctl {

namespace {

// Accepts exactly one slash with text on both sides: "vm/a" passes, while "/a", "vm/" and "vm/a/b"
// fail.
base::Error CheckRef(const std::string& ref) {
  auto slash = ref.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == ref.size() || ref.find('/', slash + 1) != std::string::npos) {
    return base::Errorf("expected KIND/NAME, not %q", ref);
  }
  return {};
}

}  // namespace

// Splits KIND/NAME and picks the namespace: the given one, else a non-empty NAMESPACE variable,
// else the REST config's namespace, else "default". The kind as typed is then replaced by
// spec.names.kind from its definition when NewCRDObj finds one; otherwise the typed kind is kept
// without an error.
base::Result<Target> ResolveTarget(const base::Context& ctx, const std::string& ref,
                                   const std::optional<std::string>& ns) {
  // The ref is checked before the cluster, so a malformed ref is reported without touching the
  // cluster.
  if (auto err = CheckRef(ref)) return err;
  if (auto err = EnsureCluster()) return err;
  auto slash = ref.find('/');
  Target t{ref.substr(0, slash), ref.substr(slash + 1), ""};
  if (ns) {
    t.ns = *ns;
  } else if (const char* env = std::getenv("NAMESPACE"); env && *env) {
    t.ns = env;
  } else if (auto cfg = k8sutils::GetRestConfig(); cfg && !cfg->Namespace.empty()) {
    t.ns = cfg->Namespace;
  } else {
    t.ns = "default";
  }
  if (auto crd = k8sutils::NewCRDObj(ctx, t.kind)) {
    const auto& def = (*crd)->Definition().Object();
    const base::Dynamic* k = &def;
    // Walks spec.names.kind one key at a time; any step that is not an object or lacks the key
    // leaves k null, so a malformed definition keeps the typed kind.
    for (const char* key : {"spec", "names", "kind"}) k = k && k->is_object() && k->contains(key) ? &(*k)[key] : nullptr;
    if (k && k->is_string()) t.kind = k->get<std::string>();
  }
  return t;
}

// Group and version come from NewDefaultGVK for the kind alone, so this expects the kind as
// ResolveTarget resolved it.
base::Result<common::CustomResourcePtr> LoadTarget(const base::Context& ctx, const Target& t) {
  if (auto err = EnsureCluster()) return err;
  const auto gvk = k8sutils::NewDefaultGVK(t.kind);
  return common::GetCustomResource(ctx, t.name, t.ns, gvk.Group, gvk.Version, t.kind);
}

namespace {

// Switches are stored in values with an empty value, so Has works for both kinds of option.
struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;
  bool Has(const std::string& k) const { return values.count(k) != 0; }
};

// Options anywhere among the arguments: "--x", "-x", "--x=v", "--x v"; "--" ends
// them. Short "-n" is "--namespace".
base::Result<Args> Parse(const std::vector<std::string>& args, const std::set<std::string>& switches,
                         const std::set<std::string>& valued) {
  // Example: -n ns vm/a --wait -- -x gives namespace=ns, wait set, and the positionals vm/a and
  // -x.
  Args out;
  bool options = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" and the empty string are positional, as is everything after "--".
    if (!options || a.size() < 2 || a[0] != '-') {
      out.positional.push_back(a);
      continue;
    }
    if (a == "--") {
      options = false;
      continue;
    }
    // One or two leading dashes mean the same, so "-wait" and "--wait" are equal.
    std::string name = a.substr(a[1] == '-' ? 2 : 1), value;
    bool has_value = false;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    // Aliases apply after the dashes are stripped, so "--n" works like "-n".
    if (name == "n") name = "namespace";
    if (name == "o") name = "output";
    if (switches.count(name)) {
      // A switch takes only =true or =false; =false leaves it unset, the same as not giving it.
      if (has_value && value != "true" && value != "false") {
        return base::Errorf("invalid argument %q for \"--%s\" flag", value, name);
      }
      if (!has_value || value == "true") out.values[name] = "";
      continue;
    }
    if (!valued.count(name)) return base::Errorf("unknown flag: %s", a);
    if (!has_value) {
      // A valued option at the end with nothing after it is an error; a later repeat overwrites an
      // earlier one.
      if (i + 1 >= args.size()) return base::Errorf("flag needs an argument: %s", a);
      value = args[++i];
    }
    out.values[name] = value;
  }
  return out;
}

int Usage(const std::string& command, const std::string& message) { return UsageError(command, message); }
int Failure(const std::string& message) { return Fail(message); }

// Passes a namespace only when -n was given, so ResolveTarget's fallbacks apply otherwise.
base::Result<Target> Resolve(const base::Context& ctx, const std::string& ref, const Args& a) {
  return ResolveTarget(ctx, ref, a.Has("namespace") ? std::optional<std::string>(a.values.at("namespace")) : std::nullopt);
}

base::Result<common::CustomResourcePtr> Load(const base::Context& ctx, const Target& t) { return LoadTarget(ctx, t); }

// Keeps a multi-line condition message on one table row.
std::string OneLine(std::string s) {
  std::replace(s.begin(), s.end(), '\n', ' ');
  return s;
}

std::string ConditionsTable(const common::Status& s) {
  std::vector<std::vector<std::string>> rows = {{"TYPE", "STATUS", "REASON", "LAST TRANSITION", "MESSAGE"}};
  for (const auto& c : s.Conditions) {
    // Missing reasons and times show as "-" so every row has all five columns.
    rows.push_back({c.Type, c.Status, c.Reason.empty() ? "-" : c.Reason,
                    c.LastTransitionTime ? k8sutils::FormatTime(*c.LastTransitionTime) : "-", OneLine(c.Message)});
  }
  return Table(rows);
}

std::string Annotation(const common::CustomResource& cr, const std::string& key) {
  auto ann = cr.GetAnnotations();
  auto it = ann.find(key);
  return it == ann.end() ? "" : it->second;
}

// Prints the status section of cr: a summary and the conditions as a table.
std::string StatusText(const common::CustomResource& cr) {
  std::string out;
  out += "Name:        " + cr.GetName() + "\n";
  out += "Namespace:   " + cr.GetNamespace() + "\n";
  out += "Kind:        " + cr.GetKind() + "\n";
  // A state that cannot be read leaves out the State line instead of failing.
  auto [state, state_err] = cr.GetState();
  if (!state_err) out += "State:       " + state + "\n";
  const std::string validated = Annotation(cr, std::string(common::kValidatedAnnotation));
  out += "Validated:   " + (validated.empty() ? std::string("-") : validated) + "\n";
  auto labels = cr.Object.GetLabels();
  // An empty validate label value is shown as "requested"; any other value is shown as it stands.
  if (auto it = labels.find(std::string(common::kValidateLabel)); it != labels.end()) {
    out += "Validation:  " + (it->second.empty() ? std::string("requested") : it->second) + "\n";
  }
  if (!cr.Status) {
    out += "Status:      <none>\n";
    return out;
  }
  // Totals are refreshed on a copy, so the loaded resource stays unchanged.
  common::Status s = *cr.Status;
  s.RefreshTotals();
  out += base::Sprintf("Totals:      %d succeeded, %d failed, %d unknown\n", s.NumberSuccess, s.NumberError,
                       s.NumberUnknown);
  if (s.Certificate) out += "Certificate: " + s.Certificate->Subject + " (" + s.Certificate->Hostname + ")\n";
  out += "\n";
  out += s.Conditions.empty() ? std::string("No conditions.\n") : ConditionsTable(s);
  return out;
}

constexpr const char* kValidateHelp =
    "Validate a custom resource: start a validation job when one is due.\n\n"
    "Usage:\n  orvikctl validate KIND/NAME [-n NAMESPACE] [--force] [--wait] [--timeout DURATION]\n\n"
    "Options:\n"
    "  -n, --namespace NS   namespace of the resource (default: $NAMESPACE, the kubeconfig's, or \"default\")\n"
    "      --force          validate even when the endpoint's certificate is not trusted (its \"Trusted\"\n"
    "                       condition is \"False\"). A result that stands is kept: a new job is due\n"
    "                       when the spec changed or the last job failed, or when the resource is\n"
    "                       labelled validate=\"\" (kubectl label KIND NAME validate=)\n"
    "      --wait           follow the job (the new one, else the current one) to its end and print\n"
    "                       the resulting conditions\n"
    "      --timeout D      with --wait, give up after D (default 5m; e.g. 90s, 2m)\n\n"
    "Exit status: 0 when the job was handled (with --wait: the resource validated), 1 on failure\n"
    "(with --wait: the job or the validation failed, or its container ended without reporting),\n"
    "2 on a bad command line.\n";

constexpr const char* kStatusHelp =
    "Show the status section of a custom resource and its conditions.\n\n"
    "Usage:\n  orvikctl status KIND/NAME [-n NAMESPACE] [-o json|yaml]\n\n"
    "Options:\n"
    "  -n, --namespace NS   namespace of the resource\n"
    "  -o, --output FMT     print the status section as json or yaml; --json is -o json\n";

constexpr const char* kNeutronHelp =
    "List the Neutron configurations of a deployment (OSDeployment) or a cloud (KestrumCluster).\n\n"
    "Usage:\n  orvikctl neutron KIND/NAME [-n NAMESPACE] [-o json|yaml]\n\n"
    "Options:\n"
    "  -n, --namespace NS   namespace of the resource\n"
    "  -o, --output FMT     print the names as a json or yaml list; --json is -o json\n";

// Reads one or more number-unit pairs and sums them: "1h30m" gives 5400 seconds and "1m1m" two
// minutes. A number without a unit, a fraction such as "1.5h" or a sign is an error, because each
// pair must start with a digit and end in h, m, s or ms.
base::Result<std::chrono::nanoseconds> ParseDuration(const std::string& text) {
  std::size_t pos = 0;
  std::chrono::nanoseconds total{0};
  if (text.empty()) return base::Errorf("invalid duration %q", text);
  while (pos < text.size()) {
    std::size_t start = pos;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) ++pos;
    if (start == pos) return base::Errorf("invalid duration %q", text);
    long long n = std::stoll(text.substr(start, pos - start));
    std::string unit;
    while (pos < text.size() && std::isalpha(static_cast<unsigned char>(text[pos]))) unit += text[pos++];
    if (unit == "h") total += std::chrono::hours(n);
    else if (unit == "m") total += std::chrono::minutes(n);
    else if (unit == "s") total += std::chrono::seconds(n);
    else if (unit == "ms") total += std::chrono::milliseconds(n);
    else return base::Errorf("invalid duration %q", text);
  }
  return total;
}

// Empty both when the jobs cannot be listed and when none is current, so callers cannot tell those
// apart.
std::string CurrentJobName(const base::Context& ctx, const common::CustomResource& cr) {
  auto jobs = cr.GetValidationJobs(ctx);
  return jobs && jobs->Current ? jobs->Current->GetName() : "";
}

// A missing condition counts as not False.
bool ConditionFalse(const common::Status& s, std::string_view type) {
  auto c = s.GetCondition(std::string(type));
  return c && c->Status == common::kConditionFalse;
}

bool ValidationRunning(const common::CustomResource& cr) {
  auto labels = cr.Object.GetLabels();
  auto it = labels.find(std::string(common::kValidateLabel));
  return it != labels.end() && it->second == common::kValidateRunning;
}

// Why a run submitted no job, from what the resource and its current job show.
std::string NothingDue(const base::Context& ctx, const common::CustomResource& cr, const std::string& job,
                       bool force) {
  // forced means the validate label is present with an empty value, which overrides both condition
  // checks, while --force overrides only the Trusted one.
  auto labels = cr.Object.GetLabels();
  const bool forced = labels.count(std::string(common::kValidateLabel)) && labels[std::string(common::kValidateLabel)].empty();
  // Checks run in this order, so an Authenticated failure is reported even when Trusted is also
  // False.
  if (cr.Status && ConditionFalse(*cr.Status, common::kConditionAuthenticated) && !forced) {
    return "its \"Authenticated\" condition is \"False\" (label it validate=\"\" to validate it anyway)";
  }
  if (cr.Status && ConditionFalse(*cr.Status, common::kConditionTrusted) && !force && !forced) {
    return "its endpoint's certificate is not trusted (\"Trusted\" is \"False\"; --force validates it anyway)";
  }
  if (job.empty()) return "no job is due";
  auto j = k8sutils::GetJob(ctx, job, cr.GetNamespace());
  // A failed lookup and a missing job both read as "Gone".
  const std::string status = j && *j ? k8sutils::GetJobStatus(**j) : "Gone";
  if (status == "Pending") return "validation job " + job + " is still running";
  if (status == "Failed") return "validation job " + job + " failed and its retry is not due yet";
  // A succeeded job whose resource still shows the validate label as running means its container
  // ended without reporting.
  if (status == "Succeeded" && ValidationRunning(cr)) {
    return "validation job " + job + " succeeded but its container has not reported a result";
  }
  if (status == "Succeeded") return "the result of validation job " + job + " stands (the spec has not changed)";
  return "validation job " + job + " is " + status;
}

// Checks the command line, loads the resource, and compares its current job name before and after
// RunValidation to tell whether a new job started; it prints that or NothingDue's reason and, with
// --wait, follows the job. Exit codes are the ones kValidateHelp lists.
int RunValidate(const std::vector<std::string>& argv) {
  auto a = Parse(argv, {"force", "wait"}, {"namespace", "timeout"});
  if (!a) return Usage("validate", a.error().message());
  if (a->positional.size() != 1) return Usage("validate", "exactly one resource KIND/NAME is required");
  // The wait defaults to five minutes; a bad --timeout is a usage error, found before any cluster
  // access.
  std::chrono::nanoseconds timeout = std::chrono::minutes(5);
  if (a->Has("timeout")) {
    auto d = ParseDuration(a->values.at("timeout"));
    if (!d) return Usage("validate", d.error().message());
    timeout = *d;
  }
  if (auto err = CheckRef(a->positional[0])) return Usage("validate", err.message());
  if (auto err = EnsureCluster()) return Failure(err.message());
  const auto ctx = base::Context::Background();
  auto t = Resolve(ctx, a->positional[0], *a);
  // A failed resolve is reported as a usage error, a failed load as a plain failure.
  if (!t) return Usage("validate", t.error().message());
  auto cr = Load(ctx, *t);
  if (!cr) return Failure(cr.error().message());
  const std::string before = CurrentJobName(ctx, **cr);
  if (auto err = (*cr)->RunValidation(ctx, a->Has("force"))) return Failure(err.message());
  const std::string job = CurrentJobName(ctx, **cr);
  // A job name equal to the one before means RunValidation submitted nothing new, even if that job
  // is still running.
  if (!job.empty() && job != before) {
    Out((*cr)->LogName() + ": validation job " + job + "\n");
  } else {
    Out((*cr)->LogName() + ": no new validation job: " + NothingDue(ctx, **cr, job, a->Has("force")) + "\n");
  }
  if (!a->Has("wait")) return kExitOK;

  // With no job at all the loop is skipped: job_status stays "Pending" and reported stays true, so
  // the exit status rests on the validated annotation alone.
  const base::SystemTime start = base::Now();
  std::string job_status = "Pending";
  bool reported = true;
  if (!job.empty()) {
    Out("waiting for validation job " + job + "\n");
    // Flushed so the waiting line appears before the first one-second sleep even when output is
    // buffered.
    std::fflush(stdout);
    // A container reports before its job completes: once the job has ended, a
    // "validate" label still "RUNNING" (after a last look a second later) means
    // the container ended without reporting, and there is nothing more to wait for.
    int looks_after_end = 0;
    // Polls about once a second. Example: the job ends at 10s with the label still running, so
    // looks_after_end becomes 1 and the loop sleeps; at 11s it is still running, looks_after_end
    // becomes 2 and the loop stops with reported false.
    for (;;) {
      auto j = k8sutils::GetJob(ctx, job, t->ns);
      if (!j) return Failure(j.error().message());
      job_status = *j ? k8sutils::GetJobStatus(**j) : std::string("Gone");
      if (job_status != "Pending") {
        // The resource is reloaded after the job ends, so the printed status and the label check
        // see what the container reported.
        auto again = Load(ctx, *t);
        if (!again) return Failure(again.error().message());
        *cr = *again;
        reported = !ValidationRunning(**cr);
        if (reported || ++looks_after_end > 1) break;
      }
      // The deadline is counted from the start of the wait and checked after each look, so a look
      // that already shows the end is used even at the deadline.
      if (base::Now() - start >= timeout) {
        return Failure(base::Sprintf("timed out after %s waiting for validation job %s", timeout, job));
      }
      if (auto err = base::Sleep(ctx, std::chrono::seconds(1))) return Failure(err.message());
    }
  }
  Out("job " + (job.empty() ? std::string("-") : job) + ": " + job_status + "\n" + StatusText(**cr));
  if (!reported) {
    return Failure(base::Sprintf("validation job %s ended (%s) without its container reporting a result", job,
                                 job_status));
  }
  const std::string validated = Annotation(**cr, std::string(common::kValidatedAnnotation));
  // Success needs a job status other than "Failed" and a validated annotation equal to
  // kStateSucceeded; a "Gone" job passes the first test.
  return job_status != "Failed" && validated == common::kStateSucceeded ? kExitOK : kExitFailure;
}

// Checks the command line and output form before any cluster access; with -o json or yaml it
// prints only the status section with refreshed totals, or null when there is none.
int RunStatus(const std::vector<std::string>& argv) {
  auto a = Parse(argv, {"json"}, {"namespace", "output"});
  if (!a) return Usage("status", a.error().message());
  if (a->positional.size() != 1) return Usage("status", "exactly one resource KIND/NAME is required");
  auto format = OutputFormat(a->values);
  if (!format) return Usage("status", format.error().message());
  if (auto err = CheckRef(a->positional[0])) return Usage("status", err.message());
  if (auto err = EnsureCluster()) return Failure(err.message());
  const auto ctx = base::Context::Background();
  auto t = Resolve(ctx, a->positional[0], *a);
  if (!t) return Usage("status", t.error().message());
  auto cr = Load(ctx, *t);
  if (!cr) return Failure(cr.error().message());
  if (*format != Format::kText) {
    if (!(*cr)->Status) {
      PrintDocument("null", *format);
    } else {
      common::Status s = *(*cr)->Status;
      s.RefreshTotals();
      PrintDocument(s.MarshalJSON(), *format);
    }
    return kExitOK;
  }
  Out(StatusText(**cr));
  return kExitOK;
}

// Looks up the Neutron finder by the resolved kind before loading the resource, so an unsupported
// kind fails without reading it. Results print as a name list for -o json or yaml, else as a table
// with the validated annotation and checksum.
int RunNeutron(const std::vector<std::string>& argv) {
  auto a = Parse(argv, {"json"}, {"namespace", "output"});
  if (!a) return Usage("neutron", a.error().message());
  if (a->positional.size() != 1) return Usage("neutron", "exactly one resource KIND/NAME is required");
  auto format = OutputFormat(a->values);
  if (!format) return Usage("neutron", format.error().message());
  if (auto err = CheckRef(a->positional[0])) return Usage("neutron", err.message());
  if (auto err = EnsureCluster()) return Failure(err.message());
  const auto ctx = base::Context::Background();
  auto t = Resolve(ctx, a->positional[0], *a);
  if (!t) return Usage("neutron", t.error().message());
  auto finder = neutron::LookupFinder(t->kind);
  if (!finder) {
    return Usage("neutron", base::Sprintf("no Neutron finder for the kind %s (use OSDeployment or KestrumCluster)",
                                          t->kind));
  }
  auto cr = Load(ctx, *t);
  if (!cr) return Failure(cr.error().message());
  auto found = (*finder)(ctx, **cr);
  if (!found) return Failure(found.error().message());
  if (*format != Format::kText) {
    // An empty result prints an empty list in JSON or YAML form rather than the text message.
    base::Dynamic names = base::Dynamic::array();
    for (const auto& n : *found) names.push_back(n->GetName());
    PrintDocument(base::json::Dump(names), *format);
    return kExitOK;
  }
  if (found->empty()) {
    Out("No Neutron configurations found for " + (*cr)->LogName() + ".\n");
    return kExitOK;
  }
  std::vector<std::vector<std::string>> rows = {{"NAME", "NAMESPACE", "VALIDATED", "CHECKSUM"}};
  for (const auto& n : *found) {
    const std::string v = Annotation(*n, std::string(common::kValidatedAnnotation));
    rows.push_back({n->GetName(), n->GetNamespace(), v.empty() ? "-" : v, n->GetCheckSum()});
  }
  Out(Table(rows));
  return kExitOK;
}

}  // namespace

// Each entry pairs a command name with its summary, help text and handler.
std::vector<Command> ResourceCommands() {
  return {
      {"validate", "Validate a custom resource with a validation job", kValidateHelp, RunValidate},
      {"status", "Show a custom resource's status and conditions", kStatusHelp, RunStatus},
      {"neutron", "List the Neutron configurations of a deployment or cloud", kNeutronHelp, RunNeutron},
  };
}

}  // namespace orvikctl
