// A content library client logged in to a fresh manager simulator.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "rnb/rnb.h"
#include "support/manager_sim.h"
#include "utils/utils.h"

namespace rnbtest {

inline constexpr const char* kUser = "admin@local";
inline constexpr const char* kPassword = "s3cret-for-tests";

struct SimClient {
  std::unique_ptr<testsupport::ManagerSim> sim;
  std::shared_ptr<sdk::dravon::Client> connection;
  std::unique_ptr<rnb::RestClient> rc;
  std::string error;

  // Starts the simulator and connects (certificates not checked; the TLS tests
  // are end to end). `host` overrides what goes after "https://".
  explicit SimClient(testsupport::ManagerSimOptions opt, bool login = true) {
    opt.users.emplace_back(kUser, kPassword);
    sim = std::make_unique<testsupport::ManagerSim>(opt);
    if (!sim->ok()) {
      error = sim->error();
      return;
    }
    auto soap = utils::ParseURI("https://" + sim->host_port() + "/sdk");
    if (!soap) {
      error = soap.error().message();
      return;
    }
    soap->User = utils::Userinfo{kUser, kPassword, true};
    auto conn = sdk::dravon::Client::NewClient(base::Context::Background(), *soap, true);
    if (!conn) {
      error = conn.error().message();
      return;
    }
    connection = std::move(*conn);
    auto auth = std::make_shared<rnb::Authentication>(
        rnb::Authentication{.Hostname = sim->host_port(), .Username = kUser, .Password = kPassword, .Insecure = true});
    rc = std::make_unique<rnb::RestClient>(base::Context::Background(),
                                           sdk::dravon::rest::Client::NewClient(*connection), auth);
    if (login) {
      if (auto err = rc->Login(base::Context::Background())) error = "login: " + err.message();
    }
  }
  bool ok() const { return error.empty(); }
  nlohmann::json State() const { return sim->State(); }
  bool Fault(const nlohmann::json& rule) const { return sim->SetFault(rule); }
};

// Writes content to dir/name and returns the path.
inline std::string WriteFile(const std::string& dir, const std::string& name, const std::string& content) {
  std::string path = dir + "/" + name;
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

// A fresh empty directory under the test temporary directory.
std::string TempDir();

}  // namespace rnbtest
