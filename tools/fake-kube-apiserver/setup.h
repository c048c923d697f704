// Start-up pieces of the fake API server: the options, loading manifests into the
// store, and the kubeconfig that points kubectl and the library at this server.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "fake-kube-apiserver/store.h"

namespace fakekube {

struct Options {
  std::string listen = "127.0.0.1:0";
  std::string token;
  std::string token_file;
  std::vector<std::string> load;
  std::string kubeconfig_out;
  std::string ca_out;
  std::string namespace_name = "default";
  std::string idle_timeout = "90";     // seconds a connection may sit idle between requests
  std::string max_connections = "4096";
  bool run_jobs = false;      // Job controller, kubelet stand-in and garbage collector
  std::string images;         // the image table of the kubelet stand-in
  std::string gc_delay;       // seconds; override the table's settings
  std::string start_delay;
  std::string backoff;
  bool verbose = false;
  bool help = false;
};

// "1.5" -> 1500 ms; nothing for text that is not a non-negative number.
std::optional<std::chrono::milliseconds> ParseSeconds(const std::string& text);

// Parses the command line (without the program name).
base::Result<Options> ParseOptions(const std::vector<std::string>& args);
std::string Usage();

// Splits "HOST:PORT" or "[V6]:PORT" and insists on a loopback host: this server
// has a single static token and must not be reachable from elsewhere.
base::Error ParseListen(const std::string& listen, std::string* host, int* port);

// Creates every object of the files in order. Definitions go first and namespaces
// next, so a file may hold a definition and its resources in any order. A status
// given in a manifest is written through the status subresource after the create.
base::Error LoadManifests(Store& store, const std::vector<std::string>& files);

// Writes a kubeconfig (mode 0600) with one cluster, user and context, all named
// "fake-kube": the server URL, the CA certificate, the token and the namespace.
base::Error WriteKubeconfig(const std::string& path, const std::string& server, const std::string& ca_pem,
                            const std::string& token, const std::string& ns);

// Writes a file readable by its owner only.
base::Error WritePrivateFile(const std::string& path, const std::string& content);

}  // namespace fakekube
