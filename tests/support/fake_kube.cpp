/*
 * Runs the fake-kube-apiserver binary for one test. Start makes a scratch directory, writes a
 * random token into a private file in it, spawns the server with output paths for its kubeconfig
 * and CA file, and takes the base URL from the server's ready line on standard output. If any step
 * fails, the constructor clears the values it exposes, leaving only error() and dir(). The
 * destructor stops the child if one started and removes the scratch directory.
 */
#include "support/fake_kube.h"
#include "simkit/private_file.h"
#include "simkit/random.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include "support/paths.h"

namespace testsupport {

namespace {

constexpr std::string_view kReady = "fake-kube-apiserver listening on ";

}  // namespace

FakeKube::FakeKube(Options opts) {
  Start(opts);
  // Start may fail after setting some fields, such as the token; clearing them keeps the accessors
  // empty as the header promises.
  if (!error_.empty()) {
    base_url_.clear();
    kubeconfig_path_.clear();
    token_.clear();
    ca_file_.clear();
  }
}

void FakeKube::Start(const Options& opts) {
  const char* tmp = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fake-kube-XXXXXX";
  // mkdtemp replaces the XXXXXX in the buffer, so pattern then holds the directory's real path.
  if (!mkdtemp(pattern.data())) {
    error_ = "cannot make a scratch directory";
    return;
  }
  dir_ = pattern;
  token_ = tools::RandomHex(24);
  // The token goes through a private file, not the command line, where any local user could read it.
  std::string token_file = dir_ + "/token";
  if (auto err = tools::WritePrivateFile(token_file, token_)) {
    error_ = "cannot write the token file: " + err.message();
    return;
  }
  kubeconfig_path_ = dir_ + "/kubeconfig";
  ca_file_ = dir_ + "/ca.pem";

  // Port 0 lets the system choose a free port, which the server then reports on its ready line.
  std::vector<std::string> args = {testsupport::BinDir() + "/fake-kube-apiserver",
                                   "--listen", "127.0.0.1:0",
                                   "--token-file", token_file,
                                   "--kubeconfig-out", kubeconfig_path_,
                                   "--ca-out", ca_file_};
  for (const std::string& m : opts.manifests) {
    args.push_back("--load");
    args.push_back(m);
  }
  args.insert(args.end(), opts.extra_args.begin(), opts.extra_args.end());
  // Standard error is inherited so the server's log shows in the test output; standard output
  // stays captured for WaitForLine.
  auto child = Child::Spawn({.argv = std::move(args), .err = Child::Stream::kInherit});
  if (!child) {
    error_ = "cannot start fake-kube-apiserver: " + child.error().message();
    return;
  }
  child_ = std::move(*child);
  // A generous bound for a loaded machine; the server is normally ready at once.
  auto line = child_->WaitForLine(std::string(kReady), std::chrono::seconds(60));
  if (!line) {
    error_ = "fake-kube-apiserver did not start: " + line.error().message();
    return;
  }
  base_url_ = line->substr(kReady.size());
}

FakeKube::~FakeKube() {
  if (child_) child_->Stop(std::chrono::seconds(5));
  if (!dir_.empty()) {
    std::error_code ec;
    // The error_code form of remove_all reports failure without throwing from the destructor.
    std::filesystem::remove_all(dir_, ec);
  }
}

}  // namespace testsupport
