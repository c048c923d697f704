// Environment values of any content end in one of the command's errors with
// status 1 -- never a crash, never a success, never a request off the loopback.
#include <gtest/gtest.h>

#include "e2e.h"

namespace e2e {
namespace {

// One hostile value: var names the environment variable that is overwritten with value, in an
// otherwise good environment.
struct BadInput {
  const char* name;
  const char* var;
  std::string value;
  std::string want_out;  // a line standard output must hold ("" for any error)
};

// The simulator knows the user and the library "lib", and f.bin exists. Because of that, only the
// replaced value can make a run fail.
TEST(UploadCommandBadInput, EndsInAnErrorNeverACrash) {
  testsupport::ManagerSimOptions opt;
  opt.users = {{kUser, kPassword}};
  opt.libraries = {"lib"};
  testsupport::ManagerSim sim(opt);
  ASSERT_TRUE(sim.ok()) << sim.error();
  const std::string dir = FreshDir();
  WriteFile(dir + "/f.bin", "data");
  // 70000 bytes, used for the long user, password, file name prefix and library cases.
  const std::string long_text(70000, 'a');

  // Host texts are limited to those that fail before any name lookup.
  const BadInput cases[] = {
      {"host blanks", "hostname", "\t \n", "connection creation failed: expected hostname as a non-nil string"},
      {"host percent", "hostname", "%", "connection creation failed: parse \"%\": invalid URL escape \"%\""},
      {"host with port", "hostname", "127.0.0.1:443",
       "connection creation failed: parse \"127.0.0.1:443\": first path segment in URL cannot contain colon"},
      {"host quote colon", "hostname", "\"a\":b", ""},
      {"host control", "hostname", "127.0.0.1/\x01", "connection creation failed: parse \"127.0.0.1/\\x01\": net/url: invalid control character in URL"},
      {"host scheme only", "hostname", "https://", ""},
      {"host read as scheme", "hostname", "mgr:443", ""},
      {"user long", "username", long_text, ""},
      {"user invalid utf8", "username", "\xff\xfe", ""},
      {"user quotes", "username", "\"'<&>%s", ""},
      {"password percent", "password", "%d%%\"", ""},
      {"password long", "password", long_text, ""},
      {"password invalid utf8", "password", "p\xc3", ""},
      {"library slash", "contentLibraryName", "lib/..", "content library lib/.. not found"},
      {"library dots", "contentLibraryName", "..", "content library .. not found"},
      {"library percent quote", "contentLibraryName", "%v\"", "content library %v\" not found"},
      {"library invalid utf8", "contentLibraryName", "lib\xff", "content library lib\xff not found"},
      {"library long", "contentLibraryName", long_text, "content library " + long_text + " not found"},
      {"library blank", "contentLibraryName", "", "content library  not found"},
      {"file up", "filename", "../f.bin", ""},
      {"file slash", "filename", "sub/f.bin", ""},
      {"file empty", "filename", "", ""},
      {"file long", "filename", std::string(300, 'f'), ""},
      {"file invalid utf8", "filename", "f\xff.bin", ""},
      {"directory missing", "sourceDirectory", dir + "/../no-such-dir", ""},
      {"directory dots", "sourceDirectory", "..", ""},
  };
  // Each case starts from a fresh GoodEnv with insecure set to true, so the certificate is never
  // the reason a run fails.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = GoodEnv(sim, dir, "f.bin");
    env["insecure"] = "true";
    env[c.var] = c.value;
    auto r = RunProgram(Command(), {}, env);
    // A signal of 0 means the process exited on its own rather than crashing.
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1) << r.out;
    // The closing line is built from the same env, so it must echo the bad filename, directory or
    // library exactly as given.
    EXPECT_TRUE(EndsWith(r.err, Closing(false, env))) << r.err.substr(0, 300);
    EXPECT_EQ(r.out.find("successfully"), std::string::npos);
    // The wanted text must appear as a whole line, which is why the trailing newline is appended
    // before searching.
    if (!c.want_out.empty()) EXPECT_NE(r.out.find(c.want_out + "\n"), std::string::npos) << r.out.substr(0, 400);
  }
  // Every run that reached the REST login logged out again.
  EXPECT_EQ(sim.State()["rest_sessions"], 0);
}

}  // namespace
}  // namespace e2e
