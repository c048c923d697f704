// orvikctl overview | inventory | portgroup create: the manager's inventory as the
// library sees it.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "args.h"
#include "base/format.h"
#include "commands.h"
#include "manager.h"
#include "output.h"
#include "overview_dot.h"
#include "si/si.h"

namespace orvikctl {

namespace {

namespace entity = si::entity;

// The manager variables plus the ones locating the management VM's UUID, appended to each
// command's help.
const std::string kEnvHelp = std::string(kManagerEnvHelp) +
                            "  KESTRUM_VM_UUID, KESTRUM_VM_UUID_PATH   where the management VM's BIOS UUID is read\n";

int Usage(const std::string& cmd, const std::string& msg) { return UsageError(cmd, msg); }

// Opens a session from the environment, as the upload command reads it.
base::Result<std::unique_ptr<si::Session>> Open() {
  // No CA file is passed, so a pinned certificate can only come from trustedCertificate.
  auto auth = AuthFromEnv();
  if (!auth) return auth.error();
  return si::NewSessionFromAuth(&*auth);
}

// Validates the command line before any login. It opens a session, runs discovery and logs out
// before printing, then prints either a DOT graph or the overview document.
int RunOverview(const std::vector<std::string>& args) {
  ParsedArgs p = ParseArgs(args, {"legacy", "dot", "json"}, {"output"});
  if (!p.error.empty()) return Usage("overview", p.error);
  if (!p.positional.empty()) return Usage("overview", "unexpected argument \"" + p.positional[0] + "\"");
  auto format = OutputFormat(p.values);
  if (!format) return Usage("overview", format.error().message());
  // --dot conflicts with any explicit format, since the graph replaces the document.
  if (p.Has("dot") && (p.Has("output") || p.Has("json"))) {
    return Usage("overview", "--dot prints a graph: it takes no -o/--json");
  }
  auto session = Open();
  if (!session) return Fail(session.error().message());
  // Discover returns the overview, the management VM and an error together; logging out at once
  // means nothing after this point still uses the session.
  auto [ov, vm, err] = (*session)->Discover();
  (*session)->Logout();
  // A missing overview is reported first, with the details left to the log; an error alongside an
  // overview still fails.
  if (!ov) return Fail("topology discovery failed; see the log above");
  if (err) return Fail(err.message());
  if (p.Has("dot")) {
    // Without a management VM the graph gets an empty reference.
    Out(OverviewDot(*ov, vm ? vm->Reference().Value : ""));
    return kExitOK;
  }
  const entity::Json j = p.Has("legacy") ? entity::LegacyOverviewJSON(entity::LegacyFormat(*ov))
                                         : entity::OverviewJSON(*ov);
  // Text has no table form here, so it prints as JSON.
  PrintDocument(entity::DumpJSON(j), *format == Format::kText ? Format::kJSON : *format);
  return kExitOK;
}

// Pads the kind column to the longest kind name, at least the 4 letters of KIND, plus two spaces;
// e.g. kinds "Host" and "Datastore" give width 9, so "Host" and the header are followed by 7
// spaces.
std::string Counts(const entity::Inventory& inv) {
  std::string out;
  const auto m = inv.ReferenceMap();
  std::size_t width = 4;
  for (const auto& [kind, set] : m) width = std::max(width, kind.size());
  out += "KIND" + std::string(width - 4 + 2, ' ') + "COUNT\n";
  for (const auto& [kind, set] : m) {
    out += kind + std::string(width - kind.size() + 2, ' ') + std::to_string(set.Len()) + "\n";
  }
  return out;
}

// One line per update: kind, type:value reference, and the comma-joined changed property names;
// e.g. kind K on T:V with changes a and b gives "K T:V a,b".
std::string DescribeUpdate(const sdk::dravon::ObjectUpdate& u) {
  std::string paths;
  for (const auto& c : u.ChangeSet) {
    if (!paths.empty()) paths += ",";
    paths += c.Name;
  }
  return u.Kind + " " + u.Obj.Type + ":" + u.Obj.Value + (paths.empty() ? "" : " " + paths) + "\n";
}

int RunInventory(const std::vector<std::string>& args) {
  ParsedArgs p = ParseArgs(args, {"json"}, {"watch", "output"});
  if (!p.error.empty()) return Usage("inventory", p.error);
  if (!p.positional.empty()) return Usage("inventory", "unexpected argument \"" + p.positional[0] + "\"");
  auto format = OutputFormat(p.values);
  if (!format) return Usage("inventory", format.error().message());
  // rounds stays 0 without --watch, which skips the watch loop.
  long rounds = 0;
  if (p.Has("watch")) {
    const std::string& w = p.values["watch"];
    char* end = nullptr;
    rounds = std::strtol(w.c_str(), &end, 10);
    // strtol must consume the whole word: "3x" stops at x and "" consumes nothing; 0 and values
    // above one million are refused as well.
    if (w.empty() || *end != '\0' || rounds < 1 || rounds > 1000000) {
      return Usage("inventory", "--watch needs a number of rounds from 1 up, not \"" + w + "\"");
    }
  }
  auto session = Open();
  if (!session) return Fail(session.error().message());
  auto collector = (*session)->NewCollector({si::DefaultCollectorSpec()});  // the default, by choice
  if (!collector) return Fail(collector.error().message());
  auto inv = (*collector)->Wait();
  if (!inv) return Fail(inv.error().message());
  // Any non-text format prints a full overview built from the inventory; text prints the counts
  // table.
  if (*format != Format::kText) {
    auto ov = entity::NewOverview(*inv);
    if (!ov) return Fail(ov.error().message());
    PrintDocument(entity::DumpJSON(entity::OverviewJSON(*ov)), *format);
  } else {
    Out(Counts(**inv));
  }
  // Flushing before the first wait makes the initial report visible while the watch blocks, e.g.
  // when stdout is a pipe.
  std::fflush(stdout);
  if (rounds > 0) {
    // The observer appends to batch and each round clears it before waiting, so a round prints the
    // updates observed since that round began.
    std::string batch;
    (*collector)->SetObserver([&](const sdk::dravon::ObjectUpdate& u) { batch += DescribeUpdate(u); });
    for (long i = 1; i <= rounds; ++i) {
      batch.clear();
      auto r = (*collector)->Wait();
      if (!r) return Fail(r.error().message());
      Out("--- round " + std::to_string(i) + " (version " + (*collector)->Version() + ")\n" + batch);
      std::fflush(stdout);
    }
  }
  (*session)->Logout();
  return kExitOK;
}

// "10" -> id 10; "100-200" -> one range; "10,20-30" -> a trunk of those ranges.
bool ParseVLAN(const std::string& text, entity::VLANSpec& out, std::string& err) {
  // Splits on commas; each part becomes a range, with start equal to end for a plain id; e.g.
  // "5,7-9" gives {5,5} and {7,9}.
  std::vector<sdk::dravon::NumericRange> ranges;
  bool single = true;
  std::size_t start = 0;
  // At most four digits keeps stol in range; "4095" passes the digit check but fails the 4094
  // bound, and "-1" fails the digit check.
  auto number = [&](const std::string& s, std::int32_t& n) {
    if (s.empty() || s.size() > 4 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    n = static_cast<std::int32_t>(std::stol(s));
    return n <= 4094;
  };
  // Using <= lets a trailing comma yield an empty last part, which is rejected; an empty text
  // yields one empty part and fails as well.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    const std::string part = text.substr(start, comma - start);
    sdk::dravon::NumericRange r;
    const std::size_t dash = part.find('-');
    if (dash == std::string::npos) {
      if (!number(part, r.Start)) {
        err = "bad VLAN \"" + part + "\": expected an id from 0 to 4094 or START-END";
        return false;
      }
      r.End = r.Start;
    } else {
      // Any dash marks the spec as a range, even a one-value range like "5-5".
      single = false;
      if (!number(part.substr(0, dash), r.Start) || !number(part.substr(dash + 1), r.End) || r.Start > r.End) {
        err = "bad VLAN range \"" + part + "\": expected START-END with 0 <= START <= END <= 4094";
        return false;
      }
    }
    ranges.push_back(r);
    start = comma + 1;
  }
  // One plain id becomes a bare id, one range stays a single range, and several parts, even
  // several plain ids, become a trunk list.
  if (ranges.size() == 1 && single) {
    out = ranges[0].Start;
  } else if (ranges.size() == 1) {
    out = ranges[0];
  } else {
    out = ranges;
  }
  return true;
}

int RunPortgroupCreate(const std::vector<std::string>& args) {
  ParsedArgs p = ParseArgs(args, {}, {"vlan", "description"});
  if (!p.error.empty()) return Usage("portgroup create", p.error);
  if (p.positional.size() != 2) return Usage("portgroup create", "expected SWITCH and NAME");
  entity::VLANSpec vlan;
  // Without --vlan, vlan keeps its default value.
  if (p.Has("vlan")) {
    std::string err;
    if (!ParseVLAN(p.values["vlan"], vlan, err)) return Usage("portgroup create", err);
  }
  const std::string& switchName = p.positional[0];
  const std::string& name = p.positional[1];
  auto session = Open();
  if (!session) return Fail(session.error().message());
  auto collector = (*session)->NewCollector({si::DefaultCollectorSpec()});  // the default, by choice
  if (!collector) return Fail(collector.error().message());
  auto inv = (*collector)->Wait();
  if (!inv) return Fail(inv.error().message());
  std::shared_ptr<entity::DVS> dvs;
  // Matches the switch by name, plain reference value or its RefString form, taking the first
  // match in the inventory's iteration order.
  for (const auto& [k, r] : (*inv)->DVS()) {
    auto d = std::dynamic_pointer_cast<entity::DVS>(r);
    if (d && (d->Name() == switchName || d->Reference().Value == switchName ||
              entity::RefString(d->Reference()) == switchName)) {
      dvs = d;
      break;
    }
  }
  if (!dvs) return Fail("distributed switch \"" + switchName + "\" not found");
  // description is "" when not given, since operator[] inserts it; finding an existing group by
  // name is left to CreatePortgroup.
  auto pg = dvs->CreatePortgroup(base::Context::Background(), name, p.values["description"], vlan);
  (*session)->Logout();
  if (!pg) return Fail(pg.error().message());
  // Only the reference value is printed, one line, for use in scripts.
  Out((*pg)->Reference().Value + "\n");
  return kExitOK;
}

}  // namespace

// Each help text ends with kEnvHelp; its option lines give completion its options, e.g. "-o,
// --output FMT" yields -o and --output.
std::vector<Command> InventoryCommands() {
  return {
      {"overview", "Discover the manager's topology and print it as JSON, YAML or a graph",
       std::string("Usage: orvikctl overview [--legacy] [-o json|yaml] [--dot]\n\n"
                   "Logs in to the manager, finds the management VM by its BIOS UUID, collects the\n"
                   "datacenters, clusters, hosts, resource pools, datastores, networks, switches and\n"
                   "the management vApp, logs out and prints the overview as JSON (indented on a\n"
                   "terminal, one line otherwise).\n\n"
                   "Options:\n"
                   "  --legacy          print the legacy form (objects keyed by reference, with \"_order\")\n"
                   "  -o, --output FMT  json (the default) or yaml; --json is -o json\n"
                   "  --dot             print the topology as a Graphviz graph instead:\n"
                   "                      orvikctl overview --dot | dot -Tsvg > topology.svg\n"
                   "                    clusters are boxes inside their datacenter; the management VM is\n"
                   "                    drawn bold and filled\n\n") +
           kEnvHelp,
       RunOverview},
      {"inventory", "Collect the whole inventory and count it by kind",
       std::string("Usage: orvikctl inventory [-o json|yaml] [--watch N]\n\n"
                   "Collects every object of the manager with the default property set and prints\n"
                   "one line per kind with its count.\n\n"
                   "Options:\n"
                   "  -o, --output FMT  print the summaries of every kind as json or yaml instead of\n"
                   "                    the counts; --json is -o json\n"
                   "  --watch N         afterwards wait for changes N times and print each batch\n"
                   "                    (one line per object: update kind, reference, changed properties)\n\n") +
           kEnvHelp,
       RunInventory},
      {"portgroup create", "Create a distributed port group (or find it) and print its reference",
       std::string("Usage: orvikctl portgroup create SWITCH NAME [--vlan ID|START-END,...] [--description TEXT]\n\n"
                   "Finds the distributed switch SWITCH (name or reference) and the port group NAME on it\n"
                   "(name or reference, any letter case); creates the port group when there is none.\n"
                   "Prints the port group's reference.\n\n"
                   "Options:\n"
                   "  --vlan ID              access port group on VLAN ID (0 to 4094; default 0)\n"
                   "  --vlan START-END,...   trunk carrying these VLANs, e.g. 100-199,300\n"
                   "  --description TEXT     description of a new port group\n\n") +
           kEnvHelp,
       RunPortgroupCreate},
  };
}

}  // namespace orvikctl
