// orvikctl's custom resource commands: validate, status, neutron. They use the
// Kubernetes clients of start-up (-kubeconfig).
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
#include "commands.h"
#include "resources.h"
#include "common/customresource.h"
#include "common/status.h"
#include "k8sutils/crdutils.h"
#include "k8sutils/jobs.h"
#include "k8sutils/kubeclient.h"
#include "openstack/neutron/neutron.h"

namespace orvikctl {

base::Result<Target> ResolveTarget(const base::Context& ctx, const std::string& ref,
                                   const std::optional<std::string>& ns) {
  auto slash = ref.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == ref.size() || ref.find('/', slash + 1) != std::string::npos) {
    return base::Errorf("expected KIND/NAME, not %q", ref);
  }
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
    for (const char* key : {"spec", "names", "kind"}) k = k && k->is_object() && k->contains(key) ? &(*k)[key] : nullptr;
    if (k && k->is_string()) t.kind = k->get<std::string>();
  }
  return t;
}

base::Result<common::CustomResourcePtr> LoadTarget(const base::Context& ctx, const Target& t) {
  if (!k8sutils::GetK8sClient()) return base::Error("no Kubernetes clients: see the start-up error above (-kubeconfig)");
  const auto gvk = k8sutils::NewDefaultGVK(t.kind);
  return common::GetCustomResource(ctx, t.name, t.ns, gvk.Group, gvk.Version, t.kind);
}

namespace {

void Out(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); }
void Err(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stderr); }

struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;
  bool Has(const std::string& k) const { return values.count(k) != 0; }
};

// Options anywhere among the arguments: "--x", "-x", "--x=v", "--x v"; "--" ends
// them. Short "-n" is "--namespace".
base::Result<Args> Parse(const std::vector<std::string>& args, const std::set<std::string>& switches,
                         const std::set<std::string>& valued) {
  Args out;
  bool options = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!options || a.size() < 2 || a[0] != '-') {
      out.positional.push_back(a);
      continue;
    }
    if (a == "--") {
      options = false;
      continue;
    }
    std::string name = a.substr(a[1] == '-' ? 2 : 1), value;
    bool has_value = false;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    if (name == "n") name = "namespace";
    if (switches.count(name)) {
      if (has_value && value != "true" && value != "false") {
        return base::Errorf("invalid argument %q for \"--%s\" flag", value, name);
      }
      if (!has_value || value == "true") out.values[name] = "";
      continue;
    }
    if (!valued.count(name)) return base::Errorf("unknown flag: %s", a);
    if (!has_value) {
      if (i + 1 >= args.size()) return base::Errorf("flag needs an argument: %s", a);
      value = args[++i];
    }
    out.values[name] = value;
  }
  return out;
}

int Usage(const std::string& command, const std::string& message) {
  Err("error: " + message + "\nSee 'orvikctl " + command + " --help' for usage.\n");
  return kExitUsage;
}

int Failure(const std::string& message) {
  Err("error: " + message + "\n");
  return kExitFailure;
}

base::Result<Target> Resolve(const base::Context& ctx, const std::string& ref, const Args& a) {
  return ResolveTarget(ctx, ref, a.Has("namespace") ? std::optional<std::string>(a.values.at("namespace")) : std::nullopt);
}

base::Result<common::CustomResourcePtr> Load(const base::Context& ctx, const Target& t) { return LoadTarget(ctx, t); }

std::string Pad(const std::string& s, std::size_t w) { return s.size() >= w ? s : s + std::string(w - s.size(), ' '); }

