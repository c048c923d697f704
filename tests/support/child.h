// Child processes for tests: run a program to its end and collect what it wrote,
// or start a server program, wait for its ready line and stop it again.
//
//   auto out = testsupport::Run(bin, {"--help"}, {{"PATH", "/usr/bin:/bin"}});
//   EXPECT_EQ(out.status, 0);
//
//   auto sim = testsupport::Child::Spawn({.argv = {bin, "--listen", "127.0.0.1:0"}});
//   auto line = (*sim)->WaitForLine("manager-sim listening on ", std::chrono::seconds(30));
//
// A child reads /dev/null as standard input and is killed when the test process
// dies, so no server outlives a crashed test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"

namespace testsupport {

struct Outcome {
  int status = -1;  // exit status; -1 when the process did not exit normally
  int signal = 0;   // the signal that ended it, if one did
  std::string out, err;
};

class Child {
 public:
  enum class Stream { kCapture, kInherit, kNull };
  struct Options {
    std::vector<std::string> argv;  // argv[0] is the program's path
    // Exactly this environment; nullopt passes the test's own.
    std::optional<std::map<std::string, std::string>> env;
    Stream out = Stream::kCapture, err = Stream::kCapture;
  };

  // Starts the program; fails when it cannot be started (exec failing shows as
  // exit status 127 instead).
  static base::Result<std::unique_ptr<Child>> Spawn(Options options);
  // Runs `fn` in a forked copy of the test process; the child exits with status 0
  // when fn returns.
  static base::Result<std::unique_ptr<Child>> Fork(const std::function<void()>& fn,
                                                   Stream out = Stream::kCapture, Stream err = Stream::kCapture);
  // Stops the child if it still runs (see Stop).
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // Waits for a line of standard output that starts with `prefix` and returns it
  // without its line feed; fails when the output ends or `timeout` passes first.
  base::Result<std::string> WaitForLine(const std::string& prefix, std::chrono::milliseconds timeout);
  // Standard output and error captured so far.
  std::string out() const;
  std::string err() const;
  // Waits for the child to end and returns its status and all it wrote.
  Outcome Wait();
  // SIGTERM, then SIGKILL when it has not ended after `grace`; returns as Wait.
  Outcome Stop(std::chrono::milliseconds grace = std::chrono::seconds(10));

 private:
  Child() = default;
  static base::Result<std::unique_ptr<Child>> Start(const std::function<void()>& in_child, Stream out, Stream err);
  void Drain(int fd, std::string* sink, bool* open);
  Outcome Reap(int wait_status);

  pid_t pid_ = -1;
  std::optional<Outcome> outcome_;
  mutable std::mutex mu_;
  std::condition_variable grew_;
  std::string out_, err_;
  bool out_open_ = false, err_open_ = false;  // a reader still drains that stream
  std::vector<std::thread> readers_;
};

// The argv and envp arrays of an execve, over strings this object keeps alive:
// the program, then args; each variable as NAME=VALUE.
class ExecVectors {
 public:
  ExecVectors(std::vector<std::string> argv, const std::map<std::string, std::string>& env);
  ExecVectors(const ExecVectors&) = delete;
  ExecVectors& operator=(const ExecVectors&) = delete;
  char* const* argv() { return argv_.data(); }
  char* const* envp() { return envp_.data(); }

 private:
  std::vector<std::string> strings_, env_strings_;
  std::vector<char*> argv_, envp_;
};

// Runs `program` with `args` and exactly the environment `env` to its end.
Outcome Run(const std::string& program, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env);

}  // namespace testsupport
