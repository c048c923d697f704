/*
 * Forks child processes for tests. Each child reads standard input from /dev/null and is asked to
 * receive SIGKILL when its parent dies; its standard output and error are each captured through a
 * pipe, inherited, or sent to /dev/null. Start does the fork that both Spawn (exec a program) and
 * Fork (run a callable) rely on. For each captured stream a reader thread runs Drain, which
 * appends to out_ or err_ under mu_ and signals grew_, the condition WaitForLine sleeps on. Wait
 * and Stop end in Reap, which joins the readers before copying the final output into a cached
 * Outcome; the destructor calls Stop only while no Outcome is cached.
 */
#include "support/child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/format.h"

namespace testsupport {

base::Result<std::unique_ptr<Child>> Child::Start(const std::function<void()>& in_child, Stream out, Stream err) {
  // Everything the child needs is opened before fork: after it, only plain system calls.
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return base::Errorf("cannot open /dev/null: %s", std::string(std::strerror(errno)));
  int pipes[2][2] = {{-1, -1}, {-1, -1}};
  const Stream modes[2] = {out, err};
  for (int i = 0; i < 2; ++i) {
    // A pipe is made only for a captured stream; for kInherit and kNull its slot stays at -1 and
    // is never used.
    if (modes[i] == Stream::kCapture && ::pipe2(pipes[i], O_CLOEXEC) != 0) {
      ::close(null_fd);
      return base::Errorf("cannot make a pipe: %s", std::string(std::strerror(errno)));
    }
  }
  std::unique_ptr<Child> c(new Child());
  // The parent's pid is read before fork so the child can tell whether it was orphaned before
  // PR_SET_PDEATHSIG took effect.
  const pid_t parent = ::getpid();
  c->pid_ = ::fork();
  if (c->pid_ < 0) return base::Errorf("cannot fork: %s", std::string(std::strerror(errno)));
  if (c->pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died between fork and prctl, the death signal was never armed, so the child
    // leaves at once with 127 instead of outliving the test.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(null_fd, STDIN_FILENO);
    for (int i = 0; i < 2; ++i) {
      const int target = i == 0 ? STDOUT_FILENO : STDERR_FILENO;
      // kInherit matches neither branch and leaves the inherited descriptor as it is.
      if (modes[i] == Stream::kCapture) ::dup2(pipes[i][1], target);
      if (modes[i] == Stream::kNull) ::dup2(null_fd, target);
    }
    // _exit after the callable skips the atexit handlers and static destructors of the copied test
    // process, so the child never runs the parent's cleanup.
    in_child();
    ::_exit(0);
  }
  ::close(null_fd);
  std::string* sinks[2] = {&c->out_, &c->err_};
  bool* open[2] = {&c->out_open_, &c->err_open_};
  // The parent closes each write end so that its reader sees end of file once the child closes its
  // own copy.
  for (int i = 0; i < 2; ++i) {
    if (modes[i] != Stream::kCapture) continue;
    ::close(pipes[i][1]);
    *open[i] = true;
    // The reader captures raw pointers into the Child; they stay valid because the Child lives on
    // the heap and Reap joins every reader before the object can go away.
    Child* self = c.get();
    int fd = pipes[i][0];
    std::string* sink = sinks[i];
    bool* still_open = open[i];
    c->readers_.emplace_back([self, fd, sink, still_open] { self->Drain(fd, sink, still_open); });
  }
  return c;
}

// The pointers are taken only after the strings are in place and the vectors are never changed
// again, so they stay valid. For example, argv {"/bin/p","-x"} and env {{"A","1"}} give argv_
// {"/bin/p","-x",null} and envp_ {"A=1",null}.
ExecVectors::ExecVectors(std::vector<std::string> argv, const std::map<std::string, std::string>& env)
    : strings_(std::move(argv)) {
  for (const auto& [k, v] : env) env_strings_.push_back(k + "=" + v);
  for (auto& a : strings_) argv_.push_back(a.data());
  argv_.push_back(nullptr);
  for (auto& e : env_strings_) envp_.push_back(e.data());
  envp_.push_back(nullptr);
}

// The exec arrays are built before the fork, so the child only has to call exec.
base::Result<std::unique_ptr<Child>> Child::Spawn(Options options) {
  if (options.argv.empty()) return base::Error("no program to run");
  ExecVectors exec(options.argv, options.env.value_or(std::map<std::string, std::string>{}));
  char* const* argv = exec.argv();
  char* const* envp = exec.envp();
  // With no env given, execv passes the test process's own environment to the program.
  const bool own_env = options.env.has_value();
  // The lambda captures locals by reference; Start runs it in the forked child, whose copy of this
  // stack frame still holds them.
  return Start(
      [&] {
        if (own_env) {
          ::execve(argv[0], argv, envp);
        } else {
          ::execv(argv[0], argv);
        }
        ::_exit(127);
      },
      options.out, options.err);
}

base::Result<std::unique_ptr<Child>> Child::Fork(const std::function<void()>& fn, Stream out, Stream err) {
  return Start(fn, out, err);
}

Child::~Child() {
  if (!outcome_) Stop();
}

// Holding the lock while appending means WaitForLine and the accessors never see a half-written
// chunk.
void Child::Drain(int fd, std::string* sink, bool* open) {
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard lock(mu_);
    // Zero means end of file; a read error other than EINTR is treated the same, marking the
    // stream closed so waiters stop.
    if (n <= 0) {
      *open = false;
      break;
    }
    sink->append(buf, static_cast<std::size_t>(n));
    grew_.notify_all();
  }
  ::close(fd);
  grew_.notify_all();
}

