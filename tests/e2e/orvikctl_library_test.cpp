// orvikctl library: content libraries from the command line against the manager
// simulator, checked by what the simulator ends up holding.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <regex>

#include <nlohmann/json.hpp>

#include "orvikctl.h"
#include "pty.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

class Library : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = FreshDir();
    // Items as a manager may hold them: several files, and names that would leave
    // the target directory.
    WriteFile(dir_ + "/items.yaml", R"(items:
  - {library: lib, name: multi, files: [{name: a.txt, content: "alpha\n"}, {name: b.bin, size: 70000}]}
  - {library: lib, name: up, files: [{name: ../escape, content: "x"}]}
  - {library: lib, name: rooted, files: [{name: ok, content: "x"}, {name: /tmp/orvikctl-rooted, content: "x"}]}
  - {library: lib, name: nul, files: [{name: "a\0b", content: "x"}]}
  - {library: lib, name: dots, files: [{name: "..", content: "x"}]}
)");
    sim_ = std::make_unique<testsupport::ManagerSim>(testsupport::ManagerSimOptions{
        .users = {{kUser, kPassword}}, .libraries = {"lib", "empty"}, .extra_args = {"--config", dir_ + "/items.yaml"}});
    ASSERT_TRUE(sim_->ok()) << sim_->error();
    out_ = dir_ + "/out";
    fs::create_directories(out_);
  }
  std::map<std::string, std::string> Env() const {
    return {{"PATH", "/usr/bin:/bin"},       {"HOME", dir_},           {"SSL_CERT_FILE", sim_->ca_file()},
            {"hostname", sim_->host_port()}, {"username", kUser},     {"password", kPassword}};
  }
  Outcome Ctl(std::vector<std::string> args) const {
    args.insert(args.begin(), "library");
    return RunProgram(e2e::Ctl(), args, Env());
  }
  // Every download session deleted and every REST session logged out.
  void ExpectNoSessions() const {
    auto state = sim_->State();
    EXPECT_EQ(state["download_sessions"].size(), 0u) << state["download_sessions"].dump();
    EXPECT_EQ(state["rest_sessions"], 0);
  }
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string dir_, out_;
  std::unique_ptr<testsupport::ManagerSim> sim_;
};

TEST_F(Library, ListsLibrariesAndItems) {
  auto ls = Ctl({"ls"});
  ASSERT_EQ(ls.status, 0) << ls.err;
  EXPECT_EQ(ls.err, "");
  EXPECT_THAT(ls.out, testing::MatchesRegex("NAME +ID +TYPE +ITEMS\nlib +[^ ]+ +LOCAL +5\nempty +[^ ]+ +LOCAL +0\n"));
  auto js = Ctl({"ls", "-o", "json"});
  ASSERT_EQ(js.status, 0) << js.err;
  auto libs = nlohmann::json::parse(js.out);
  ASSERT_EQ(libs.size(), 2u);
  EXPECT_EQ(libs[0]["name"], "lib");
  EXPECT_EQ(libs[0]["items"], 5);

  auto items = Ctl({"items", "lib"});
  ASSERT_EQ(items.status, 0) << items.err;
  EXPECT_THAT(items.out, testing::StartsWith("NAME "));
  EXPECT_THAT(items.out, testing::ContainsRegex("\nmulti +[^ ]+ +file +70006 +a.txt,b.bin\n"));
  auto yaml = Ctl({"items", libs[0]["id"].get<std::string>(), "-o", "yaml"});  // a library by id
  ASSERT_EQ(yaml.status, 0) << yaml.err;
  EXPECT_THAT(yaml.out, testing::HasSubstr("name: multi"));
  EXPECT_THAT(yaml.out, testing::HasSubstr("size: 70000"));
  auto none = Ctl({"items", "empty", "--json"});
  EXPECT_EQ(none.out, "[]\n");
  ExpectNoSessions();
}

