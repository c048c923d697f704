// plexa-sim: an offline stand-in for the network manager, either variant (see --help).
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "plexa-sim/api.h"
#include "plexa-sim/config.h"
#include "plexa-sim/options.h"
#include "simkit/listen.h"
#include "simkit/private_file.h"
#include "simkit/random.h"
#include "simkit/start.h"
#include "simkit/stop_signals.h"

using namespace plexasim;

namespace {

// Prints the message with the program's prefix and exits at once. Callers pass status 2 for a bad
// command line; every other failure uses 1.
[[noreturn]] void Die(const std::string& message, int status = 1) {
  std::cerr << "plexa-sim: " << message << "\n";
  std::exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  // Signals are taken by one thread (below) so the server can stop cleanly.
  const sigset_t stop_signals = tools::BlockStopSignals();

  // argv[0] is skipped, because ParseOptions expects only the arguments.
  auto opts = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!opts) Die(opts.error().message() + " (see --help)", 2);
  if (opts->help) {
    std::cout << Usage();
    return 0;
  }
  // The port defaults to 443 when the listen option gives none.
  auto listen = tools::ParseListen(opts->listen, 443);
  if (!listen) Die(listen.error().message(), 2);
  std::FILE* log = stderr;
  if (!opts->log.empty()) {
    // The log is opened in append mode, so the lines of earlier runs are kept.
    log = std::fopen(opts->log.c_str(), "a");
    if (log == nullptr) Die("cannot open the log file " + opts->log);
  }

  const bool t = opts->variant == Variant::kT;
  Users users;
  if (!opts->users.empty()) {
    std::cerr << "plexa-sim: warning: --user puts a password on the command line, where every local user can "
                 "read it; give users in a private --config file instead\n";
  }
  for (const auto& [name, password] : opts->users) users.Add(name, password);
  // The start time is passed in so that every seeded and generated object gets the same creation
  // time.
  TStore tstore(opts->echo_secrets, opts->page_size, NowMs());
  Json node = DefaultNode();
  VData vdata;
  // Seeds holds references to the stores, so each LoadConfig fills them in place. Configs apply in
  // command-line order, and the first failure ends the program.
  Seeds seeds{users, tstore, node, vdata};
  for (const auto& config : opts->configs) {
    if (auto err = LoadConfig(config, opts->variant, seeds)) Die(err.message());
  }
  // Generated objects exist only for the chosen variant. They come after the seeds, so seeds come
  // first in lists.
  if (t) {
    tstore.Generate(opts->generate);
  } else {
    vdata.Generate(opts->generate);
  }
  // Sealing happens after all seeding and takes the snapshot that /_sim/reset later restores. Both
  // stores are sealed whichever variant runs.
  tstore.Seal();
  vdata.Seal();
  // With no users the server still starts, but only as a warning case.
  if (users.empty()) std::cerr << "plexa-sim: no users configured (--config): every request will be refused\n";

  // The test hooks read and change everything; only who can read this token may use them.
  const std::string hook_token = tools::RandomHex(24);
  // The token is written only when --sim-token-out is given. Without it, no one learns the token,
  // and every hook request gets 401.
  if (!opts->sim_token_out.empty()) {
    if (auto err = tools::WritePrivateFile(opts->sim_token_out, hook_token + "\n")) Die(err.message());
  }

  Sessions sessions;
  Observer observer;
  auto started = tools::sim::StartServer(
      {.listen = *listen, .cert_file = opts->cert, .key_file = opts->key, .ca_name = "plexa-sim CA"},
      {.log = log,
       .hook_token = hook_token,
       .keep_alive = std::chrono::seconds(opts->keep_alive_seconds),
       .error = t ? TError : VError,
       .observe = [&observer](const httplib::Request& req) { observer.Observe(req); }},
      [&](tools::sim::SimServer& s) {
        // /_sim/stats adds the observer's per-key counts and the session statistics to the kit's
        // own counters.
        s.SetStatsExtra([&observer, &sessions] {
          return nlohmann::json{{"calls", observer.Calls()}, {"sessions", sessions.Stats()}};
        });
        // This closure is the hook reset: objects go back to the sealed state, sessions are ended,
        // fault rules and counters are cleared, and then the observer clears its own maps.
        observer.Register(s.router(), [&s, &tstore, &sessions] {
          tstore.Reset();
          sessions.Reset();
          s.faults().Clear();
          s.ResetCounters();
        });
        RegisterRoot(s.router());
        if (t) {
          // The observer goes into TApi so that handlers can record request bodies for the
          // last-request hook.
          RegisterT(s.router(), std::make_shared<TApi>(TApi{tstore, users, sessions, observer, node, opts->path_prefix}));
        } else {
          RegisterV(s.router(), std::make_shared<VApi>(VApi{vdata, users, opts->path_prefix}));
        }
      });
  if (!started) Die(started.error().message());
  auto& server = started->server;
  if (!opts->ca_out.empty()) {
    if (auto err = tools::WritePrivateFile(opts->ca_out, started->ca_pem)) Die(err.message());
  }
  std::cout << "plexa-sim listening on " << started->url << std::endl;
  if (!opts->ready_file.empty()) {
    if (auto err = tools::WritePrivateFile(opts->ready_file, started->url + "\n")) Die(err.message());
  }
  {
    // Run blocks until a stop signal makes the stopper call Stop. The stopper is destroyed only
    // after Run returns.
    tools::StopOnSignals stopper(stop_signals, [&server] { server->Stop(); });
    server->Run();
  }
  // Only a log this program opened is closed; stderr is left alone.
  if (log != stderr) std::fclose(log);
  return 0;
}
