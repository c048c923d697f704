// Command line and configuration file of the manager simulator.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "manager-sim/store.h"

namespace managersim {

struct Options {
  std::string listen = "auto";
  std::vector<std::pair<std::string, std::string>> users;  // name, password
  std::vector<std::string> libraries;
  std::string config, data_dir, cert, key, ca_out, ready_file, log;
  bool help = false;
};

// The text printed by --help.
std::string Usage();

// Parses argv (without the program name); "--name value" and "--name=value".
base::Result<Options> ParseOptions(const std::vector<std::string>& args);

// "auto" picks nothing yet: address empty, port 443. Otherwise ADDR:PORT, [V6]:PORT
// or "localhost:PORT"; only loopback addresses are accepted.
struct ListenAddress {
  std::string address;  // numeric, empty for "auto"
  int port = 443;
};
base::Result<ListenAddress> ParseListen(const std::string& text);

// A random address in 127.0.0.0/8 (never the network or broadcast address).
std::string RandomLoopbackAddress();

// Loads users, libraries and items from a YAML or JSON file into the store.
base::Error LoadConfig(const std::string& path, Store& store);

}  // namespace managersim
