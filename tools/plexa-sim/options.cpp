/*
 * Parses the simulator's command line into Options and holds the --help text. ParseOptions walks
 * the arguments once. Flags without a value are matched directly, and the rest go through
 * TakeOption. The option's name decides whether its value is stored as a string, checked as a
 * bounded number, matched against the two variants, or added to the config or user lists. Checks
 * that span several options run after the walk, so the order of options on the command line does
 * not change their outcome.
 */
#include "plexa-sim/options.h"

#include <map>

#include "base/format.h"
#include "simkit/args.h"

namespace plexasim {

// The text is returned verbatim by --help.
std::string Usage() {
  return R"(Usage: plexa-sim [options]

A stand-in for a network manager, in either of its two variants: an HTTPS server
that speaks Plexa-T (JSON REST under /api/v1, sessions with a cookie and an
X-XSRF-TOKEN header, paged lists) or Plexa-V (XML REST under /api/2.0, HTTP Basic
on every request). Nothing leaves this machine: it listens on loopback addresses
only.

Options:
  --variant t|v        the variant (default t).
  --listen ADDR:PORT   where to listen (default "auto": a random address in
                       127.0.0.0/8 on port 443). Port 0 picks a free port. Only
                       loopback addresses (127.x.y.z, [::1], localhost) are accepted.
  --config FILE        users and seed objects from a YAML or JSON file
                       (repeatable, loaded in order). Keep it private (mode 0600).
                         users: [{name: admin, password: Secret-1}]
                         # Plexa-T: records in their JSON form
                         node: {hostname: plexa-t-01, node_version: 3.2.1.0.0.123}
                         transportZones: [{display_name: tz, transport_type: OVERLAY}]
                         logicalRouters: [{display_name: t0, router_type: TIER0}]
                         dhcpProfiles: [{display_name: d, edge_cluster_id: ec-1}]
                         mdProxies: [{display_name: m, edge_cluster_id: ec-1,
                                      metadata_server_url: "http://10.0.0.5:8775"}]
                         # Plexa-V: records with their XML element names
                         dravonConfig: {ipAddress: 10.0.0.10, userName: admin}
                         vdnScopes: [{objectId: vdnscope-1, name: tz,
                           clusters: [{cluster: [{cluster: {objectId: domain-c7}}]}]}]
                         vdnSwitches: [{switch: {objectId: dvs-21}, mtu: 1600}]
                       Keys of the other variant are refused. A Plexa-T seed
                       without "id" gets 0000000K-5eed-4000-8000-00000000000I (K:
                       1 zone, 2 router, 3 DHCP profile, 4 proxy; I: its place
                       among the seeds of its kind, 12 digits); a given id is 1 to
                       128 letters, digits, '.', '_', ':' or '-'.
  --user NAME:PASSWORD a user (repeatable). The password is then visible to every
                       local user in the process list: prefer --config. There are
                       no built-in users.
  --generate N         N generated objects of every kind (after the seeds):
                       tz-NNNNN, lr-NNNNN, dhcp-NNNNN, mdp-NNNNN (Plexa-T);
                       vdnscope-NNNNN, dvs-NNNNN (Plexa-V).
  --page-size N        default page size of Plexa-T lists, 1 to 1000 (default 1000).
  --echo-secrets       write the metadata proxies' "secret" in replies (Plexa-T;
                       otherwise it is write-only).
  --path-prefix /P     serve the manager's paths below /P (/P/api/v1/..., as a
                       manager behind a proxy); GET / and the hooks stay where
                       they are.
  --cert FILE --key FILE
                       the server certificate (PEM, chain allowed) and key. Without
                       them a CA and a certificate for the listen address and
                       "localhost" are generated at start.
  --ca-out FILE        write the generated CA certificate (PEM) to FILE.
  --ready-file FILE    once listening, write the base URL (https://ADDR:PORT) to FILE.
  --sim-token-out FILE write the token of the test hooks to FILE (mode 0600).
  --keep-alive SECONDS how long an idle kept-alive connection stays open (default 5).
  --log FILE           request log (default standard error): time, method, path,
                       status, bytes in and out, duration. Headers, passwords and
                       secrets are never written.
  --help               this text.

On start one line is printed: "plexa-sim listening on https://ADDR:PORT".

Plexa-T: POST /api/session/create with Basic answers a JSESSIONID cookie and an
X-XSRF-TOKEN header; later requests carry the cookie (POST, PUT and DELETE also
the token) or Basic. POST /api/session/destroy ends the session. Lists take
page_size and cursor; /api/v1/logical-routers takes router_type. Metadata proxies
and DHCP profiles can be created (POST), read and deleted; metadata proxies
updated (PUT, with the stored _revision, else 412). GET /api/v1/node answers the
node's properties. Plexa-V: GET /api/2.0/vdn/scopes, /api/2.0/vdn/switches and
/api/2.0/services/dravonconfig answer XML (the registration's fields are empty
without dravonConfig); /api/v1/node answers 404. Without
credentials: 401; with wrong ones: 403. GET / answers 200 without credentials.

Limits: request bodies over 16 MiB get 413; credentials are checked before a body
is read. A connection is served by a thread of its own (up to 512 at once).

Test hooks (same server, not part of the manager's interface); every hook request
needs "Authorization: Bearer TOKEN" with the token of --sim-token-out (else 401):
  GET    /_sim/stats   {"tls_connections":N,"requests":N,"connections_open":N,
                        "calls":{"GET /api/v1/md-proxies":N,...},
                        "sessions":{"created":N,"destroyed":N,"open":N}}
  GET    /_sim/last-request?method=M&path=P
                       the last such request: method, path, query, auth ("basic",
                       "session" or "none"), userAgent, contentType, xsrf (true
                       when the token header was sent), body; 404 when none.
  POST   /_sim/faults  a rule or an array of rules:
                         {"method":"POST","path_regex":"^/api/v1/md-proxies",
                          "nth":2,"times":1,"status":500,"body":"...",
                          "content_type":"...","delay_ms":N,"close_after_bytes":N}
                       the first nth-1 matching requests are served as usual; from
                       the nth on the rule applies (times: how often, 0 always).
                       status answers instead (default body: the variant's error);
                       delay_ms stalls first; close_after_bytes closes the
                       connection without an answer once N body bytes were read (a
                       shorter request is served first, only its answer is lost).
  GET    /_sim/faults  the rules in force.
  DELETE /_sim/faults  remove every rule.
  POST   /_sim/reset   objects back to the seeds, sessions ended, counters, last
                       requests and rules cleared.
)";
}

namespace {

base::Result<int> WholeNumber(const std::string& name, const std::string& value, int low, int high) {
  // Only plain decimal digits are accepted: no sign, space or hex. The 9-digit limit keeps stoi
  // within int, since 999999999 is below 2^31. For example "--page-size 0" fails its low of 1, and
  // "--generate 0012" is read as 12.
  if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(value) < low || std::stoi(value) > high) {
    return base::Errorf("--%s wants a whole number from %d to %d, got %q", name, low, high, value);
  }
  return std::stoi(value);
}

}  // namespace

