// plexa-sim: an offline stand-in for the network manager, either variant (see --help).
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>

#include "plexa-sim/api.h"
#include "plexa-sim/config.h"
#include "plexa-sim/options.h"
#include "simkit/certgen.h"
#include "simkit/listen.h"
#include "simkit/private_file.h"
#include "simkit/random.h"
#include "simkit/sim_server.h"
#include "simkit/stop_signals.h"

using namespace plexasim;

namespace {

[[noreturn]] void Die(const std::string& message, int status = 1) {
  std::cerr << "plexa-sim: " << message << "\n";
  std::exit(status);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) Die("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
  // Signals are taken by one thread (below) so the server can stop cleanly.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  auto opts = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!opts) Die(opts.error().message() + " (see --help)", 2);
  if (opts->help) {
    std::cout << Usage();
    return 0;
  }
  auto listen = tools::ParseListen(opts->listen, 443);
  if (!listen) Die(listen.error().message(), 2);
  std::FILE* log = stderr;
  if (!opts->log.empty()) {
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
  TStore tstore(opts->echo_secrets, opts->page_size, NowMs());
  Json node = DefaultNode();
  VData vdata;
  Seeds seeds{users, tstore, node, vdata};
  for (const auto& config : opts->configs) {
    if (auto err = LoadConfig(config, opts->variant, seeds)) Die(err.message());
  }
  if (t) {
    tstore.Generate(opts->generate);
  } else {
    vdata.Generate(opts->generate);
  }
  tstore.Seal();
  vdata.Seal();
  if (users.empty()) std::cerr << "plexa-sim: no users configured (--config): every request will be refused\n";

  std::string cert_pem, key_pem;
  tools::certgen::Identity ca;
  if (!opts->cert.empty()) {
    cert_pem = ReadFile(opts->cert);
    key_pem = ReadFile(opts->key);
  } else {
    auto made = tools::certgen::MakeSelfSigned({.common_name = "plexa-sim CA", .is_ca = true});
    if (!made) Die(made.error().message());
    ca = *made;
  }
  // The test hooks read and change everything; only who can read this token may use them.
  const std::string hook_token = tools::RandomHex(24);
  if (!opts->sim_token_out.empty()) {
    if (auto err = tools::WritePrivateFile(opts->sim_token_out, hook_token + "\n")) Die(err.message());
  }

  Sessions sessions;
  Observer observer;
  std::unique_ptr<tools::sim::SimServer> server;
  std::string address, last_error;
  int port = 0;
  // "auto" tries a few random loopback addresses in case one is taken.
  const int attempts = listen->address.empty() ? 16 : 1;
  for (int i = 0; i < attempts && !server; ++i) {
    address = listen->address.empty() ? tools::RandomLoopbackAddress() : listen->address;
    if (opts->cert.empty()) {
      auto leaf = tools::certgen::MakeSigned(
          {.common_name = address, .dns_names = {"localhost"}, .ip_addresses = {address}}, ca);
      if (!leaf) Die(leaf.error().message());
      cert_pem = leaf->cert_pem;
      key_pem = leaf->key_pem;
    }
    auto candidate = std::make_unique<tools::sim::SimServer>(tools::sim::ServerOptions{
        .address = address, .port = listen->port, .cert_pem = cert_pem, .key_pem = key_pem, .log = log,
        .hook_token = hook_token, .keep_alive = std::chrono::seconds(opts->keep_alive_seconds),
        .error = t ? TError : VError,
        .observe = [&observer](const httplib::Request& req) { observer.Observe(req); }});
    tools::sim::SimServer* s = candidate.get();
    s->SetStatsExtra([&observer, &sessions] {
      return nlohmann::json{{"calls", observer.Calls()}, {"sessions", sessions.Stats()}};
    });
    observer.Register(s->router(), [s, &tstore, &sessions] {
      tstore.Reset();
      sessions.Reset();
      s->faults().Clear();
      s->ResetCounters();
    });
    RegisterRoot(s->router());
    if (t) {
      RegisterT(s->router(), std::make_shared<TApi>(TApi{tstore, users, sessions, observer, node}));
    } else {
      RegisterV(s->router(), std::make_shared<VApi>(VApi{vdata, users}));
    }
    auto bound = candidate->Bind();
    if (!bound) {
      last_error = bound.error().message();
      continue;
    }
    port = *bound;
    server = std::move(candidate);
  }
  if (!server) Die(last_error);

  if (!opts->ca_out.empty()) {
    if (auto err = tools::WritePrivateFile(opts->ca_out, ca.cert_pem)) Die(err.message());
  }
  const std::string url = "https://" + tools::JoinHostPort(address, port);
  std::cout << "plexa-sim listening on " << url << std::endl;
  if (!opts->ready_file.empty()) {
    if (auto err = tools::WritePrivateFile(opts->ready_file, url + "\n")) Die(err.message());
  }
  {
    tools::StopOnSignals stopper(stop_signals, [&server] { server->Stop(); });
    server->Run();
  }
  if (log != stderr) std::fclose(log);
  return 0;
}