TEST_F(Library, DownloadsEveryFileOfAnItem) {
  auto r = Ctl({"download", "lib", "multi", out_});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, out_ + "/a.txt\n" + out_ + "/b.bin\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFile(out_ + "/a.txt"), "alpha\n");
  EXPECT_EQ(ReadFile(out_ + "/b.bin"), std::string(70000, 'x'));
  ExpectNoSessions();

  // An existing file stays unless --force says otherwise; nothing is fetched first.
  WriteFile(out_ + "/b.bin", "mine");
  auto kept = Ctl({"download", "lib", "multi", out_});
  EXPECT_EQ(kept.status, 1);
  EXPECT_EQ(kept.err, "error: " + out_ + "/a.txt exists; use --force to overwrite it\n");
  EXPECT_EQ(ReadFile(out_ + "/b.bin"), "mine");
  auto forced = Ctl({"download", "lib", "multi", out_, "--force"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(ReadFile(out_ + "/b.bin"), std::string(70000, 'x'));
  EXPECT_THAT(Listing(), testing::ElementsAre("a.txt", "b.bin"));
  ExpectNoSessions();
}

TEST_F(Library, MissingLibraryOrItem) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"items", "nope"}, "error: content library \"nope\" not found\n"},
      {{"download", "nope", "multi", "OUT"}, "error: content library \"nope\" not found\n"},
      {{"download", "lib", "nope", "OUT"}, "error: item \"nope\" not found in content library \"lib\"\n"},
      {{"download", "lib", "multi", "OUT/missing"}, "error: \"OUT/missing\" is not a directory\n"},
      {{"upload", "nope", "OUT/../items.yaml"},
       "error: failed to upload file items.yaml from directory OUT/.. to content library nope: content library nope "
       "not found\n"},
  };
  for (auto& c : cases) {
    for (auto& a : c.args) a = std::regex_replace(a, std::regex("OUT"), out_);
    auto r = Ctl(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.err, std::regex_replace(c.err, std::regex("OUT"), out_));
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(Listing().empty());
  ExpectNoSessions();
}

TEST_F(Library, RefusesNamesThatLeaveTheDirectory) {
  for (const char* item : {"up", "rooted", "nul", "dots"}) {
    auto r = Ctl({"download", "lib", item, out_});
    EXPECT_EQ(r.status, 1) << item;
    EXPECT_THAT(r.err, testing::StartsWith("error: refusing the file name ")) << item;
    EXPECT_THAT(r.err, testing::EndsWith(" from the manager: it does not name a file in " + out_ + "\n"));
  }
  EXPECT_TRUE(Listing().empty());  // not even the harmless "ok" of "rooted"
  EXPECT_FALSE(fs::exists(dir_ + "/escape"));
  EXPECT_FALSE(fs::exists("/tmp/orvikctl-rooted"));
  ExpectNoSessions();
}

TEST_F(Library, SessionFailingHalfWay) {
  // The second file's transfer fails: the first stays, the second is not left
  // half written, and the session goes all the same.
  ASSERT_TRUE(sim_->SetFault({{"method", "GET"}, {"path_regex", "^/cls/download/.*/b\\.bin$"}, {"status", 500}}));
  auto r = Ctl({"download", "lib", "multi", out_});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: cannot download \"b.bin\": 500 Internal Server Error\n");
  EXPECT_THAT(Listing(), testing::ElementsAre("a.txt"));
  ExpectNoSessions();
  ASSERT_TRUE(sim_->ClearFaults());
  // The preparation refused half way, and a manager that drops the listing.
  ASSERT_TRUE(sim_->SetFault({{"method", "POST"}, {"path_regex", "~action=prepare"}, {"status", 404}, {"times", 2}}));
  auto prepare = Ctl({"download", "lib", "multi", out_, "--force"});
  EXPECT_EQ(prepare.status, 1);
  EXPECT_THAT(prepare.err, testing::StartsWith("error: the manager could not prepare \"a.txt\" for download"));
  ASSERT_TRUE(sim_->ClearFaults());
  ASSERT_TRUE(sim_->SetFault({{"method", "GET"}, {"path_regex", "downloadsession/file\\?"}, {"close_after_bytes", 0}}));
  auto listing = Ctl({"download", "lib", "multi", out_, "--force"});
  EXPECT_EQ(listing.status, 1);
  EXPECT_THAT(listing.err, testing::StartsWith("error: cannot list the files of item \"multi\": "));
  ExpectNoSessions();
}

// On a terminal a download draws its progress line (and clears it at the end);
// in a pipe there is none (see DownloadsEveryFileOfAnItem).
TEST_F(Library, ProgressLineOnATerminal) {
  // The manager takes its time before it sends: the first bytes come late enough
  // for a line to be drawn.
  ASSERT_TRUE(sim_->SetFault({{"method", "GET"}, {"path_regex", "^/cls/download/.*/b\\.bin$"}, {"delay_ms", 400}}));
  auto r = RunInPty(e2e::Ctl(), {"library", "download", "lib", "multi", out_}, Env());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_THAT(r.out, testing::ContainsRegex("\r\x1b\\[Kdownload [0-9.]+ KiB / 68.4 KiB [0-9]+% "));
  EXPECT_THAT(r.out, testing::HasSubstr("\r\x1b[K" + out_ + "/b.bin\r\n"));
  EXPECT_EQ(ReadFile(out_ + "/b.bin"), std::string(70000, 'x'));
}