base::Result<Options> ParseOptions(const std::vector<std::string>& args) {
  Options o;
  // Each entry points into o, so a matching option writes its Options field directly. A repeated
  // option overwrites the earlier value.
  std::map<std::string, std::string*> single = {
      {"listen", &o.listen}, {"cert", &o.cert}, {"key", &o.key},   {"ca-out", &o.ca_out},
      {"ready-file", &o.ready_file}, {"log", &o.log}, {"sim-token-out", &o.sim_token_out},
      {"path-prefix", &o.path_prefix}};
  // A Range ties an int field of o to the inclusive bounds WholeNumber enforces for it.
  struct Range {
    int* value;
    int low, high;
  };
  // The keep-alive limit of 86400 seconds is one day. Generate allows up to ten million objects of
  // every kind.
  std::map<std::string, Range> numbers = {{"generate", {&o.generate, 0, 10'000'000}},
                                          {"page-size", {&o.page_size, 1, 1000}},
                                          {"keep-alive", {&o.keep_alive_seconds, 1, 86400}}};
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Help does not stop the walk, so an error in a later argument is still reported and --help is
    // never printed then.
    if (arg == "--help" || arg == "-h" || arg == "-help") {
      o.help = true;
      continue;
    }
    // These two flags take no value, so they are handled before TakeOption.
    if (arg == "--echo-secrets") {
      o.echo_secrets = true;
      continue;
    }
    // The predicate tells TakeOption which names are known: the keys of both maps plus user,
    // config and variant.
    auto opt = tools::TakeOption(args, i, [&](const std::string& n) {
      return single.count(n) || numbers.count(n) || n == "user" || n == "config" || n == "variant";
    });
    // An unknown name or a missing value ends the parse with TakeOption's error.
    if (!opt) return opt.error();
    const std::string& name = opt->name;
    const std::string& value = opt->value;
    if (auto it = single.find(name); it != single.end()) {
      *it->second = value;
    } else if (auto num = numbers.find(name); num != numbers.end()) {
      // The name is passed so the error reads e.g. "--page-size wants a whole number from 1 to
      // 1000".
      auto n = WholeNumber(name, value, num->second.low, num->second.high);
      if (!n) return n.error();
      *num->second.value = *n;
    } else if (name == "variant") {
      // Only lowercase "t" or "v" is accepted; "T" is refused.
      if (value != "t" && value != "v") return base::Errorf("--variant wants t or v, got %q", value);
      o.variant = value == "t" ? Variant::kT : Variant::kV;
    } else if (name == "config") {
      // Config files accumulate and are loaded later in this order.
      o.configs.push_back(value);
    } else {
      // Only "user" reaches this branch, since the predicate admits no other name. Its value is
      // split by ParseUserOption into a name and password pair.
      auto user = tools::ParseUserOption(value);
      if (!user) return user.error();
      o.users.push_back(*user);
    }
  }
  // A prefix must start with '/', be at least 2 characters, not end in '/', and use only the
  // listed characters. For example "/x" and "/a/b" pass, while "/", "x" and "/x/" fail.
  if (!o.path_prefix.empty() &&
      (o.path_prefix.size() < 2 || o.path_prefix.front() != '/' || o.path_prefix.back() == '/' ||
       o.path_prefix.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-") !=
           std::string::npos)) {
    return base::Errorf("--path-prefix wants a path such as /x (letters, digits, '/', '.', '_', '-'), got %q",
                        o.path_prefix);
  }
  // A certificate without its key, or a key without its certificate, is refused.
  if (o.cert.empty() != o.key.empty()) return base::Errorf("--cert and --key go together");
  // A CA is written only when one is generated, which never happens once --cert is given.
  if (!o.cert.empty() && !o.ca_out.empty()) return base::Errorf("--ca-out needs a generated certificate (no --cert)");
  // Defaults from Options stay in place for every option not given.
  return o;
}

}  // namespace plexasim
