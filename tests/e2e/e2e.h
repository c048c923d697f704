// Shared pieces of the end-to-end tests: a simulator with one user and library,
// the command's environment, and state lookups.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "run.h"
#include "support/manager_sim.h"
#include "support/paths.h"

namespace e2e {

inline constexpr const char* kUser = "uploader@local";
inline constexpr const char* kPassword = "pw-for-e2e-only";

// The command under test, found in the directory of the built binaries.
inline std::string Command() { return testsupport::BinDir() + "/upload-file-to-cl"; }

// mkdtemp overwrites the XXXXXX in place with a unique suffix and creates the directory. If that
// fails, the shared test temp directory is returned instead, which is usable but not fresh.
inline std::string FreshDir() {
  std::string tmpl = testing::TempDir() + "e2e-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) return testing::TempDir();
  return tmpl;
}

inline void WriteFile(const std::string& path, const std::string& content) {
  // The temporary stream is flushed and closed at the end of the statement. A path that cannot be
  // opened leaves no file and raises no error.
  std::ofstream(path, std::ios::binary) << content;
}

// Returns the whole file as bytes, or "" when it cannot be opened.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The environment of a run that should succeed against `sim`, trusting its CA.
inline std::map<std::string, std::string> GoodEnv(const testsupport::ManagerSim& sim, const std::string& dir,
                                                  const std::string& file) {
  // PATH is fixed, and SSL_CERT_FILE points at the simulator's CA, so insecure=false still
  // verifies TLS.
  return {{"PATH", "/usr/bin:/bin"},
          {"SSL_CERT_FILE", sim.ca_file()},
          {"hostname", sim.host_port()},
          {"username", kUser},
          {"password", kPassword},
          {"insecure", "false"},
          {"contentLibraryName", "lib"},
          {"filename", file},
          {"sourceDirectory", dir}};
}

// Gives the command's last line on stderr, built from env, with a missing key read as "". Example:
// ok false, filename f.bin, sourceDirectory /t and contentLibraryName lib give "failed to upload
// file f.bin from directory /t to content library lib\n".
inline std::string Closing(bool ok, const std::map<std::string, std::string>& env) {
  auto get = [&](const char* k) {
    auto it = env.find(k);
    return it == env.end() ? std::string() : it->second;
  };
  return std::string(ok ? "successfully uploaded" : "failed to upload") + " file " + get("filename") +
         " from directory " + get("sourceDirectory") + " to content library " + get("contentLibraryName") + "\n";
}

// The size check comes first so the subtraction cannot wrap below zero.
inline bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Items of every library in the simulator, by name.
inline std::map<std::string, nlohmann::json> Items(const testsupport::ManagerSim& sim) {
  std::map<std::string, nlohmann::json> items;
  const nlohmann::json state = sim.State();
  for (const auto& l : state["libraries"]) {
    // Items are keyed by name alone, so one name in two libraries keeps the last one read.
    for (const auto& i : l["items"]) items[i["name"].get<std::string>()] = i;
  }
  return items;
}

}  // namespace e2e
