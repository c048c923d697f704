// Outside clients for the fake API server tests: programs run as child processes
// (kubectl, python3 with the official Kubernetes client) with an environment that
// reaches nothing but the server, and a bare TLS connection for what a well-behaved
// client never does (stalling, hanging up mid-request, oversized bodies).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/fake_kube.h"

namespace fakekube_test {

struct Outcome {
  int code = -1;  // exit status; -1 when killed
  std::string out;
  std::string err;
};

// A child process whose output goes to files in `dir`.
class Child {
 public:
  Child(std::vector<std::string> argv, std::vector<std::string> env, const std::string& dir);
  ~Child();  // kills a child still running
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Waits for the end (SIGKILL after `limit`).
  Outcome Wait(std::chrono::milliseconds limit = std::chrono::seconds(60));
  // What the child has written to standard output so far.
  std::string OutputSoFar() const;

 private:
  pid_t pid_ = -1;
  std::string out_, err_;
};

// The environment for kubectl and python against `kube`: its kubeconfig, a private
// home and cache, no proxies.
std::vector<std::string> ClientEnv(const testsupport::FakeKube& kube);

constexpr const char* kKubectl = "/usr/bin/kubectl";
bool HaveKubectl();
// True when /usr/bin/python3 can import the kubernetes package.
bool HavePythonClient();

Outcome RunKubectl(const testsupport::FakeKube& kube, std::vector<std::string> args,
                   std::chrono::milliseconds limit = std::chrono::seconds(60));
Child StartKubectl(const testsupport::FakeKube& kube, std::vector<std::string> args);
// Runs tests/fake_kube/py/SCRIPT with python3 and ARGS; the script finds the
// kubeconfig in KUBECONFIG.
Outcome RunPython(const testsupport::FakeKube& kube, const std::string& script, std::vector<std::string> args = {},
                  std::chrono::milliseconds limit = std::chrono::seconds(60));

// A TLS connection to the server that trusts its CA, without any HTTP logic.
class RawTls {
 public:
  explicit RawTls(const testsupport::FakeKube& kube);
  ~RawTls();
  RawTls(const RawTls&) = delete;
  RawTls& operator=(const RawTls&) = delete;
  bool ok() const { return ssl_ != nullptr; }
  bool Send(const std::string& data);
  // Reads what arrives within `limit`; stops early once `until_text` was seen.
  // `*eof` tells whether the server closed the connection.
  std::string Read(std::chrono::milliseconds limit, const std::string& until_text = "", bool* eof = nullptr);
  // Hangs up without a close_notify, as a killed client does: with a reset when
  // `reset`, else with an orderly TCP close.
  void Drop(bool reset);

 private:
  int fd_ = -1;
  void* ctx_ = nullptr;
  void* ssl_ = nullptr;
};

}  // namespace fakekube_test
