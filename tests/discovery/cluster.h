// A fake cluster with an endpoint resource definition, the manager simulator with
// its small inventory, and helpers to create endpoint resources and read them back.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "base/dynamic.h"
#include "support/fake_kube.h"
#include "support/manager_sim.h"
#include "si/sim_topology.h"

namespace discoverytest {

inline constexpr const char* kGroup = "orvik.example.org";
inline constexpr const char* kNS = "lcm";
inline constexpr const char* kKind = "Endpoint";
// BIOS UUIDs of the inventory's VMs: vm-23 has an IPv4 address, vm-20 none.
inline constexpr const char* kVMWithAddress = "4200aaaa-0000-0000-0000-000000000023";

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string Manifests() {
  return "apiVersion: v1\nkind: Namespace\nmetadata: {name: lcm}\n---\n"
         "apiVersion: apiextensions.k8s.io/v1\nkind: CustomResourceDefinition\n"
         "metadata: {name: endpoints.orvik.example.org}\n"
         "spec:\n  group: orvik.example.org\n  scope: Namespaced\n"
         "  names: {plural: endpoints, singular: endpoint, kind: Endpoint, listKind: EndpointList}\n"
         "  versions:\n  - name: v1alpha1\n    served: true\n    storage: true\n    subresources: {status: {}}\n"
         "    schema:\n      openAPIV3Schema: {type: object, x-kubernetes-preserve-unknown-fields: true}\n";
}

// The spec of an endpoint resource for a manager at host, trusting the CA in ca_file.
inline base::Dynamic EndpointSpec(const std::string& host, const std::string& user, const std::string& password,
                                  const std::string& ca_file, const std::string& kind) {
  return {{"hostname", host}, {"username", user}, {"password", password}, {"insecure", false},
          {"trustedCertificate", ReadFile(ca_file)}, {"kind", kind}};
}

// The resource object to create.
inline base::Dynamic EndpointObject(const std::string& name, base::Dynamic spec,
                                    const std::map<std::string, std::string>& labels = {}) {
  base::Dynamic obj = {{"apiVersion", std::string(kGroup) + "/v1alpha1"},
                       {"kind", kKind},
                       {"metadata", {{"name", name}, {"namespace", kNS}}}};
  if (!spec.is_null()) obj["spec"] = std::move(spec);
  if (!labels.empty()) obj["metadata"]["labels"] = labels;
  return obj;
}

// A private directory with the manifests, the fake cluster started from them and
// the manager simulator.
struct Environment {
  std::filesystem::path dir;
  std::unique_ptr<testsupport::FakeKube> kube;
  std::unique_ptr<testsupport::ManagerSim> manager;

  Environment() {
    static int counter = 0;
    dir = std::filesystem::temp_directory_path() /
          ("discovery-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "objects.yaml") << Manifests();
    kube = std::make_unique<testsupport::FakeKube>(
        testsupport::FakeKube::Options{.manifests = {(dir / "objects.yaml").string()}});
    manager = std::make_unique<testsupport::ManagerSim>(sitest::TopologySim(dir.string()));
  }
  ~Environment() {
    manager.reset();
    kube.reset();
    std::filesystem::remove_all(dir);
  }
  std::string Error() const {
    if (!kube->ok()) return kube->error();
    if (!manager->ok()) return manager->error();
    return {};
  }
  base::Dynamic DravonSpec(const std::string& kind = "dravon") const {
    return EndpointSpec(manager->host_port(), sitest::kSimUser, sitest::kSimPassword, manager->ca_file(), kind);
  }
};

}  // namespace discoverytest
