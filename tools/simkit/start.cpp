/*
 * Starts a simulator's server. The certificate comes from the given PEM files or, when none are
 * given, from a CA generated once plus a leaf signed for each address tried. With an empty listen
 * address, up to 16 random loopback addresses are tried, each with a fresh SimServer that `setup`
 * fills before Bind; the first one that binds is returned with its URL.
 */
#include "simkit/start.h"

#include <fstream>
#include <iterator>

#include "base/format.h"
#include "simkit/certgen.h"

namespace tools::sim {
namespace {

// Reads the whole file as text; a file that cannot be opened gives an error naming its path.
base::Result<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return base::Errorf("cannot read %s", path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

base::Result<Started> StartServer(const StartOptions& start, ServerOptions options,
                                  const std::function<void(SimServer&)>& setup) {
  Started out;
  tools::certgen::Identity ca;
  const bool generate = start.cert_file.empty();
  if (!generate) {
    auto cert = ReadFile(start.cert_file);
    if (!cert) return cert.error();
    auto key = ReadFile(start.key_file);
    if (!key) return key.error();
    options.cert_pem = *cert;
    options.key_pem = *key;
  } else {
    auto made = tools::certgen::MakeSelfSigned({.common_name = start.ca_name, .is_ca = true});
    if (!made) return made.error();
    ca = *made;
    out.ca_pem = ca.cert_pem;
  }
  std::string last_error;
  // A given address is tried only once, so a port that is taken fails straight away.
  const int attempts = start.listen.address.empty() ? 16 : 1;
  for (int i = 0; i < attempts; ++i) {
    options.address = start.listen.address.empty() ? tools::RandomLoopbackAddress() : start.listen.address;
    options.port = start.listen.port;
    if (generate) {
      // The leaf names the address as its common name and IP address, so it is made again for
      // every address tried.
      auto leaf = tools::certgen::MakeSigned(
          {.common_name = options.address, .dns_names = {"localhost"}, .ip_addresses = {options.address}}, ca);
      if (!leaf) return leaf.error();
      options.cert_pem = leaf->cert_pem;
      options.key_pem = leaf->key_pem;
    }
    auto candidate = std::make_unique<SimServer>(options);
    setup(*candidate);
    auto bound = candidate->Bind();
    if (!bound) {
      last_error = bound.error().message();
      continue;
    }
    out.server = std::move(candidate);
    out.address = options.address;
    out.port = *bound;
    out.url = "https://" + tools::JoinHostPort(out.address, out.port);
    return out;
  }
  // Each attempt that reaches here failed in Bind, so this reports the last bind error.
  return base::Errorf("%s", last_error);
}

}  // namespace tools::sim
