// Runs a program with its standard output and error on a pseudo-terminal, as a
// person at a terminal runs it, and collects what it wrote (line ends as the
// terminal writes them, "\r\n").
#pragma once

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "run.h"

namespace e2e {

inline Outcome RunInPty(const std::string& program, const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  testsupport::ExecVectors exec(std::move(argv), env);
  int master = -1;
  struct winsize ws {};
  ws.ws_row = 50;
  ws.ws_col = 200;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  Outcome out;
  if (pid < 0) return out;
  if (pid == 0) {
    execve(exec.argv()[0], exec.argv(), exec.envp());
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  char buf[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child and its terminal are gone
    out.out.append(buf, static_cast<std::size_t>(n));
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) out.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) out.signal = WTERMSIG(status);
  return out;
}

}  // namespace e2e