// Ctrl-C while a file is on its way: the partial file goes, and so do the
// session and the REST login.
TEST_F(Library, InterruptedDownloadCleansUp) {
  ASSERT_TRUE(sim_->SetFault({{"method", "GET"}, {"path_regex", "^/cls/download/"}, {"delay_ms", 5000}}));
  std::vector<std::string> argv = {e2e::Ctl(), "library", "download", "lib", "multi", out_};
  auto child = testsupport::Child::Spawn({.argv = argv, .env = Env()});
  ASSERT_TRUE(child.has_value()) << child.error().message();
  // Wait until the transfer has been asked for, then interrupt it.
  for (int i = 0; i < 100 && sim_->State()["download_sessions"].empty(); ++i) usleep(50'000);
  usleep(500'000);
  kill((*child)->pid(), SIGINT);
  auto r = (*child)->Wait();
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, testing::HasSubstr("context canceled"));
  EXPECT_TRUE(Listing().empty());
  ExpectNoSessions();
}

// Writes n pseudo-random bytes to path, 1 MiB at a time.
void WriteRandom(const std::string& path, std::size_t n) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 rng(42);
  std::vector<std::uint64_t> block(1 << 17);
  for (std::size_t done = 0; done < n; done += block.size() * 8) {
    for (auto& w : block) w = rng();
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(std::min(n - done, block.size() * 8)));
  }
}

std::string Md5(const std::string& path) {
  auto r = RunProgram("/usr/bin/md5sum", {path}, {{"PATH", "/usr/bin:/bin"}});
  return r.out.substr(0, 32);
}

// Runs orvikctl with its output dropped; its exit status and peak resident memory (KiB).
std::pair<int, long> RunMeasured(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  std::vector<std::string> argv = {Ctl()};
  argv.insert(argv.end(), args.begin(), args.end());
  testsupport::ExecVectors exec(std::move(argv), env);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0), dup2(null, 1), dup2(null, 2);
    execve(exec.argv()[0], exec.argv(), exec.envp());
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ru.ru_maxrss};
}

TEST_F(Library, RoundTripKeepsTheBytesWithFlatMemory) {
  struct Case {
    std::string name;
    std::size_t size;
  } cases[] = {{"small.bin", 64 << 10}, {"big.bin", 256u << 20}};
  std::map<std::string, long> peak;
  for (const auto& c : cases) {
    const std::string src = dir_ + "/" + c.name;
    WriteRandom(src, c.size);
    auto [up, up_kib] = RunMeasured({"library", "upload", "lib", src}, Env());
    ASSERT_EQ(up, 0) << c.name;
    auto [down, down_kib] = RunMeasured({"library", "download", "lib", c.name, out_}, Env());
    ASSERT_EQ(down, 0) << c.name;
    EXPECT_EQ(Md5(out_ + "/" + c.name), Md5(src)) << c.name;
    EXPECT_EQ(Items(*sim_)[c.name]["files"][0]["md5"], Md5(src));
    peak[c.name + " upload"] = up_kib;
    peak[c.name + " download"] = down_kib;
    fs::remove(src);
    fs::remove(out_ + "/" + c.name);
  }
  for (const auto& [what, kib] : peak) std::printf("peak resident memory, %s: %.1f MiB\n", what.c_str(), kib / 1024.0);
  // The file is streamed both ways: 256 MiB take no more memory than 64 KiB do.
  EXPECT_LT(peak["big.bin upload"], peak["small.bin upload"] + 8 * 1024);
  EXPECT_LT(peak["big.bin download"], peak["small.bin download"] + 8 * 1024);
  ExpectNoSessions();

  // The same file again is refused with the upload command's message.
  WriteFile(dir_ + "/small.bin", "again");
  auto again = Ctl({"upload", "lib", dir_ + "/small.bin"});
  EXPECT_EQ(again.status, 1);
  EXPECT_THAT(again.err, testing::HasSubstr(": item exists: &{"));
  auto ok = Ctl({"upload", "lib", dir_ + "/items.yaml"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "successfully uploaded file items.yaml from directory " + dir_ + " to content library lib\n");
}

}  // namespace
}  // namespace e2e
