// orvikctl discover KIND: what the library's endpoint discovery reports for one
// kind of managed endpoint, as JSON or YAML.
#include <cstdio>
#include <string>
#include <vector>

#include "args.h"
#include "commands.h"
#include "plexa_env.h"

namespace orvikctl {
namespace {

void Out(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); }
void Err(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stderr); }

struct Output {
  bool yaml = false;
};

// One discovery: the record in the chosen form, or the error.
base::Result<std::string> DiscoverPlexaT(const ParsedArgs& p, const Output& o) {
  auto ctx = base::Context::Background();
  auto client = PlexaTClientFromEnv(ctx, p.Has("ca-file") ? p.values.at("ca-file") : "");
  if (!client) return client.error();
  auto d = (*client)->Discover(ctx);
  base::Error closed = (*client)->Close(ctx);
  if (!d) return d.error();
  if (closed) Err("warning: " + closed.message() + "\n");
  return o.yaml ? plexat::DiscoveryToYAML(*d) : plexat::DiscoveryToJSON(*d) + "\n";
}

struct Kind {
  const char* name;
  const char* summary;
  base::Result<std::string> (*run)(const ParsedArgs&, const Output&);
};

// The kinds discover knows, one row each.
const Kind kKinds[] = {
    {"plexat", "a Plexa-T network manager", DiscoverPlexaT},
};

std::string KindList() {
  std::string out;
  for (const auto& k : kKinds) out += std::string("  ") + k.name + "   " + k.summary + "\n";
  return out;
}

int Usage(const std::string& msg) {
  Err("error: " + msg + "\nSee 'orvikctl discover --help' for usage.\n");
  return kExitUsage;
}

int RunDiscover(const std::vector<std::string>& args) {
  ParsedArgs p = ParseArgs(args, {}, {"o", "output", "ca-file"});
  if (!p.error.empty()) return Usage(p.error);
  if (p.positional.empty()) return Usage("a kind is required:\n" + KindList());
  if (p.positional.size() > 1) return Usage("unexpected argument \"" + p.positional[1] + "\"");
  Output o;
  std::string format = p.Has("o") ? p.values.at("o") : p.Has("output") ? p.values.at("output") : "json";
  if (format == "yaml") {
    o.yaml = true;
  } else if (format != "json") {
    return Usage("unknown output format \"" + format + "\" (json or yaml)");
  }
  for (const auto& k : kKinds) {
    if (p.positional[0] != k.name) continue;
    auto text = k.run(p, o);
    if (!text) {
      Err("error: " + text.error().message() + "\n");
      return kExitFailure;
    }
    Out(*text);
    return kExitOK;
  }
  return Usage("unknown kind \"" + p.positional[0] + "\"; known kinds:\n" + KindList());
}

}  // namespace

std::vector<Command> DiscoverCommands() {
  return {{"discover", "Discover a managed endpoint and print what the library sees",
           std::string("Usage: orvikctl discover KIND [-o json|yaml] [--ca-file FILE]\n\n"
                       "Connects to the endpoint the environment names, gathers what the library's discovery\n"
                       "reports for KIND, ends the session and prints the record (secrets are never printed).\n\n"
                       "Kinds:\n") +
               KindList() +
               "\nOptions:\n"
               "  -o, --output FORMAT   json (default, one line) or yaml\n"
               "  --ca-file FILE        trust this PEM certificate besides the system roots\n\n" +
               kPlexaEnvHelp,
           RunDiscover}};
}

}  // namespace orvikctl