// The deadline is fixed once, so a series of wakeups cannot stretch the total wait beyond
// `timeout`.
base::Result<std::string> Child::WaitForLine(const std::string& prefix, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mu_);
  // `from` remembers where the next unscanned line begins, so lines already rejected are not
  // tested again after each wakeup.
  std::size_t from = 0;
  for (;;) {
    // Complete lines only: a prefix may arrive before the rest of its line.
    for (std::size_t nl; (nl = out_.find('\n', from)) != std::string::npos; from = nl + 1) {
      // For example, with out_ "a\nready 1" and prefix "ready", "a" is skipped and "ready 1" waits
      // for its line feed.
      std::string line = out_.substr(from, nl - from);
      if (line.starts_with(prefix)) return line;
    }
    // out_open_ is also false when standard output was never captured, so such a child fails here
    // at once.
    if (!out_open_) {
      return base::Errorf("the output ended without a line starting with %q (output: %q)", prefix, out_);
    }
    // A notify or a spurious wakeup both lead back to a rescan; only the deadline ends the loop
    // with an error.
    if (grew_.wait_until(lock, deadline) == std::cv_status::timeout) {
      return base::Errorf("no line starting with %q in time (output: %q)", prefix, out_);
    }
  }
}

std::string Child::out() const {
  std::lock_guard lock(mu_);
  return out_;
}

std::string Child::err() const {
  std::lock_guard lock(mu_);
  return err_;
}

Outcome Child::Reap(int wait_status) {
  // Joining the readers first guarantees that all output the child wrote has reached out_ and err_
  // before it is copied.
  for (auto& t : readers_) t.join();
  readers_.clear();
  Outcome o;
  // A child killed by a signal keeps status -1 and gets its signal number instead.
  if (WIFEXITED(wait_status)) o.status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) o.signal = WTERMSIG(wait_status);
  std::lock_guard lock(mu_);
  o.out = out_;
  o.err = err_;
  outcome_ = o;
  return o;
}

Outcome Child::Wait() {
  if (outcome_) return *outcome_;
  int ws = 0;
  // The loop retries only when waitpid was interrupted by a signal.
  while (::waitpid(pid_, &ws, 0) < 0 && errno == EINTR) {
  }
  return Reap(ws);
}

Outcome Child::Stop(std::chrono::milliseconds grace) {
  if (outcome_) return *outcome_;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  int ws = 0;
  // waitpid with WNOHANG returns 0 while the child still runs, so this polls every 5 ms until the
  // grace period ends.
  while (::waitpid(pid_, &ws, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &ws, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return Reap(ws);
}

Outcome Run(const std::string& program, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env) {
  // The program becomes argv[0], then the arguments follow in order.
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  // env is always passed, so the child gets exactly that environment through execve.
  auto child = Child::Spawn({.argv = std::move(argv), .env = env});
  // A spawn failure comes back as an Outcome with status -1 and the error message in err.
  if (!child) return Outcome{.err = child.error().message()};
  return (*child)->Wait();
}

}  // namespace testsupport
