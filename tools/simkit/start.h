// Starting a simulator's server: its certificate (given, or generated for the
// listen address and signed by a CA generated at start) and where it listens
// ("auto": a few random loopback addresses are tried in case one is taken).
//
//   auto started = tools::sim::StartServer({.listen = *listen, .ca_name = "plexa-sim CA"}, options,
//                                          [&](tools::sim::SimServer& s) { /* routes on s.router() */ });
//   if (!started) ...;
//   std::cout << "listening on " << started->url;  // --ca-out gets started->ca_pem
//   started->server->Run();
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "simkit/listen.h"
#include "simkit/sim_server.h"

namespace tools::sim {

struct StartOptions {
  ListenAddress listen;             // an empty address: random loopback addresses
  std::string cert_file, key_file;  // PEM (chain allowed); empty: generated
  std::string ca_name;              // common name of the generated CA
};

struct Started {
  std::unique_ptr<SimServer> server;  // bound, not yet running
  std::string address;
  int port = 0;
  std::string url;     // https://ADDR:PORT
  std::string ca_pem;  // the generated CA; empty with a given certificate
};

// `options` gets the address, port, certificate and key; `setup` adds the routes
// of each server tried (once per address). Fails naming what went wrong.
base::Result<Started> StartServer(const StartOptions& start, ServerOptions options,
                                  const std::function<void(SimServer&)>& setup);

}  // namespace tools::sim
