/*
 * Carries out the start-up steps declared in setup.h: command-line parsing, the loopback check on
 * the listen address, loading manifests into the Store and writing the kubeconfig. Options are
 * kept as text, and ParseSeconds turns a duration text into milliseconds. Manifests from all files
 * are parsed before anything is created. They are then reordered so definitions and namespaces
 * come before the objects that need them, and created one at a time, stopping at the first
 * failure. Files are written owner-only through a temporary sibling that is then renamed into
 * place.
 */
#include "fake-kube-apiserver/setup.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "fake-kube-apiserver/manifests.h"

namespace fakekube {

namespace {

std::string Base64(const std::string& in) {
  // EVP_EncodeBlock writes 4 characters for every 3 input bytes, padding the last group, and then
  // a terminating NUL: for 5 bytes that is 4*((5+2)/3)=8 characters plus the NUL, and resizing to
  // the returned 8 drops the NUL.
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  out.resize(n);
  return out;
}

}  // namespace

std::string Usage() {
  return R"(Usage: fake-kube-apiserver [options]

A Kubernetes API server for tests: HTTPS on a loopback address, bearer-token
authentication, discovery, and the verbs get, list, watch, create, update, patch
(merge, strategic merge, JSON patch), delete and deletecollection for namespaces,
secrets, configmaps, pods (with status and log), jobs (batch/v1, with status),
customresourcedefinitions (apiextensions.k8s.io/v1) and the custom resources
they define (with status when the definition asks for it). Bodies in JSON, YAML
or (for the built-in kinds, as typed clients send them) protobuf; answers in JSON,
or in the Table form kubectl get asks for. Request bodies are limited to 3 MiB.

Options:
  --listen HOST:PORT     loopback address to serve on (default 127.0.0.1:0, a free port)
  --token-file FILE      read the bearer token clients must send from FILE
                         (default: a random one, written to the kubeconfig)
  --token TOKEN          the token on the command line, where every local user
                         can read it: prefer --token-file (a warning is printed)
  --load FILE            create the objects of a YAML or JSON manifest at start
                         (repeatable; definitions are created first)
  --kubeconfig-out FILE  write a kubeconfig for this server (mode 0600)
  --ca-out FILE          write the CA certificate (PEM) that signed the server's
  --namespace NS         namespace of the kubeconfig's context (default "default")
  --idle-timeout SECONDS close a connection idle that long between requests
                         (default 90)
  --max-connections N    refuse connections beyond N open ones (default 4096)
  --run-jobs             run the cluster: a Job controller, a kubelet stand-in on
                         one node "fake-node", graceful pod deletion and a
                         garbage collector (without it nothing runs: tests write
                         the status of pods and jobs themselves, and deletion
                         handles dependents at once)
  --images FILE          the kubelet's image table (YAML or JSON), first match wins:
                           images:
                           - image: "validator*"       # * matches any text
                             program: /abs/path        # run it (outcome "run")
                             args: [--flag]            # before the container's
                                                       # command and args
                           - image: "busybox*"
                             outcome: succeed          # or fail, hang, creating,
                             exitCode: 3               #   never-start
                             log: "text of the log"
                             delaySeconds: 0.5         # running time
                           default: {outcome: succeed} # for other images
                           gcDelaySeconds: 0.2         # these three as below
                           startDelaySeconds: 0.1
                           backoffSeconds: 10
                         A program runs with the container's environment (values
                         from Secrets and ConfigMaps resolved), its mounted
                         Secrets and ConfigMaps as files below a private root
                         directory given in FAKE_KUBE_ROOT (a mount at /etc/x is
                         $FAKE_KUBE_ROOT/etc/x), the service account files below
                         it, KUBERNETES_SERVICE_HOST/PORT pointing here, and that
                         root as working directory. Output becomes the log.
  --gc-delay SECONDS     how long the garbage collector takes per step (0.2)
  --start-delay SECONDS  how long containers stay ContainerCreating (0.1)
  --backoff SECONDS      the Job controller's first back-off after a failed pod,
                         doubled for each further failure (10)
  --verbose              log every request's method, path and status to stderr
  --help                 show this text

Once serving, prints one line: "fake-kube-apiserver listening on https://ADDR:PORT".
Test hooks, under /_fake/ and with the server's token like every other request:
  GET /_fake/stats                     request counts, open connections, memory
  PUT /_fake/logs/NS/POD[?container=C] the body becomes what pods/POD/log returns
  PUT /_fake/clock?offsetSeconds=N     moves the server's clock by N seconds
  PUT /_fake/creation-timestamp?apiVersion=batch/v1&resource=jobs&namespace=NS
      &name=N&time=2026-01-01T00:00:00Z  sets an object's creationTimestamp
  POST /_fake/faults {"verb":"create","resource":"jobs","count":2,"code":500,
      "reason":"InternalError","message":"..."}  the next COUNT such requests
      get that Status (verbs: get list watch create update patch delete
      deletecollection; resources as "jobs" or "jobs/status")
  POST /_fake/conflicts {"resource":"configmaps","namespace":"default",
      "name":"x","count":1}  the next COUNT reads of the object are followed by
      someone else's write, so an update made from them conflicts
  DELETE /_fake/faults                 clears faults and conflicts
  PUT /_fake/node?lost=true|false      a lost node leaves its pods as they are,
                                       deleted ones stay Terminating (--run-jobs)
)";
}

