// Command line of the network manager simulator.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace plexasim {

enum class Variant { kT, kV };

struct Options {
  Variant variant = Variant::kT;
  std::string listen = "auto";
  std::vector<std::pair<std::string, std::string>> users;  // name, password (from --user)
  std::vector<std::string> configs;                        // loaded in order
  std::string cert, key, ca_out, ready_file, log, sim_token_out;
  std::string path_prefix;  // "" or "/x": the API below https://ADDR:PORT/x
  int generate = 0;
  int page_size = 1000;
  bool echo_secrets = false;
  int keep_alive_seconds = 5;
  bool help = false;
};

// The text printed by --help.
std::string Usage();

// Parses argv (without the program name); "--name value" and "--name=value".
base::Result<Options> ParseOptions(const std::vector<std::string>& args);

}  // namespace plexasim
