// The simulators' shared kit: the --listen parser, private files, fault rules, the
// worker pool and stopping on a signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "simkit/faults.h"
#include "simkit/listen.h"
#include "simkit/text.h"
#include "simkit/private_file.h"
#include "simkit/stop_signals.h"
#include "simkit/task_pool.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ParseListen, AcceptsLoopbackOnly) {
  struct Case {
    const char* text;
    const char* address;  // null: refused
    int port;
  } cases[] = {
      {"auto", "", 443},
      {"127.0.0.1:0", "127.0.0.1", 0},
      {"127.200.3.4:8443", "127.200.3.4", 8443},
      {"localhost:99", "127.0.0.1", 99},
      {"[::1]:443", "::1", 443},
      {"::1:443", nullptr, 0},          // an IPv6 address needs brackets
      {"10.0.0.1:443", nullptr, 0},     // not loopback
      {"0.0.0.0:443", nullptr, 0},      // every address
      {"[::]:443", nullptr, 0},
      {"example.test:443", nullptr, 0}, // names are not resolved
      {"127.0.0.1", nullptr, 0},
      {"127.0.0.1:65536", nullptr, 0},
      {"127.0.0.1:-1", nullptr, 0},
      {"127.0.0.1:44x", nullptr, 0},
      {"127.0.0.1:", nullptr, 0},
  };
  for (const auto& c : cases) {
    auto got = tools::ParseListen(c.text, 443);
    if (c.address == nullptr) {
      EXPECT_FALSE(got) << c.text;
      continue;
    }
    ASSERT_TRUE(got) << c.text << ": " << got.error().message();
    EXPECT_EQ(got->address, c.address) << c.text;
    EXPECT_EQ(got->port, c.port) << c.text;
  }
  for (int i = 0; i < 100; ++i) {
    auto a = tools::RandomLoopbackAddress();
    auto parsed = tools::ParseListen(a + ":1");
    ASSERT_TRUE(parsed) << a;
    EXPECT_FALSE(a.ends_with(".0") || a.ends_with(".255")) << a;
  }
}

class PrivateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "private-file-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static unsigned Mode(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 0777;
  }
  std::string dir_;
};

TEST_F(PrivateFile, ReplacesWhatWasThereWithAFileOnlyTheOwnerReads) {
  const std::string path = dir_ + "/token";
  {
    std::ofstream(path) << "old and readable by all";
  }
  fs::permissions(path, fs::perms(0644));
  ASSERT_FALSE(tools::WritePrivateFile(path, "secret"));
  EXPECT_EQ(Read(path), "secret");
  EXPECT_EQ(Mode(path), 0600u);

  // A link planted at the path is replaced, not followed.
  const std::string victim = dir_ + "/victim";
  std::ofstream(victim) << "untouched";
  const std::string linked = dir_ + "/linked";
  fs::create_symlink(victim, linked);
  ASSERT_FALSE(tools::WritePrivateFile(linked, "secret"));
  EXPECT_FALSE(fs::is_symlink(linked));
  EXPECT_EQ(Read(victim), "untouched");
  EXPECT_EQ(Read(linked), "secret");

  // Nothing is left behind beside the files.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3);
  auto err = tools::WritePrivateFile(dir_ + "/missing/dir/token", "x");
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find(dir_ + "/missing/dir/token"), std::string::npos) << err.message();
}