// A table with columns as wide as their widest cell, three blanks apart.
std::string Table(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> width;
  for (const auto& r : rows) {
    for (std::size_t i = 0; i < r.size(); ++i) {
      if (width.size() <= i) width.push_back(0);
      width[i] = std::max(width[i], r[i].size());
    }
  }
  std::string out;
  for (const auto& r : rows) {
    std::string line;
    for (std::size_t i = 0; i < r.size(); ++i) line += i + 1 == r.size() ? r[i] : Pad(r[i], width[i] + 3);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

std::string OneLine(std::string s) {
  std::replace(s.begin(), s.end(), '\n', ' ');
  return s;
}

std::string ConditionsTable(const common::Status& s) {
  std::vector<std::vector<std::string>> rows = {{"TYPE", "STATUS", "REASON", "LAST TRANSITION", "MESSAGE"}};
  for (const auto& c : s.Conditions) {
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
  auto [state, state_err] = cr.GetState();
  if (!state_err) out += "State:       " + state + "\n";
  const std::string validated = Annotation(cr, std::string(common::kValidatedAnnotation));
  out += "Validated:   " + (validated.empty() ? std::string("-") : validated) + "\n";
  auto labels = cr.Object.GetLabels();
  if (auto it = labels.find(std::string(common::kValidateLabel)); it != labels.end()) {
    out += "Validation:  " + (it->second.empty() ? std::string("requested") : it->second) + "\n";
  }
  if (!cr.Status) {
    out += "Status:      <none>\n";
    return out;
  }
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
    "      --force          validate even when the last result stands or the endpoint is not trusted\n"
    "      --wait           follow the job to its end and print the resulting conditions\n"
    "      --timeout D      with --wait, give up after D (default 5m; e.g. 90s, 2m)\n\n"
    "Exit status: 0 when the job was handled (with --wait: the resource validated), 1 on failure\n"
    "(with --wait: the job or the validation failed), 2 on a bad command line.\n";

constexpr const char* kStatusHelp =
    "Show the status section of a custom resource and its conditions.\n\n"
    "Usage:\n  orvikctl status KIND/NAME [-n NAMESPACE] [--json]\n\n"
    "Options:\n"
    "  -n, --namespace NS   namespace of the resource\n"
    "      --json           print the status section as JSON\n";

constexpr const char* kNeutronHelp =
    "List the Neutron configurations of a deployment (OSDeployment) or a cloud (KestrumCluster).\n\n"
    "Usage:\n  orvikctl neutron KIND/NAME [-n NAMESPACE] [--json]\n\n"
    "Options:\n"
    "  -n, --namespace NS   namespace of the resource\n"
    "      --json           print the names as a JSON list\n";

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

int RunValidate(const std::vector<std::string>& argv) {
  auto a = Parse(argv, {"force", "wait"}, {"namespace", "timeout"});
  if (!a) return Usage("validate", a.error().message());
  if (a->positional.size() != 1) return Usage("validate", "exactly one resource KIND/NAME is required");
  std::chrono::nanoseconds timeout = std::chrono::minutes(5);
  if (a->Has("timeout")) {
    auto d = ParseDuration(a->values.at("timeout"));
    if (!d) return Usage("validate", d.error().message());
    timeout = *d;
  }
  const auto ctx = base::Context::Background();
  auto t = Resolve(ctx, a->positional[0], *a);
  if (!t) return Usage("validate", t.error().message());
  auto cr = Load(ctx, *t);
  if (!cr) return Failure(cr.error().message());
  if (auto err = (*cr)->RunValidation(ctx, a->Has("force"))) return Failure(err.message());
  const std::string job = (*cr)->GetValidationJobName();
  if (!a->Has("wait")) {
    Out(job.empty() ? (*cr)->LogName() + ": no validation job\n"
                    : (*cr)->LogName() + ": validation job " + job + "\n");
    return kExitOK;
  }
  const base::SystemTime start = base::Now();
  std::string job_status = "Pending";
  if (!job.empty()) {
    Out("waiting for validation job " + job + "\n");
    std::fflush(stdout);
    for (;;) {
      auto j = k8sutils::GetJob(ctx, job, t->ns);
      if (!j) return Failure(j.error().message());
      job_status = *j ? k8sutils::GetJobStatus(**j) : std::string("Gone");
      if (job_status != "Pending") {
        // The container reports before its job completes; its bookkeeping is done
        // when the "validate" label has gone.
        auto again = Load(ctx, *t);
        if (!again) return Failure(again.error().message());
        auto labels = (*again)->Object.GetLabels();
        if (job_status != "Succeeded" || !labels.count(std::string(common::kValidateLabel))) {
          *cr = *again;
          break;
        }
      }
      if (base::Now() - start >= timeout) {
        return Failure(base::Sprintf("timed out after %s waiting for validation job %s", timeout, job));
      }
      if (auto err = base::Sleep(ctx, std::chrono::seconds(1))) return Failure(err.message());
    }
  }
  Out("job " + (job.empty() ? std::string("-") : job) + ": " + job_status + "\n" + StatusText(**cr));
  const std::string validated = Annotation(**cr, std::string(common::kValidatedAnnotation));
  return job_status != "Failed" && validated == common::kStateSucceeded ? kExitOK : kExitFailure;
}

int RunStatus(const std::vector<std::string>& argv) {
  auto a = Parse(argv, {"json"}, {"namespace"});
  if (!a) return Usage("status", a.error().message());
  if (a->positional.size() != 1) return Usage("status", "exactly one resource KIND/NAME is required");
  const auto ctx = base::Context::Background();
  auto t = Resolve(ctx, a->positional[0], *a);
  if (!t) return Usage("status", t.error().message());
  auto cr = Load(ctx, *t);
  if (!cr) return Failure(cr.error().message());
  if (a->Has("json")) {
    if (!(*cr)->Status) {
      Out("null\n");
    } else {
      common::Status s = *(*cr)->Status;
      s.RefreshTotals();
      Out(s.MarshalJSON() + "\n");
    }
    return kExitOK;
  }
  Out(StatusText(**cr));
  return kExitOK;
}

int RunNeutron(const std::vector<std::string>& argv) {
  auto a = Parse(argv, {"json"}, {"namespace"});
  if (!a) return Usage("neutron", a.error().message());
  if (a->positional.size() != 1) return Usage("neutron", "exactly one resource KIND/NAME is required");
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
  if (a->Has("json")) {
    base::Dynamic names = base::Dynamic::array();
    for (const auto& n : *found) names.push_back(n->GetName());
    Out(base::json::Dump(names) + "\n");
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

std::vector<Command> ResourceCommands() {
  return {
      {"validate", "Validate a custom resource with a validation job", kValidateHelp, RunValidate},
      {"status", "Show a custom resource's status and conditions", kStatusHelp, RunStatus},
      {"neutron", "List the Neutron configurations of a deployment or cloud", kNeutronHelp, RunNeutron},
  };
}

}  // namespace orvikctl
