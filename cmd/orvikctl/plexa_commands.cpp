// orvikctl plexa ensure-dhcp-profile | ensure-md-proxy: the Plexa-T client's
// find-else-create(-else-update) operations from the command line.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "args.h"
#include "base/json.h"
#include "base/strconv.h"
#include "commands.h"
#include "pki/certificates.h"
#include "credentials.h"
#include "output.h"
#include "plexa_env.h"

namespace orvikctl {

// Shared with the other Plexa commands through plexa_env.h and appended to both ensure commands'
// help.
const char* const kPlexaEnvHelp =
    "Environment:\n"
    "  hostname             the manager's host (name or address, optional https://, port and path)\n"
    "  username, password   the manager account\n"
    "  insecure             true to skip certificate checks (1, t, true, 0, f, false, ...; unset: false)\n"
    "  trustedCertificate   a PEM certificate to trust besides the system roots (--ca-file wins)\n";

namespace {

int Usage(const std::string& cmd, const std::string& msg) { return UsageError(cmd, msg); }

// An unset variable and an empty one both give "".
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// "scope=tag,scope2=tag2" (a tag without "=" has an empty scope).
std::vector<plexat::ResourceTag> ParseTags(const std::string& text) {
  std::vector<plexat::ResourceTag> out;
  std::stringstream ss(text);
  // Splits on commas and then at the first '=': "env=prod,web,,a=b=c" gives (env, prod), ("", web)
  // and (a, b=c); empty items are dropped.
  for (std::string item; std::getline(ss, item, ',');) {
    if (item.empty()) continue;
    plexat::ResourceTag t;
    if (auto eq = item.find('='); eq != std::string::npos) {
      t.Scope = item.substr(0, eq);
      t.Tag = item.substr(eq + 1);
    } else {
      t.Tag = item;
    }
    out.push_back(std::move(t));
  }
  return out;
}

// The record's JSON, its secret (if any) written as <hidden> (the codec would
// escape the brackets).
template <class T>
std::string ShownJSON(const T& record) {
  // Only the first match is replaced, and only when the secret is exactly <hidden> in compact
  // form, which Show arranges for metadata proxies before calling here.
  std::string out = base::json::Marshal(record);
  const std::string escaped = "\"secret\":\"\\u003chidden\\u003e\"";
  if (auto at = out.find(escaped); at != std::string::npos) out.replace(at, escaped.size(), "\"secret\":\"<hidden>\"");
  return out;
}

// kind only labels the text line; the JSON form does not include it.
template <class T>
int Show(const std::string& kind, const plexat::Ensured<T>& e, bool json) {
  // Masks a copy, so the ensured object itself keeps its secret.
  T shown = e.Object;
  if constexpr (std::is_same_v<T, plexat::MetadataProxy>) {
    if (!shown.Secret.empty()) shown.Secret = "<hidden>";
  }
  if (json) {
    // JSON form puts the outcome and the object in one document through PrintDocument, indented on
    // a terminal; the text form prints an outcome line and then the object's compact JSON.
    PrintDocument("{\"result\":" + base::json::Marshal(std::string(plexat::OutcomeText(e.Result))) +
                      ",\"object\":" + ShownJSON(shown) + "}",
                  Format::kJSON);
  } else {
    Out(std::string(plexat::OutcomeText(e.Result)) + " " + kind + " '" + shown.DisplayName + "' (id=" + shown.Id +
        ")\n" + ShownJSON(shown) + "\n");
  }
  // Reached only after a successful ensure, so the exit status here is always OK.
  return kExitOK;
}

// Options that take a value in both ensure commands; the metadata proxy command adds one more to
// its own copy.
const std::set<std::string> kCommonValued = {"id", "display-name", "description", "edge-cluster-id", "tags", "ca-file"};

template <class T>
void FillCommon(const ParsedArgs& p, T& desired) {
  // An absent option gives an empty field, and an absent --tags gives no tags because ParseTags
  // returns an empty list for "".
  auto get = [&](const char* k) { return p.Has(k) ? p.values.at(k) : std::string(); };
  desired.Id = get("id");
  desired.DisplayName = get("display-name");
  desired.Description = get("description");
  desired.EdgeClusterId = get("edge-cluster-id");
  desired.Tags = ParseTags(get("tags"));
}

// Runs the DHCP profile ensure in order: parse, check the required option, connect, ensure, close,
// print.
int RunEnsureDHCPProfile(const std::vector<std::string>& args) {
  const std::string cmd = "plexa ensure-dhcp-profile";
  ParsedArgs p = ParseArgs(args, {"json"}, kCommonValued);
  // Command-line checks come before the client is built, so a bad command line never reaches the
  // manager.
  if (!p.error.empty()) return Usage(cmd, p.error);
  if (!p.positional.empty()) return Usage(cmd, "unexpected argument \"" + p.positional[0] + "\"");
  plexat::DhcpProfile desired;
  FillCommon(p, desired);
  if (desired.EdgeClusterId.empty()) return Usage(cmd, "--edge-cluster-id is required");
  auto ctx = base::Context::Background();
  auto client = PlexaTClientFromEnv(ctx, p.Has("ca-file") ? p.values.at("ca-file") : "");
  if (!client) return Fail(client.error().message());
  auto e = (*client)->EnsureDHCPProfile(ctx, desired);
  // The session is closed before the ensure result is checked, so it is closed on failure too; a
  // close error only warns, and only when the ensure succeeded.
  base::Error closed = (*client)->Close(ctx);
  if (!e) return Fail(e.error().message());
  if (closed) Err("warning: " + closed.message() + "\n");
  return Show("DhcpProfile", *e, p.Has("json"));
}

// Same order as the DHCP profile command, with the metadata server URL also required and the
// secret taken from the environment.
int RunEnsureMDProxy(const std::vector<std::string>& args) {
  const std::string cmd = "plexa ensure-md-proxy";
  // Copies the shared set so the extra option stays local to this command.
  std::set<std::string> valued = kCommonValued;
  valued.insert("metadata-server-url");
  ParsedArgs p = ParseArgs(args, {"json", "update"}, valued);
  if (!p.error.empty()) return Usage(cmd, p.error);
  if (!p.positional.empty()) return Usage(cmd, "unexpected argument \"" + p.positional[0] + "\"");
  plexat::MetadataProxy desired;
  FillCommon(p, desired);
  if (p.Has("metadata-server-url")) desired.MetadataServerUrl = p.values.at("metadata-server-url");
  if (desired.EdgeClusterId.empty()) return Usage(cmd, "--edge-cluster-id is required");
  if (desired.MetadataServerUrl.empty()) return Usage(cmd, "--metadata-server-url is required");
  // The secret comes only from MD_PROXY_SECRET, never from an option, and is empty when the
  // variable is unset.
  desired.Secret = Env("MD_PROXY_SECRET");
  auto ctx = base::Context::Background();
  auto client = PlexaTClientFromEnv(ctx, p.Has("ca-file") ? p.values.at("ca-file") : "");
  if (!client) return Fail(client.error().message());
  // The update switch decides whether a differing proxy is changed or only reported.
  auto e = (*client)->EnsureMetadataProxy(ctx, desired, p.Has("update"));
  base::Error closed = (*client)->Close(ctx);
  if (!e) return Fail(e.error().message());
  if (closed) Err("warning: " + closed.message() + "\n");
  return Show("MetadataProxy", *e, p.Has("json"));
}

// Option lines common to both commands' help; the metadata proxy help appends its own two.
constexpr const char* kEnsureOptions =
    "  --id ID                    the object's manager id (matched first)\n"
    "  --display-name NAME        display name\n"
    "  --description TEXT         description of a new object\n"
    "  --edge-cluster-id ID       edge cluster (required)\n"
    "  --tags SCOPE=TAG,...       tags; an object is matched by its tags and fields\n"
    "  --ca-file FILE             trust this PEM certificate besides the system roots\n"
    "  --json                     print {\"result\": ..., \"object\": ...} (one line in a pipe)\n";

}  // namespace

// Reads the connection settings through AuthFromEnv and turns a trusted PEM certificate into a
// certificate object first; without one the certificate stays default-constructed. A PEM that does
// not parse fails here, before any connection, with the parse error wrapped.
base::Result<std::unique_ptr<plexat::Client>> PlexaTClientFromEnv(const base::Context& ctx,
                                                                 const std::string& ca_file) {
  auto auth = AuthFromEnv(ca_file);
  if (!auth) return auth.error();
  utils::Certificate cert;
  if (!auth->TrustedCertificate.empty()) {
    auto c = pki::PEMToCertificate(auth->TrustedCertificate);
    if (!c) return base::Errorf("cannot use the trusted certificate: %v", c.error());
    cert = *c;
  }
  // The options argument carries only the insecure flag.
  return plexat::NewClient(ctx, auth->Hostname, auth->Username, auth->Password, cert, {auth->Insecure});
}

// Each entry is the command name, its one-line summary, its full help and its handler; the help
// texts are assembled here from the shared option and environment text.
std::vector<Command> PlexaCommands() {
  return {
      {"plexa ensure-dhcp-profile", "Find a Plexa-T DHCP profile by the desired state, or create it",
       std::string("Usage: orvikctl plexa ensure-dhcp-profile --edge-cluster-id ID [--tags SCOPE=TAG,...] "
                   "[--display-name NAME] [--id ID] [--json]\n\n"
                   "Looks for DHCP server profiles that match the desired one (by id and tags, then by edge\n"
                   "cluster, tags and display name). One match is printed as found; none creates the\n"
                   "profile; several are an error and nothing is created. Without tags only --id can match.\n"
                   "Prints what was done and the profile as JSON.\n\n"
                   "Options:\n") +
           kEnsureOptions + "\n" + kPlexaEnvHelp,
       RunEnsureDHCPProfile},
      {"plexa ensure-md-proxy", "Find, create or update a Plexa-T metadata proxy",
       std::string("Usage: orvikctl plexa ensure-md-proxy --edge-cluster-id ID --metadata-server-url URL "
                   "[--display-name NAME] [--tags SCOPE=TAG,...] [--id ID] [--update] [--json]\n\n"
                   "Looks for metadata proxies that match the desired one. None creates it; one is\n"
                   "compared field by field and, with --update, brought to the desired state; several\n"
                   "are an error and nothing is created. Prints what was done (created, found-and-\n"
                   "unchanged, updated, or not updated without --update) and the proxy as JSON, its\n"
                   "secret shown as <hidden>.\n\n"
                   "Options:\n") +
           kEnsureOptions +
           "  --metadata-server-url URL  the metadata server (required)\n"
           "  --update                   apply differences to an existing proxy\n\n" +
           kPlexaEnvHelp + "  MD_PROXY_SECRET      the proxy's shared secret (never printed)\n",
       RunEnsureMDProxy},
  };
}

}  // namespace orvikctl
