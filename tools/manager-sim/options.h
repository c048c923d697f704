// Command line and configuration file of the manager simulator.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "manager-sim/store.h"

namespace managersim {

struct Options {
  std::string listen = "auto";
  std::vector<std::pair<std::string, std::string>> users;  // name, password (from --user)
  std::vector<std::string> libraries;
  std::vector<std::string> configs;  // loaded in order
  std::string data_dir, cert, key, ca_out, ready_file, log, sim_token_out;
  int keep_alive_seconds = 5;
  int session_idle_seconds = 30 * 60;
  bool help = false;
};

// The text printed by --help.
std::string Usage();

// Parses argv (without the program name); "--name value" and "--name=value".
base::Result<Options> ParseOptions(const std::vector<std::string>& args);

// Loads users, libraries and items from a YAML or JSON file into the store. Fixed
// library and item identifiers must be plain names (see CheckId).
base::Error LoadConfig(const std::string& path, Store& store);

// An identifier given in a configuration: 1 to 128 letters, digits, '.', '_', ':'
// or '-', not starting with '.' (it appears in request paths).
base::Error CheckId(const std::string& id);

}  // namespace managersim
