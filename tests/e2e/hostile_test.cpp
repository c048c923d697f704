// upload-file-to-cl against a manager that stalls, identifiers that look like
// paths, and files that are not files: the command ends, says what happened, and
// creates nothing it cannot fill.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "e2e.h"
#include "support/raw_server.h"

namespace e2e {
namespace {

TEST(HostileManager, StalledManagerEndsWithTheIdleTimeOut) {
  testsupport::RawServer peer([](testsupport::RawServer::Conn& c) { c.Hold(); });
  const std::string dir = FreshDir();
  WriteFile(dir + "/f.bin", "x");
  std::map<std::string, std::string> env = {
      {"PATH", "/usr/bin:/bin"}, {"hostname", "https://" + peer.Address()}, {"username", kUser},
      {"password", kPassword},   {"insecure", "true"},                       {"contentLibraryName", "lib"},
      {"filename", "f.bin"},     {"sourceDirectory", dir},                   {"ORVIK_HTTP_IDLE_TIMEOUT", "300ms"}};
  auto r = RunProgram(Command(), {}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "connection creation failed: Post \"https://" + peer.Address() + "/sdk\": no data from " +
                       peer.Address() + " for 300ms while waiting for the TLS handshake\n");
  EXPECT_TRUE(EndsWith(r.err, Closing(false, env))) << r.err;
}

class HostileInput : public testing::Test {
 protected:
  void SetUp() override {
    sim_ = std::make_unique<testsupport::ManagerSim>(
        testsupport::ManagerSimOptions{.users = {{kUser, kPassword}}, .libraries = {"lib"}});
    ASSERT_TRUE(sim_->ok()) << sim_->error();
    dir_ = FreshDir();
  }
  std::string SimLog() const { return ReadFile(sim_->log_file()); }
  std::unique_ptr<testsupport::ManagerSim> sim_;
  std::string dir_;
};

// A named pipe would block the command in open() for ever; a directory or a pipe
// is refused before the manager holds an item for it.
TEST_F(HostileInput, OnlyARegularFileIsUploaded) {
  ASSERT_EQ(mkfifo((dir_ + "/pipe").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0700), 0);
  struct Case {
    const char* name;
    const char* what;
  };
  for (const Case& c : {Case{"pipe", "a named pipe"}, Case{"sub", "a directory"}}) {
    auto env = GoodEnv(*sim_, dir_, c.name);
    auto r = RunProgram(Command(), {}, env);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_TRUE(EndsWith(r.out, "open " + dir_ + "/" + c.name + ": not a regular file (" + c.what + ")\n")) << r.out;
    EXPECT_TRUE(EndsWith(r.err, Closing(false, env))) << r.err;
  }
  EXPECT_TRUE(Items(*sim_).empty());
  auto state = sim_->State();
  EXPECT_TRUE(state["update_sessions"].empty());
  EXPECT_EQ(state["rest_sessions"], 0);
}

// An identifier from the manager that is not one clean path segment of at most
// 1 KiB ends the command before it goes into any request.
TEST_F(HostileInput, UnfitLibraryIdentifierIsRefused) {
  WriteFile(dir_ + "/f.bin", "x");
  struct Case {
    std::string id, message;
  } cases[] = {
      {"../../../../sdk", R"(invalid library id "../../../../sdk": it may not hold spaces, control characters or "/")"},
      {std::string(4096, 'L'), "invalid library id \"" + std::string(64, 'L') + "...\": 4096 bytes long (at most 1024)"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(sim_->ClearFaults());
    ASSERT_TRUE(sim_->SetFault({{"method", "GET"},
                                {"path_regex", "^/rest/com/korvane/content/library$"},
                                {"status", 200},
                                {"content_type", "application/json"},
                                {"body", "{\"value\":[\"" + c.id + "\"]}"}}));
    auto env = GoodEnv(*sim_, dir_, "f.bin");
    auto r = RunProgram(Command(), {}, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(EndsWith(r.out, "could not retrieve content library: failed to retrieve content library: " + c.message + "\n"))
        << r.out.substr(0, 300);
    EXPECT_TRUE(EndsWith(r.err, Closing(false, env))) << r.err;
  }
  const std::string log = SimLog();
  EXPECT_EQ(log.find("/content/library/id:"), std::string::npos) << log;
  EXPECT_EQ(log.find("GET /sdk "), std::string::npos) << log;
  EXPECT_TRUE(Items(*sim_).empty());
}

}  // namespace
}  // namespace e2e