std::optional<std::chrono::milliseconds> ParseSeconds(const std::string& text) {
  try {
    size_t used = 0;
    double v = std::stod(text, &used);
    // Rejects trailing text ("2s" stops at used=1), negative values, NaN (the negated comparison
    // is true for NaN) and anything over 1e9, which also keeps v*1000 inside long long and refuses
    // infinity.
    if (used != text.size() || !(v >= 0) || v > 1e9) return std::nullopt;
    // The cast truncates toward zero: "0.0015" gives 1.5, and so 1 ms.
    return std::chrono::milliseconds(static_cast<long long>(v * 1000));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

base::Result<Options> ParseOptions(const std::vector<std::string>& args) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    std::string value;
    bool has_value = false;
    // Drops one dash so that "--listen" and "-listen" compare alike; the names below carry a
    // single dash.
    if (a.starts_with("--")) a = a.substr(1);
    // The "--opt=value" form. The value may be empty: "--token=" sets has_value and gives an empty
    // token.
    if (auto eq = a.find('='); eq != std::string::npos) {
      value = a.substr(eq + 1);
      a = a.substr(0, eq);
      has_value = true;
    }
    if (a == "-help" || a == "-h") {
      o.help = true;
      continue;
    }
    if (a == "-verbose") {
      o.verbose = true;
      continue;
    }
    if (a == "-run-jobs") {
      o.run_jobs = true;
      continue;
    }
    // Maps each option that takes a value to its text field; flags and unknown names give nullptr.
    std::string* target = a == "-listen" ? &o.listen
                        : a == "-token" ? &o.token
                        : a == "-token-file" ? &o.token_file
                        : a == "-kubeconfig-out" ? &o.kubeconfig_out
                        : a == "-ca-out" ? &o.ca_out
                        : a == "-namespace" ? &o.namespace_name
                        : a == "-idle-timeout" ? &o.idle_timeout
                        : a == "-max-connections" ? &o.max_connections
                        : a == "-images" ? &o.images
                        : a == "-gc-delay" ? &o.gc_delay
                        : a == "-start-delay" ? &o.start_delay
                        : a == "-backoff" ? &o.backoff
                        : nullptr;
    bool is_load = a == "-load";
    // The message shows the argument as it was typed, dashes and any "=value" included.
    if (!target && !is_load) return base::Error("unknown option: " + args[i]);
    if (!has_value) {
      if (i + 1 >= args.size()) return base::Error("option needs a value: " + args[i]);
      // Without "=", the next argument is taken even when it starts with a dash, so "--token
      // --verbose" sets the token to "--verbose".
      value = args[++i];
    }
    // --load accumulates; for every other option the last occurrence wins.
    if (is_load) o.load.push_back(value);
    else *target = value;
  }
  return o;
}

base::Error ParseListen(const std::string& listen, std::string* host, int* port) {
  // rfind keeps the colons of an IPv6 host in the host part: "[::1]:8080" splits into "[::1]" and
  // "8080".
  auto colon = listen.rfind(':');
  if (colon == std::string::npos) return base::Error("--listen wants HOST:PORT, got " + listen);
  *host = listen.substr(0, colon);
  // Strips the brackets, turning "[::1]" into "::1" for the loopback test and for binding.
  if (host->size() > 2 && host->front() == '[' && host->back() == ']') *host = host->substr(1, host->size() - 2);
  std::string p = listen.substr(colon + 1);
  try {
    size_t used = 0;
    *port = std::stoi(p, &used);
    // used rejects trailing text such as "80x". The out_of_range thrown here lands in the same
    // catch, so an empty port, a port with trailing text and an out-of-range port all give the
    // same error.
    if (used != p.size() || *port < 0 || *port > 65535) throw std::out_of_range(p);
  } catch (const std::exception&) {
    return base::Error("--listen has a bad port: " + p);
  }
  bool loopback = *host == "localhost" || *host == "::1";
  if (!loopback && host->starts_with("127.")) {
    int parts = 0, value = -1;
    bool ok = true;
    for (char c : host->substr(4) + ".") {
      if (c == '.') {
        ok = ok && value >= 0 && value <= 255;
        ++parts;
        value = -1;
      } else if (c >= '0' && c <= '9') {
        // value is -1 until the octet's first digit, which is how an empty octet is told from "0".
        value = (value < 0 ? 0 : value * 10) + (c - '0');
      } else {
        ok = false;
      }
    }
    loopback = ok && parts == 3;
  }
  if (!loopback) return base::Error("--listen must name a loopback address (127.0.0.0/8, ::1 or localhost), got " + *host);
  return {};
}

