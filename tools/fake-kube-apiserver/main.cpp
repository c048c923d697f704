// fake-kube-apiserver: a Kubernetes API server for tests (see --help).
#include <openssl/pem.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "simkit/certgen.h"
#include "simkit/random.h"
#include "simkit/stop_signals.h"
#include "fake-kube-apiserver/cluster.h"
#include "fake-kube-apiserver/server.h"
#include "fake-kube-apiserver/setup.h"

namespace {

// Prints the message with the program prefix and returns 1, so a check can end main with `return
// Fail(...)`.
int Fail(const std::string& message) {
  std::fprintf(stderr, "fake-kube-apiserver: %s\n", message.c_str());
  return 1;
}

}  // namespace

// Startup runs in a fixed order: options, listen address, token, certificates, manifests, signal
// mask, limits, bind, written files, the optional cluster, and finally the serving loop. Bad
// options exit with 2 and any later setup failure with 1, all before a request is served.
int main(int argc, char** argv) {
  using namespace fakekube;
  // argv[0] is left out, so ParseOptions sees only the arguments.
  auto opts = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!opts) {
    std::fprintf(stderr, "fake-kube-apiserver: %s\n%s", opts.error().message().c_str(), Usage().c_str());
    return 2;
  }
  if (opts->help) {
    std::cout << Usage();
    return 0;
  }
  std::string host;
  int port = 0;
  if (auto err = ParseListen(opts->listen, &host, &port)) return Fail(err.message());

  std::string token = opts->token;
  // The warning is printed whenever --token is given; the scrub below changes only the argv bytes,
  // so opts and token keep the real value.
  if (!token.empty()) {
    std::fprintf(stderr,
                 "fake-kube-apiserver: warning: --token is visible to every local user in the process list; "
                 "use --token-file\n");
    // Shorten the window in which the token can be read from /proc/PID/cmdline.
    for (int i = 1; i < argc; ++i)
      if (argv[i] == token) std::memset(argv[i], 'x', token.size());
      else if (std::string(argv[i]) == "--token=" + token || std::string(argv[i]) == "-token=" + token)
        std::memset(std::strchr(argv[i], '=') + 1, 'x', token.size());
  }
  // A token file wins over --token. Its first line becomes the token, with trailing carriage
  // returns and spaces trimmed: "abc \r" read by getline becomes "abc".
  if (!opts->token_file.empty()) {
    std::ifstream in(opts->token_file);
    if (!in) return Fail("cannot read " + opts->token_file);
    std::getline(in, token);
    while (!token.empty() && (token.back() == '\r' || token.back() == ' ')) token.pop_back();
  }
  // With no token given, a random one is made; it still reaches clients through the kubeconfig
  // written below.
  if (token.empty()) token = tools::RandomHex(24);

  // The server certificate always names both loopback addresses; any other listen host is added to
  // its IP list.
  std::vector<std::string> ips = {"127.0.0.1", "::1"};
  if (host != "localhost" && host != "127.0.0.1" && host != "::1") ips.push_back(host);
  // A new CA is made on every start, so clients can only trust the server through the CA that
  // --ca-out or the kubeconfig writes out.
  auto ca = tools::certgen::MakeSelfSigned({.common_name = "fake-kube-apiserver CA", .is_ca = true});
  if (!ca) return Fail("cannot make the CA certificate: " + ca.error().message());
  auto leaf = tools::certgen::MakeSigned(
      {.common_name = "fake-kube-apiserver", .dns_names = {"localhost", "kubernetes.default.svc"}, .ip_addresses = ips},
      *ca);
  if (!leaf) return Fail("cannot make the server certificate: " + leaf.error().message());
  // The PEM text is read back into OpenSSL objects for Server. The memory BIOs only read from
  // leaf's strings and are freed right after parsing, while cert and key live until the end of
  // main.
  BIO* cert_bio = BIO_new_mem_buf(leaf->cert_pem.data(), static_cast<int>(leaf->cert_pem.size()));
  BIO* key_bio = BIO_new_mem_buf(leaf->key_pem.data(), static_cast<int>(leaf->key_pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(cert_bio);
  BIO_free(key_bio);
  if (!cert || !key) return Fail("cannot read the server certificate back");

  Store store;
  // Manifests are loaded into the store before any client can connect.
  if (auto err = LoadManifests(store, opts->load)) return Fail(err.message());

  // A client that goes away must not end the server: writes to it just fail.
  signal(SIGPIPE, SIG_IGN);
  // Signals are taken by a thread of their own so that the server stops cleanly.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  // Threads created after this point inherit the blocked mask, so SIGTERM and SIGINT reach only
  // the StopOnSignals thread and no worker thread.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  HttpLimits limits;
  auto idle = ParseSeconds(opts->idle_timeout);
  if (!idle) return Fail("--idle-timeout wants a number of seconds, got " + opts->idle_timeout);
  limits.idle_timeout = *idle;
  try {
    // std::stoi throws on text with no leading number; text such as "12abc" still gives 12.
    limits.max_connections = std::stoi(opts->max_connections);
  } catch (const std::exception&) {
    return Fail("--max-connections wants a number, got " + opts->max_connections);
  }
  Server server(store, token, cert, key, limits, opts->verbose);
  // Bind returns the port in use, and that port, not the requested one, goes into the advertised
  // address, the URL and the kubeconfig.
  auto bound = server.Bind(host, port);
  if (!bound) return Fail(bound.error().message());
  // An IPv6 host is bracketed: host "::1" with port 6443 gives "[::1]:6443".
  std::string address = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(*bound);
  server.SetAdvertisedAddress(address);
  std::string url = "https://" + address;
  // The CA and kubeconfig files are written only after binding, so the URL they carry has the real
  // port.
  if (!opts->ca_out.empty())
    if (auto err = WritePrivateFile(opts->ca_out, ca->cert_pem)) return Fail(err.message());
  if (!opts->kubeconfig_out.empty())
    if (auto err = WriteKubeconfig(opts->kubeconfig_out, url, ca->cert_pem, token, opts->namespace_name))
      return Fail(err.message());

  std::unique_ptr<Cluster> cluster;
  if (opts->run_jobs) {
    ClusterConfig config;
    if (!opts->images.empty())
      if (auto err = LoadClusterConfig(opts->images, config)) return Fail(err.message());
    // Each of the three delays is parsed only when given; an empty text keeps the ClusterConfig
    // default.
    for (auto [text, target] : {std::pair{&opts->gc_delay, &config.gc_delay}, std::pair{&opts->start_delay, &config.start_delay},
                                std::pair{&opts->backoff, &config.backoff_base}}) {
      if (text->empty()) continue;
      auto v = ParseSeconds(*text);
      if (!v) return Fail("a number of seconds was expected, got " + *text);
      *target = *v;
    }
    config.api_host = host == "localhost" ? "127.0.0.1" : host;
    config.api_port = *bound;
    config.token = token;
    config.ca_pem = ca->cert_pem;
    cluster = std::make_unique<Cluster>(store, config);
    Cluster* c = cluster.get();
    // The hook keeps a raw Cluster pointer. This holds up because cluster is stopped only after
    // server.Run returns and is destroyed after the server.
    server.api().SetNodeLostHook([c](bool lost) { c->SetNodeLost(lost); });
    cluster->Start();
  } else if (!opts->images.empty() || !opts->gc_delay.empty() || !opts->start_delay.empty() || !opts->backoff.empty()) {
    return Fail("--images, --gc-delay, --start-delay and --backoff need --run-jobs");
  }
  // The stopper is created last, so a signal during setup stays blocked and pending, and only a
  // signal from here on makes Run return.
  tools::StopOnSignals stopper(signals, [&server] { server.Stop(); });
  std::printf("fake-kube-apiserver listening on %s\n", url.c_str());
  std::fflush(stdout);
  // Run blocks until Stop. The cluster is stopped after it, and the exit status follows Run's
  // result.
  bool ok = server.Run();
  if (cluster) cluster->Stop();
  X509_free(cert);
  EVP_PKEY_free(key);
  return ok ? 0 : 1;
}
