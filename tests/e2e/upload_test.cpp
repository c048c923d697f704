// upload-file-to-cl as a process against the manager simulator: what it writes to
// standard output and standard error, its exit status, and what the manager ends
// up holding.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "e2e.h"

namespace e2e {
namespace {

// Each test gets a new manager simulator with one user and one library named lib, plus its own
// directory holding f.bin, so every run of the command starts against the same state.
class UploadCommand : public testing::Test {
 protected:
  void SetUp() override {
    testsupport::ManagerSimOptions opt;
    opt.users = {{kUser, kPassword}};
    opt.libraries = {"lib"};
    sim_ = std::make_unique<testsupport::ManagerSim>(opt);
    // A fatal assertion in SetUp stops the test before its body runs and prints why the simulator
    // did not start.
    ASSERT_TRUE(sim_->ok()) << sim_->error();
    dir_ = FreshDir();
    // The content is 22 bytes long, which is the size the tests later expect on the uploaded item.
    WriteFile(dir_ + "/f.bin", "the bytes of the file\n");
  }
  // Builds the environment for one run from this test's simulator, directory and file name; tests
  // change single entries of the returned copy to vary one setting at a time.
  std::map<std::string, std::string> Env(const std::string& file = "f.bin") const {
    return GoodEnv(*sim_, dir_, file);
  }
  std::string SimLog() const { return ReadFile(sim_->log_file()); }
  std::unique_ptr<testsupport::ManagerSim> sim_;
  std::string dir_;
};

// One successful upload, checked on both output streams and on what the simulator holds
// afterwards.
TEST_F(UploadCommand, UploadsCheckingTheManagerCertificate) {
  auto env = Env();
  auto r = RunProgram(Command(), {}, env);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(EndsWith(r.out, Closing(true, env))) << r.out;
  EXPECT_EQ(r.out.find("failed"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("body: "), std::string::npos);
  EXPECT_EQ(r.err.find("failed"), std::string::npos) << r.err;

  // Items are looked up by name, so count tells whether exactly one item called f.bin was created.
  auto items = Items(*sim_);
  ASSERT_EQ(items.count("f.bin"), 1u);
  EXPECT_EQ(items["f.bin"]["size"], 22);
  EXPECT_EQ(items["f.bin"]["type"], "file");
  auto state = sim_->State();
  EXPECT_EQ(state["rest_sessions"], 0);  // logged out
  EXPECT_EQ(state["update_sessions"][0]["state"], "DONE");
  // One connection for the SOAP session and one for everything under REST.
  EXPECT_EQ(sim_->Stats()["tls_connections"], 2);
}

TEST_F(UploadCommand, UnknownAuthorityFailsBeforeAnyRequest) {
  auto env = Env();
  env.erase("SSL_CERT_FILE");
  env["SSL_CERT_FILE"] = "/nonexistent/ca.pem";  // no system roots either
  auto r = RunProgram(Command(), {}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind("connection creation failed: ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("certificate signed by unknown authority"), std::string::npos) << r.out;
  EXPECT_TRUE(EndsWith(r.err, Closing(false, env))) << r.err;
  // The certificate check fails during the TLS handshake, so the simulator never counts a request.
  EXPECT_EQ(sim_->Stats()["requests"], 0);

  env["insecure"] = "true";  // the same manager without checks
  r = RunProgram(Command(), {}, env);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST_F(UploadCommand, InsecureMustBeATruthValue) {
  // Only exact truth values parse: empty, words, surrounding blanks or other digits all fail with
  // status 1, nothing on standard output, and the raw value echoed in the message.
  for (const char* value : {"", "yes", "on", " true", "TRUE ", "2"}) {
    auto env = Env();
    env["insecure"] = value;
    auto r = RunProgram(Command(), {}, env);
    EXPECT_EQ(r.status, 1) << value;
    EXPECT_EQ(r.out, "") << value;
    EXPECT_TRUE(EndsWith(r.err, "could not convert the insecure: " + std::string(value) + " to bool\n")) << r.err;
  }
  auto env = Env();
  env.erase("insecure");  // unset reads as empty: two blanks around nothing
  auto r = RunProgram(Command(), {}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(EndsWith(r.err, "could not convert the insecure:  to bool\n")) << r.err;
  // The bad value is rejected before any connection, so the simulator sees no request.
  EXPECT_EQ(sim_->Stats()["requests"], 0);
}

TEST_F(UploadCommand, BlankCredentialsFailBeforeConnecting) {
  for (const char* var : {"hostname", "username", "password"}) {
    // A value of only blanks and a tab counts as missing, the same as an empty one.
    for (const char* value : {"", " \t "}) {
      auto env = Env();
      env[var] = value;
      auto r = RunProgram(Command(), {}, env);
      EXPECT_EQ(r.status, 1) << var;
      EXPECT_EQ(r.out, "connection creation failed: expected " + std::string(var) + " as a non-nil string\n");
      EXPECT_TRUE(EndsWith(r.err, Closing(false, env))) << r.err;
    }
  }
  // Every blank setting is rejected before anything is sent to the manager.
  EXPECT_EQ(sim_->Stats()["requests"], 0);
}

TEST_F(UploadCommand, WrongPasswordIsASoapFaultWithoutRestLogin) {
  auto env = Env();
  env["password"] = "not-the-password";
  auto r = RunProgram(Command(), {}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "connection creation failed: ServerFaultCode: Cannot complete login due to an incorrect user name or "
            "password.\n");
  // A failed SOAP login must stop the run before the REST session login path is ever requested.
  EXPECT_EQ(SimLog().find("cis/session"), std::string::npos) << SimLog();
  // The rejected password must not be echoed on either stream.
  EXPECT_EQ(r.err.find("not-the-password"), std::string::npos);
  EXPECT_EQ(r.out.find("not-the-password"), std::string::npos);
}

TEST_F(UploadCommand, ExistingItemIsRefusedAfterLoggingOut) {
  auto env = Env();
  // The first run creates f.bin, so the second run finds it already present.
  ASSERT_EQ(RunProgram(Command(), {}, env).status, 0);
  auto before = sim_->State();
  auto r = RunProgram(Command(), {}, env);
  EXPECT_EQ(r.status, 1);
  // The message prints the item's fields in order; the test pins the library ID at the start and
  // the size, item ID and name at the end, skipping the fields in between.
  const std::string prefix = "item exists: &{LibraryID:" + before["libraries"][0]["id"].get<std::string>() +
                             " Description: MetadataVersion:";
  EXPECT_NE(r.out.find("\n" + prefix), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" Size:22 ID:" + before["libraries"][0]["items"][0]["id"].get<std::string>() + " Name:f.bin}\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(EndsWith(r.err, Closing(false, env))) << r.err;
  auto after = sim_->State();
  EXPECT_EQ(after["rest_sessions"], 0);
  // No update session is opened for the refused upload, and the library still holds one item.
  EXPECT_EQ(after["update_sessions"].size(), before["update_sessions"].size());
  EXPECT_EQ(after["libraries"][0]["items"].size(), 1u);
}

TEST_F(UploadCommand, NamesMatchOnlyByteForByte) {
  auto env = Env();
  // Library lookup compares names exactly, so LIB does not find the library lib.
  env["contentLibraryName"] = "LIB";
  auto r = RunProgram(Command(), {}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(EndsWith(r.out, "content library LIB not found\n")) << r.out;
  EXPECT_EQ(sim_->State()["rest_sessions"], 0);

  // An item whose name differs in case is another item.
  ASSERT_EQ(RunProgram(Command(), {}, Env()).status, 0);
  WriteFile(dir_ + "/F.BIN", "other");
  // Once f.bin exists, F.BIN is still uploaded as a separate second item.
  r = RunProgram(Command(), {}, Env("F.BIN"));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Items(*sim_).size(), 2u);
}

TEST_F(UploadCommand, MissingFileLeavesItemAndSessionBehind) {
  // The file is never written, so the run gets as far as creating the item and an update session,
  // then fails opening the file: the item stays, the update session stays ACTIVE, and the REST
  // session is still logged out.
  auto env = Env("missing.bin");
  auto r = RunProgram(Command(), {}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(EndsWith(r.out, "open " + dir_ + "/missing.bin: no such file or directory\n")) << r.out;
  EXPECT_TRUE(EndsWith(r.err, Closing(false, env))) << r.err;
  auto items = Items(*sim_);
  ASSERT_EQ(items.count("missing.bin"), 1u);
  auto state = sim_->State();
  ASSERT_EQ(state["update_sessions"].size(), 1u);
  EXPECT_EQ(state["update_sessions"][0]["state"], "ACTIVE");
  EXPECT_EQ(state["rest_sessions"], 0);
}

TEST_F(UploadCommand, BadOptionExitsBeforeReadingTheEnvironment) {
  auto env = Env();
  env["insecure"] = "not-a-bool";  // would fail with status 1 if it were read
  // -h and --help are treated like an unknown option: all three exit with status 2, print nothing
  // on standard output, and write the usage text to standard error.
  for (const char* arg : {"-bogus", "-h", "--help"}) {
    auto r = RunProgram(Command(), {arg}, env);
    EXPECT_EQ(r.status, 2) << arg;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("-kubeconfig string"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("insecure"), std::string::npos) << r.err;
  }
  // For an unknown option the error line comes first, before the usage text.
  EXPECT_EQ(RunProgram(Command(), {"-bogus"}, env).err.rfind("flag provided but not defined: -bogus\n", 0), 0u);
  // The known options are accepted.
  env["insecure"] = "false";
  // A kubeconfig path that does not exist does not fail the run.
  auto r = RunProgram(Command(), {"-kubeconfig", "/nonexistent", "-v=2", "-logtostderr"}, env);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST_F(UploadCommand, PercentSignInTheNameIsWrittenAsItIs) {
  // The name holds printf-style directives, which must reach the output and the manager unchanged.
  WriteFile(dir_ + "/100%d %s.bin", "x");
  auto env = Env("100%d %s.bin");
  auto r = RunProgram(Command(), {}, env);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(EndsWith(r.out, Closing(true, env))) << r.out;
  EXPECT_EQ(Items(*sim_).count("100%d %s.bin"), 1u);
}

TEST_F(UploadCommand, RefusedCompletionIsAFailure) {
  // The manager drops the transferred bytes, so the completion finds the file
  // missing and answers 400.
  ASSERT_TRUE(sim_->SetFault({{"method", "POST"}, {"path_regex", "^/cls/data/"}, {"status", 200}}));
  auto env = Env();
  auto r = RunProgram(Command(), {}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\n400 Bad Request: {"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("successfully"), std::string::npos);
  EXPECT_TRUE(EndsWith(r.err, Closing(false, env))) << r.err;
  // The refused completion leaves the update session in ERROR.
  EXPECT_EQ(sim_->State()["update_sessions"][0]["state"], "ERROR");

  // The first fault is cleared so that, in the second run, only the completion call fails.
  ASSERT_TRUE(sim_->ClearFaults());
  ASSERT_TRUE(sim_->SetFault({{"path_regex", "action=complete"}, {"status", 500}}));
  env = Env();
  // The second run uploads under a new name, g.bin, not f.bin.
  WriteFile(dir_ + "/g.bin", "g");
  env["filename"] = "g.bin";
  r = RunProgram(Command(), {}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("?~action=complete: 500 Internal Server Error\n"), std::string::npos) << r.out;
  EXPECT_EQ(sim_->State()["rest_sessions"], 0);
}

TEST_F(UploadCommand, FailedLogoutIsOnlyLogged) {
  // Only the DELETE of the REST session fails; the run must still exit 0 and report the failure as
  // an error-level log line on standard error.
  ASSERT_TRUE(sim_->SetFault({{"method", "DELETE"}, {"path_regex", "cis/session"}, {"status", 500}}));
  auto env = Env();
  auto r = RunProgram(Command(), {}, env);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("level=error msg=\"logout failed: DELETE https://"), std::string::npos) << r.err;
  EXPECT_TRUE(EndsWith(r.out, Closing(true, env)));
}

}  // namespace
}  // namespace e2e