base::Error LoadManifests(Store& store, const std::vector<std::string>& files) {
  std::vector<json> objects;
  for (const std::string& file : files) {
    std::ifstream in(file);
    if (!in) return base::Error("cannot read " + file);
    std::stringstream text;
    text << in.rdbuf();
    // A parse error in any file returns here before anything has been created.
    auto docs = ParseManifests(text.str());
    if (!docs) return base::Error(file + ": " + docs.error().message());
    objects.insert(objects.end(), docs->begin(), docs->end());
  }
  auto rank = [](const json& o) {
    std::string kind = o.value("kind", "");
    return kind == "CustomResourceDefinition" ? 0 : kind == "Namespace" ? 1 : 2;
  };
  // stable_sort keeps file and document order within each rank. Definitions come first so that
  // their resource types exist when FindKindType looks them up.
  std::stable_sort(objects.begin(), objects.end(), [&](const json& a, const json& b) { return rank(a) < rank(b); });
  for (const json& obj : objects) {
    std::string api_version = obj.value("apiVersion", ""), kind = obj.value("kind", "");
    auto type = store.FindKindType(api_version, kind);
    if (!type) return base::Error("no resource type for apiVersion " + api_version + " kind " + kind);
    // For "batch/v1" this gives "v1". For a core "v1", find returns npos, and npos+1 wraps to 0,
    // so the whole string is kept.
    std::string version = api_version.substr(api_version.find('/') + 1);
    const json& meta = obj.value("metadata", json::object());
    // Cluster-scoped types get an empty namespace, and namespaced objects without one go to
    // "default". The name field stays empty for the create.
    Target t{type->group, version, type->plural, type->namespaced ? meta.value("namespace", "default") : "", ""};
    auto created = store.Create(t, obj);
    // Loading stops at the first failure; objects created before it stay in the store.
    if (!created) return base::Error("cannot create " + kind + " " + meta.value("name", "") + ": " + created.error().message);
    if (obj.contains("status") && type->status_subresource) {
      // The name is read from the created object rather than the manifest, because the Update
      // addresses the stored object.
      t.name = (*created)["metadata"]["name"];
      json with_status = *created;
      with_status["status"] = obj["status"];
      // The status is written in a second step, with the flag that marks the Update as a status
      // write.
      auto updated = store.Update(t, with_status, true);
      if (!updated) return base::Error("cannot set the status of " + kind + " " + t.name + ": " + updated.error().message);
    }
  }
  return {};
}

base::Error WritePrivateFile(const std::string& path, const std::string& content) {
  // Readers of path never see a half-written file: the content goes to a sibling file, and rename
  // replaces the target in one step on the same filesystem.
  std::string tmp = path + ".tmp";
  // O_CLOEXEC keeps the descriptor from being inherited by programs this process executes.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return base::Error("cannot write " + tmp);
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    // A result of 0 counts as failure too, so the loop cannot spin without progress.
    if (n <= 0) {
      ::close(fd);
      return base::Error("cannot write " + tmp);
    }
    done += static_cast<size_t>(n);
  }
  // A failing close counts as a write failure, because write errors can be reported there.
  if (::close(fd) != 0 || std::rename(tmp.c_str(), path.c_str()) != 0) return base::Error("cannot write " + path);
  return {};
}

base::Error WriteKubeconfig(const std::string& path, const std::string& server, const std::string& ca_pem,
                            const std::string& token, const std::string& ns) {
  std::string text = "apiVersion: v1\nkind: Config\nclusters:\n- name: fake-kube\n  cluster:\n    server: " + server +
                     "\n    certificate-authority-data: " + Base64(ca_pem) +
                     "\nusers:\n- name: fake-kube\n  user:\n    token: " + token +
                     "\ncontexts:\n- name: fake-kube\n  context:\n    cluster: fake-kube\n    user: fake-kube\n"
                     "    namespace: " + ns + "\ncurrent-context: fake-kube\npreferences: {}\n";
  return WritePrivateFile(path, text);
}

}  // namespace fakekube