TEST(FaultRules, RefusesBadRulesAndAppliesTheFirstMatchUntilUsedUp) {
  const char* bad[] = {R"(7)", R"("x")", R"({"status": 42})", R"({"status": "500"})", R"({"delay_ms": -1})",
                       R"({"times": -2})", R"({"path_regex": "("})", R"({"close_after_bytes": -5})"};
  for (const char* text : bad) {
    EXPECT_FALSE(tools::sim::ParseFaultRule(nlohmann::json::parse(text))) << text;
  }
  tools::sim::FaultRules rules;
  // One bad rule in an array adds none of them.
  EXPECT_TRUE(rules.Add(nlohmann::json::parse(R"([{"status": 500}, {"status": 1000}])")));
  EXPECT_EQ(rules.size(), 0u);
  ASSERT_FALSE(rules.Add(nlohmann::json::parse(
      R"([{"method": "POST", "path_regex": "^/a", "status": 500, "times": 2}, {"path_regex": "/a", "status": 503}])")));
  EXPECT_EQ(rules.Take("POST", "/a?x")->status, 500);
  EXPECT_EQ(rules.Take("GET", "/a")->status, 503);
  EXPECT_EQ(rules.Take("POST", "/a")->status, 500);
  EXPECT_EQ(rules.Take("POST", "/a")->status, 503);  // the first one is used up
  EXPECT_FALSE(rules.Take("POST", "/b"));
  EXPECT_EQ(rules.Describe(),
            nlohmann::json::parse(R"([{"method": "", "path_regex": "/a", "nth": 1, "seen": 4, "used": 2}])"));
  rules.Clear();
  EXPECT_FALSE(rules.Take("GET", "/a"));
}

// A rule with nth lets the first nth-1 matching requests through, then applies
// `times` times; requests it does not match do not count.
TEST(FaultRules, NthSkipsTheFirstMatches) {
  EXPECT_FALSE(tools::sim::ParseFaultRule(nlohmann::json::parse(R"({"nth": 0})")));
  tools::sim::FaultRules rules;
  ASSERT_FALSE(rules.Add(nlohmann::json::parse(R"({"method": "POST", "path_regex": "^/p", "nth": 3, "times": 2, "status": 500})")));
  std::vector<bool> applied;
  for (const char* path : {"/p", "/q", "/p", "/p", "/p", "/p"}) applied.push_back(rules.Take("POST", path).has_value());
  EXPECT_EQ(applied, (std::vector<bool>{false, false, false, true, true, false}));
  EXPECT_EQ(rules.size(), 0u);
}

TEST(LogSafe, EscapesControlCharactersAndBackslashes) {
  EXPECT_EQ(tools::LogSafe("/a b/%C3%A9"), "/a b/%C3%A9");
  EXPECT_EQ(tools::LogSafe("/x\n200 GET /forged\x1b[2J\x7f\\"), "/x\\x0a200 GET /forged\\x1b[2J\\x7f\\\\");
  EXPECT_EQ(tools::LogSafe(std::string("/x\n\r\t\0\x1b\x7f\xc3\xa9", 10)), "/x\\x0a\\x0d\\x09\\x00\\x1b\\x7f\xc3\xa9");
}

TEST(ElasticPool, RunsTasksAtOnceUpToItsCeiling) {
  tools::sim::ElasticPool pool(3, 50ms);
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> started{0}, finished{0};
  auto blocker = [&] {
    started++;
    gate.wait();
    finished++;
  };
  for (int i = 0; i < 4; ++i) pool.enqueue(blocker);
  // Three run although none returns; the fourth waits for a free thread.
  for (int i = 0; i < 500 && started < 3; ++i) std::this_thread::sleep_for(2ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(started, 3);
  EXPECT_EQ(pool.busy(), 3u);
  release.set_value();
  for (int i = 0; i < 500 && finished < 4; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(finished, 4);
  // Idle threads end after a while.
  for (int i = 0; i < 500 && pool.threads() > 0; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(pool.threads(), 0u);
  EXPECT_EQ(pool.busy(), 0u);
  // Work still queued when it shuts down is run first.
  for (int i = 0; i < 10; ++i) pool.enqueue([&] { finished++; });
  pool.shutdown();
  EXPECT_EQ(finished, 14);
}

}  // namespace

namespace {

sigset_t Usr2() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGUSR2);
  return set;
}

// A server that ended on its own: the waiting thread is woken and ended without
// calling stop, and nothing is left running past the stopper.
TEST(StopOnSignals, EndsQuietlyWithoutASignal) {
  const sigset_t set = Usr2();
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &set, &old);
  std::atomic<int> stops{0};
  const auto start = std::chrono::steady_clock::now();
  { tools::StopOnSignals stopper(set, [&] { ++stops; }); }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(stops.load(), 0);
  // The wake-up signal was taken by the stopper's thread, not left pending here.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGUSR2), 0);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// A signal stops the server once, and the stopper's end waits for that stop to be
// over. Run in a child of its own, so that no other thread of the test program can
// take the signal.
TEST(StopOnSignals, ASignalStopsOnceAndIsWaitedFor) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const sigset_t set = Usr2();
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        std::atomic<int> stops{0};
        std::atomic<bool> stop_over{false};
        {
          tools::StopOnSignals stopper(set, [&] {
            ++stops;
            std::this_thread::sleep_for(200ms);  // a stop that takes a while
            stop_over = true;
          });
          kill(getpid(), SIGUSR2);
          for (int i = 0; i < 500 && stops.load() == 0; ++i) std::this_thread::sleep_for(10ms);
        }
        std::_Exit(stops.load() == 1 && stop_over.load() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
