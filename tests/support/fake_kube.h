// Starts build/bin/fake-kube-apiserver as a child process on 127.0.0.1 (a free
// port) for one test, with a fresh random token, and stops it again.
//
//   testsupport::FakeKube kube({.manifests = {dir + "/crd.yaml"}});
//   ASSERT_TRUE(kube.ok()) << kube.error();
//   RunKubectl("--kubeconfig", kube.kubeconfig_path(), ...);
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "support/child.h"

namespace testsupport {

class FakeKube {
 public:
  struct Options {
    std::vector<std::string> manifests;   // passed as --load, in order
    std::vector<std::string> extra_args;  // any further options of the program
  };

  // Starts the server and waits for its ready line. On failure ok() is false and
  // error() says why; the accessors below are then empty.
  explicit FakeKube(Options opts = {});
  // Stops the server (SIGTERM, then SIGKILL) and removes its files.
  ~FakeKube();
  FakeKube(const FakeKube&) = delete;
  FakeKube& operator=(const FakeKube&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // "https://127.0.0.1:PORT"
  const std::string& base_url() const { return base_url_; }
  // A kubeconfig for this server: its URL, CA, token and namespace "default".
  const std::string& kubeconfig_path() const { return kubeconfig_path_; }
  const std::string& token() const { return token_; }
  // The PEM CA certificate that signed the server's certificate.
  const std::string& ca_file() const { return ca_file_; }
  // A private scratch directory that lives as long as this object.
  const std::string& dir() const { return dir_; }

 private:
  void Start(const Options& opts);

  std::unique_ptr<Child> child_;
  std::string error_;
  std::string base_url_;
  std::string kubeconfig_path_;
  std::string token_;
  std::string ca_file_;
  std::string dir_;
};

}  // namespace testsupport
