/*
 * Runs a simulated node and its controllers on a background thread over the Store. Each round of
 * `Loop` takes one snapshot and passes it to three steps in a fixed order: `Kubelet` (skipped
 * while the node is lost), then `JobController`, then `Collector`. `Kubelet` runs pod containers
 * either as real child processes (outcome "run") or as scripted outcomes. `JobController` creates
 * pods for Jobs and keeps their status and counts. `Collector` applies the orphan and foreground
 * finalizers and removes dependents whose owners are gone. `Impl`'s maps of pod runs, job memory
 * and pending collector delays are used by the loop thread, and by `Stop` only after it has joined
 * that thread. `LoadClusterConfig` fills the `ClusterConfig` whose image patterns `GlobMatch`
 * matches against container images.
 */
#include "fake-kube-apiserver/cluster.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "fake-kube-apiserver/kinds.h"
#include "fake-kube-apiserver/manifests.h"

namespace fakekube {

namespace {

using Clock = std::chrono::steady_clock;
// Finalizer put on every pod a Job creates, so a finished pod stays in the store until the job
// controller has counted it; the controller removes it once the pod's uid is in `counted`.
constexpr const char* kTracking = "batch.kubernetes.io/job-tracking";
// Node name written into `spec.nodeName` of scheduled pods and returned for the `spec.nodeName`
// fieldRef.
constexpr const char* kNode = "fake-node";

// Gives "" when metadata is missing, the key is missing or the value is not a string, so callers
// never have to check for null.
std::string Meta(const json& obj, const char* key) {
  const json& m = obj.value("metadata", json::object());
  const json& v = m.value(key, json());
  return v.is_string() ? v.get<std::string>() : "";
}

// False when `list` is not an array, for example the null that stands for an absent finalizer
// list.
bool Has(const json& list, const std::string& v) {
  return list.is_array() && std::find(list.begin(), list.end(), v) != list.end();
}

// Base64 decoding that keeps up to 6 bits of leftover in `val`; `bits` starts at -8 so the first
// byte comes out after two characters. Example "TQ==": T=19 gives bits -2; Q=16 gives val 1232 and
// bits 4, so (1232>>4)&0xff = 77 ('M') is output; the first '=' then stops decoding. Any other
// character outside the alphabet, whitespace included, gives nullopt.
std::optional<std::string> Unbase64(const std::string& in) {
  std::string out;
  int val = 0, bits = -8;
  for (char c : in) {
    int d = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26 : c >= '0' && c <= '9' ? c - '0' + 52
          : c == '+' ? 62 : c == '/' ? 63 : c == '=' ? -2 : -1;
    if (d == -2) break;
    if (d < 0) return std::nullopt;
    val = (val << 6) + d;
    bits += 6;
    if (bits >= 0) {
      out += static_cast<char>((val >> bits) & 0xff);
      bits -= 8;
    }
  }
  return out;
}

// A path below a pod's root: relative, without "..". Nothing for anything else.
std::optional<std::string> SafeRelative(const std::string& path) {
  // Empty and "." segments are dropped and a leading "/" is ignored, so "/etc/cfg/" becomes
  // "etc/cfg", "/" and "" become "", and any ".." segment rejects the whole path.
  std::string out;
  std::stringstream parts(path);
  std::string part;
  while (std::getline(parts, part, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    out += (out.empty() ? "" : "/") + part;
  }
  return out;
}

json Condition(const std::string& type, const std::string& reason, const std::string& message) {
  // Status is always "True", and the probe and transition times are the same instant.
  std::string now = NowRfc3339();
  return {{"type", type},          {"status", "True"},   {"lastProbeTime", now}, {"lastTransitionTime", now},
          {"reason", reason},      {"message", message}};
}

// Only a condition whose status is exactly "True" counts; a missing status or conditions list
// gives false.
bool HasTrueCondition(const json& obj, const std::string& type) {
  for (const json& c : obj.value("status", json::object()).value("conditions", json::array()))
    if (c.value("type", "") == type && c.value("status", "") == "True") return true;
  return false;
}

std::string PodPhase(const json& pod) { return pod.value("status", json::object()).value("phase", ""); }

// Pods in either of these phases are never started by the kubelet and are no longer active for the
// job controller.
bool Terminal(const json& pod) {
  std::string p = PodPhase(pod);
  return p == "Succeeded" || p == "Failed";
}

// The kubelet's view of one container. `pid` is above zero only while a spawned process has not
// been reaped, and `out` is the read end of its output pipe. `start_after` holds a waiting
// container back, and `finish_at` ends scripted outcomes. `last_state` is the terminated state
// reported after a restart.
struct ContainerRun {
  std::string name, image;
  ImageBehaviour behaviour;
  enum { kWaiting, kRunning, kTerminated } state = kWaiting;
  std::string waiting_reason = "ContainerCreating", waiting_message;
  pid_t pid = -1;
  int out = -1;
  int exit_code = 0;
  std::string started_at, finished_at;
  Clock::time_point start_after, finish_at;
  int restarts = 0;
  json last_state = json::object();
};

// `root` is the pod's temporary directory; it stays empty for unschedulable pods or when mkdtemp
// fails. `stopping` is set once when deletion is first seen, and `kill_at` is the end of the grace
// period.
struct PodRun {
  std::string ns, name, uid;
  std::string root;
  std::vector<ContainerRun> containers;
  bool unschedulable = false;
  bool stopping = false;
  Clock::time_point kill_at;
  std::string start_time;
};

// `counted` stops a pod from being counted again in later rounds. `seen` records whether the
// counts already stored in the Job's status have been taken over.
struct JobMemory {
  std::set<std::string> counted;  // pod uids already counted as succeeded or failed
  long long succeeded = 0, failed = 0;
  Clock::time_point last_failure;
  bool seen = false;
};

}  // namespace

// Matches with '*' as the only wildcard, standing for any run of characters, the empty one
// included. On a mismatch after a star, the star takes one more character and matching resumes.
// Example: "a*c" against "abc" matches 'a', records the star at mark 1, fails 'c' against 'b', so
// the star takes 'b' and 'c' matches. Trailing stars match the empty rest.
bool GlobMatch(const std::string& pattern, const std::string& text) {
  size_t p = 0, t = 0, star = std::string::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Keys missing from the file leave the matching fields of `config` as they are; image entries are
// appended after any already there.
base::Error LoadClusterConfig(const std::string& path, ClusterConfig& config) {
  std::ifstream in(path);
  if (!in) return base::Error("cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
  auto doc = ParseYamlDocument(text.str());
  if (!doc) return base::Error(path + ": " + doc.error().message());
  if (!doc->is_object()) return base::Error(path + ": expected a map with \"images\"");
  // A missing key leaves `out` unchanged; fractions are kept to the millisecond and truncated, so
  // 1.5 becomes 1500 ms and 0.0004 becomes 0.
  auto seconds = [&](const json& v, const char* key, std::chrono::milliseconds& out) -> base::Error {
    if (!v.contains(key)) return {};
    if (!v[key].is_number() || v[key].get<double>() < 0) return base::Error(path + ": " + key + " must be a number of seconds");
    out = std::chrono::milliseconds(static_cast<long long>(v[key].get<double>() * 1000));
    return {};
  };
  auto behaviour = [&](const json& v, ImageBehaviour& b) -> base::Error {
    if (!v.is_object()) return base::Error(path + ": an image entry must be a map");
    b.image = v.value("image", "");
    // With no outcome given, an entry that names a program runs it, and any other entry succeeds.
    b.outcome = v.value("outcome", v.contains("program") ? "run" : "succeed");
    static const std::set<std::string> kOutcomes = {"run", "succeed", "fail", "hang", "creating", "never-start"};
    if (!kOutcomes.count(b.outcome)) return base::Error(path + ": unknown outcome \"" + b.outcome + "\"");
    b.program = v.value("program", "");
    if (b.outcome == "run" && (b.program.empty() || b.program[0] != '/'))
      return base::Error(path + ": outcome run needs an absolute program path");
    // Arguments that are not strings are passed as JSON text, so 5 becomes "5" and true becomes
    // "true".
    if (v.contains("args"))
      for (const json& a : v["args"]) b.args.push_back(a.is_string() ? a.get<std::string>() : a.dump());
    // A "fail" outcome exits with 1 unless exitCode is given; every other outcome defaults to 0.
    b.exit_code = v.value("exitCode", b.outcome == "fail" ? 1 : 0);
    b.log = v.value("log", "");
    return seconds(v, "delaySeconds", b.delay);
  };
  if (doc->contains("images")) {
    if (!(*doc)["images"].is_array()) return base::Error(path + ": images must be a list");
    for (const json& v : (*doc)["images"]) {
      ImageBehaviour b;
      if (auto e = behaviour(v, b)) return e;
      // Only list entries need a pattern; the "default" entry is used when no pattern matches, so
      // it needs none.
      if (b.image.empty()) return base::Error(path + ": every image entry needs an image pattern");
      config.images.push_back(b);
    }
  }
  if (doc->contains("default"))
    if (auto e = behaviour((*doc)["default"], config.fallback)) return e;
  if (auto e = seconds(*doc, "gcDelaySeconds", config.gc_delay)) return e;
  if (auto e = seconds(*doc, "startDelaySeconds", config.start_delay)) return e;
  if (auto e = seconds(*doc, "backoffSeconds", config.backoff_base)) return e;
  return {};
}

struct Cluster::Impl {
  Store& store;
  ClusterConfig config;
  std::thread thread;
  std::atomic<bool> stopping{false};
  std::atomic<bool> node_lost{false};
  // File descriptor from `Store::Subscribe`; the loop polls it so that a store change ends the
  // wait before the tick runs out.
  int wake = -1;
  // Entries are added when the kubelet first sees a pod and are removed, with `Cleanup`, once the
  // pod has left the store.
  std::map<std::string, PodRun> pods;       // by pod uid
  std::map<std::string, JobMemory> jobs;    // by job uid
  // Keyed by "orphan/", "delete/", "release/" or "dangling/" followed by a uid; the value is the
  // first round in which the action was wanted.
  std::map<std::string, Clock::time_point> pending;  // garbage collector actions waiting for their delay

  Impl(Store& s, ClusterConfig c) : store(s), config(std::move(c)) {}

  void Loop();
  void Kubelet(const std::vector<std::pair<std::string, json>>& all);
  void JobController(const std::vector<std::pair<std::string, json>>& all);
  void Collector(const std::vector<std::pair<std::string, json>>& all);

  // The first pattern in file order wins; the result is a reference into `config`, and
  // `ContainerRun` keeps its own copy.
  const ImageBehaviour& BehaviourFor(const std::string& image) const {
    for (const ImageBehaviour& b : config.images)
      if (GlobMatch(b.image, image)) return b;
    return config.fallback;
  }
  // True once `key` has waited for the collector's delay.
  bool Due(const std::string& key, std::set<std::string>& seen) {
    seen.insert(key);
    // emplace keeps an existing timestamp, so the delay counts from the first round the key was
    // asked for; adding the key to `seen` keeps it from being pruned at the end of `Collector`.
    // With a zero delay this is true on the first call.
    auto [it, fresh] = pending.emplace(key, Clock::now());
    return Clock::now() - it->second >= config.gc_delay;
  }

  // Pod set-up for a container: files of the volumes under the pod's root and the
  // environment. An error text is the waiting message; `config_error` tells whether it
  // is a configuration error (missing key) or a volume that is not there yet.
  std::optional<std::string> Prepare(PodRun& run, const json& pod, const json& container,
                                     std::vector<std::string>& env, bool& config_error);
  void StartContainer(PodRun& run, ContainerRun& c, const json& pod, const json& spec);
  void Terminate(ContainerRun& c, int code);
  void Drain(PodRun& run, ContainerRun& c);
  void Cleanup(PodRun& run);
  json PodStatus(const PodRun& run, const json& pod) const;
};

// Pod roots go under TMPDIR, or under /tmp when TMPDIR is unset or empty.
Cluster::Cluster(Store& store, ClusterConfig config) : impl_(std::make_unique<Impl>(store, std::move(config))) {
  if (impl_->config.work_dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    impl_->config.work_dir = tmp && *tmp ? tmp : "/tmp";
  }
}

Cluster::~Cluster() { Stop(); }

// The subscription is taken before the thread starts, so `wake` is set before `Loop` first reads
// it.
void Cluster::Start() {
  impl_->store.EnableControllers();
  impl_->wake = impl_->store.Subscribe();
  impl_->thread = std::thread([this] { impl_->Loop(); });
}

// Without a running thread this returns at once, so calling it a second time, or from the
// destructor after an explicit Stop, does nothing. The thread is joined before the pods are
// cleaned up because `pods` belongs to the loop thread while it runs.
void Cluster::Stop() {
  if (!impl_->thread.joinable()) return;
  impl_->stopping = true;
  impl_->thread.join();
  for (auto& [uid, run] : impl_->pods) impl_->Cleanup(run);
  impl_->pods.clear();
  impl_->store.Unsubscribe(impl_->wake);
}

// While lost, the kubelet step is skipped: statuses stop changing and processes are neither
// drained nor reaped. Jobs and the collector keep working on whatever the store holds.
void Cluster::SetNodeLost(bool lost) { impl_->node_lost = lost; }

void Cluster::Impl::Loop() {
  while (!stopping) {
    // Pending wake-ups are emptied before the snapshot, so a change made after the snapshot is
    // still signalled and shortens the next wait.
    Store::DrainSubscription(wake);
    try {
      auto all = store.Snapshot();
      if (!node_lost) Kubelet(all);
      JobController(all);
      Collector(all);
    } catch (const std::exception& e) {
      // A fault here must not end the server; the next round starts afresh.
      std::fprintf(stderr, "fake-kube-apiserver: controllers: %s\n", e.what());
    }
    // Sleeps until the store changes or one tick has passed.
    pollfd p{wake, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(config.tick.count()));
  }
}

std::optional<std::string> Cluster::Impl::Prepare(PodRun& run, const json& pod, const json& container,
                                                   std::vector<std::string>& env, bool& config_error) {
  namespace fs = std::filesystem;
  // Reset first, so a successful return or a volume problem always leaves it false.
  config_error = false;
  const std::string ns = run.ns;
  // Each lookup scans a fresh snapshot of that type and returns the first object whose namespace
  // and name match.
  auto read = [&](const char* type_key, const std::string& name) -> std::optional<json> {
    for (auto& [key, obj] : store.Snapshot(type_key))
      if (Meta(obj, "namespace") == ns && Meta(obj, "name") == name) return obj;
    return std::nullopt;
  };
  // Values of a Secret (decoded) or ConfigMap.
  auto values = [&](const json& obj, bool secret) {
    std::map<std::string, std::string> out;
    json data = obj.value("data", json::object()), binary = obj.value("binaryData", json::object());
    for (const auto& [k, v] : data.items())
      if (v.is_string()) out[k] = secret ? Unbase64(v.get<std::string>()).value_or("") : v.get<std::string>();
    if (!secret)
      for (const auto& [k, v] : binary.items())
        if (v.is_string()) out[k] = Unbase64(v.get<std::string>()).value_or("");
    return out;
  };
  const json& spec = pod["spec"];
  std::error_code ec;
  // Volumes that this container mounts.
  for (const json& m : container.value("volumeMounts", json::array())) {
    // The mount path is taken below the pod's root, so "/etc/cfg" becomes ROOT/etc/cfg.
    auto rel = SafeRelative(m.value("mountPath", ""));
    if (!rel) return "MountVolume.SetUp failed: mount path " + m.value("mountPath", "") + " leaves the pod's root";
    fs::path dir = fs::path(run.root) / *rel;
    json found;
    // When several volumes have the same name, the last one wins.
    for (const json& v : spec.value("volumes", json::array()))
      if (v.value("name", "") == m.value("name", "")) found = v;
    // Not marked as a configuration error, so the container keeps waiting as ContainerCreating and
    // is tried again.
    if (found.is_null()) return "volume " + m.value("name", "") + " not found";
    const json* volume = &found;
    // Errors here and in the other filesystem calls that take `ec` are ignored.
    fs::create_directories(dir, ec);
    // A volume with both a secret and a configMap source gets the files of both in the same
    // directory.
    for (const char* source : {"secret", "configMap"}) {
      if (!volume->contains(source)) continue;
      const json& src = (*volume)[source];
      bool secret = std::string(source) == "secret";
      std::string name = src.value(secret ? "secretName" : "name", "");
      auto obj = read(secret ? "/secrets" : "/configmaps", name);
      if (!obj) {
        // An optional source that is missing is skipped, leaving the mount directory empty.
        if (src.value("optional", false)) continue;
        return std::string("MountVolume.SetUp failed for volume \"") + m.value("name", "") + "\" : " +
               (secret ? "secret" : "configmap") + " \"" + name + "\" not found";
      }
      auto data = values(*obj, secret);
      std::vector<std::pair<std::string, std::string>> files;
      // With items, only the listed keys are written, each under its own path, and a listed key
      // that is missing stops the whole start; without items, every key becomes a file named after
      // it.
      if (src.contains("items")) {
        for (const json& item : src["items"]) {
          auto it = data.find(item.value("key", ""));
          if (it == data.end()) return "MountVolume.SetUp failed: key " + item.value("key", "") + " not found";
          files.emplace_back(item.value("path", ""), it->second);
        }
      } else {
        for (auto& [k, v] : data) files.emplace_back(k, v);
      }
      for (auto& [file, content] : files) {
        auto frel = SafeRelative(file);
        // File names are kept below the mount directory like mount paths, and an empty name is
        // rejected. Each file is written with owner read and write permissions only.
        if (!frel || frel->empty()) return "MountVolume.SetUp failed: bad file name " + file;
        fs::path target = dir / *frel;
        fs::create_directories(target.parent_path(), ec);
        std::ofstream(target, std::ios::binary) << content;
        fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, ec);
      }
    }
  }
  // The service account, where a pod's programs look for it (below the root).
  if (!config.token.empty() && spec.value("automountServiceAccountToken", true)) {
    fs::path sa = fs::path(run.root) / "var/run/secrets/kubernetes.io/serviceaccount";
    fs::create_directories(sa, ec);
    fs::permissions(sa, fs::perms::owner_all, ec);
    std::ofstream(sa / "token") << config.token;
    std::ofstream(sa / "ca.crt") << config.ca_pem;
    std::ofstream(sa / "namespace") << ns;
  }
  // The container's environment is built from scratch: these entries, then the service address,
  // then envFrom, then env, all in that order.
  env = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOSTNAME=" + run.name, "FAKE_KUBE_ROOT=" + run.root};
  if (config.api_port > 0) {
    env.push_back("KUBERNETES_SERVICE_HOST=" + config.api_host);
    env.push_back("KUBERNETES_SERVICE_PORT=" + std::to_string(config.api_port));
  }
  // Each key becomes PREFIX+key; a missing non-optional source is a configuration error, so the
  // container waits with CreateContainerConfigError.
  for (const json& from : container.value("envFrom", json::array())) {
    for (const char* ref : {"configMapRef", "secretRef"}) {
      if (!from.contains(ref)) continue;
      bool secret = std::string(ref) == "secretRef";
      auto obj = read(secret ? "/secrets" : "/configmaps", from[ref].value("name", ""));
      if (!obj) {
        if (from[ref].value("optional", false)) continue;
        config_error = true;
        return std::string(secret ? "secret" : "configmap") + " \"" + from[ref].value("name", "") + "\" not found";
      }
      for (auto& [k, v] : values(*obj, secret)) env.push_back(from.value("prefix", "") + k + "=" + v);
    }
  }
  for (const json& e : container.value("env", json::array())) {
    std::string name = e.value("name", ""), value = e.value("value", "");
    if (e.contains("valueFrom")) {
      const json& from = e["valueFrom"];
      // Field paths that are not listed give an empty value.
      if (from.contains("fieldRef")) {
        std::string field = from["fieldRef"].value("fieldPath", "");
        value = field == "metadata.name" ? run.name : field == "metadata.namespace" ? ns
              : field == "metadata.uid" ? run.uid : field == "spec.nodeName" ? kNode
              : field == "status.podIP" || field == "status.hostIP" ? "127.0.0.1"
              : field == "spec.serviceAccountName" ? spec.value("serviceAccountName", "") : "";
      }
      // An optional source or key that is missing leaves `value` as it was, and the variable is
      // still added.
      for (const char* ref : {"configMapKeyRef", "secretKeyRef"}) {
        if (!from.contains(ref)) continue;
        bool secret = std::string(ref) == "secretKeyRef";
        const json& r = from[ref];
        auto obj = read(secret ? "/secrets" : "/configmaps", r.value("name", ""));
        std::map<std::string, std::string> data;
        if (obj) data = values(*obj, secret);
        auto it = data.find(r.value("key", ""));
        if (it == data.end()) {
          if (r.value("optional", false)) continue;
          config_error = true;
          // The message depends on which part is missing: the key in a source that was found, or
          // the source itself.
          return obj ? "couldn't find key " + r.value("key", "") + " in " + (secret ? "Secret " : "ConfigMap ") + ns +
                           "/" + r.value("name", "")
                     : std::string(secret ? "secret" : "configmap") + " \"" + r.value("name", "") + "\" not found";
        }
        value = it->second;
      }
    }
    env.push_back(name + "=" + value);
  }
  return std::nullopt;
}

void Cluster::Impl::StartContainer(PodRun& run, ContainerRun& c, const json& pod, const json& spec) {
  const ImageBehaviour& b = c.behaviour;
  // A "creating" container never gets past this point, so Prepare never runs for it and it stays
  // waiting for good.
  if (b.outcome == "creating") return;  // stays waiting
  std::vector<std::string> env;
  bool config_error = false;
  // On a problem the container goes back to waiting and is tried again after four ticks, for
  // example 400 ms with a 100 ms tick.
  if (auto problem = Prepare(run, pod, spec, env, config_error)) {
    c.waiting_reason = config_error ? "CreateContainerConfigError" : "ContainerCreating";
    c.waiting_message = *problem;
    c.start_after = Clock::now() + config.tick * 4;  // try again shortly
    return;
  }
  c.waiting_message.clear();
  c.state = ContainerRun::kRunning;
  c.started_at = NowRfc3339();
  // Scripted outcomes start no process. Their log is added once, ending in a newline. "hang" gets
  // no finish time and runs until the pod is deleted; the other outcomes end after the configured
  // delay.
  if (b.outcome != "run") {
    if (!b.log.empty()) store.AppendLog(run.uid, c.name, b.log.back() == '\n' ? b.log : b.log + "\n");
    if (b.outcome != "hang") c.finish_at = Clock::now() + b.delay;
    return;
  }
  // The argument vector is the configured program, then the entry's args, then the container's
  // command, then its args. Example: program /bin/sh, args ["-c"] and command ["echo hi"] give
  // /bin/sh -c "echo hi".
  std::vector<std::string> args = {b.program};
  args.insert(args.end(), b.args.begin(), b.args.end());
  for (const char* k : {"command", "args"})
    for (const json& a : spec.value(k, json::array())) args.push_back(a.is_string() ? a.get<std::string>() : a.dump());
  // The pointers point into `args` and `env`, which stay alive until execve.
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int fds[2];
  // Without a pipe no process is started, and the container ends at once with code 128.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    Terminate(c, 128);
    return;
  }
  std::string root = run.root;
  // In the child, setpgid(0,0) makes the process lead its own group, so kill(-pid) also reaches
  // its descendants. stdin comes from /dev/null, and stdout and stderr share the pipe. The dup2
  // copies lack O_CLOEXEC, so they survive execve while the original descriptors close. A failed
  // chdir exits with 126 and a failed exec with 127.
  pid_t pid = fork();
  if (pid == 0) {
    // The server blocks and ignores signals for its own reasons; a container starts clean.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    setpgid(0, 0);
    int null = ::open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    if (chdir(root.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    Terminate(c, 128);
    return;
  }
  // setpgid is called in the parent as well, so the group exists before any kill(-pid), whichever
  // process runs first after fork.
  setpgid(pid, pid);
  // Non-blocking, so Drain stops as soon as no output is waiting instead of stalling the loop.
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  c.pid = pid;
  c.out = fds[0];
}

// A container that never started gets the finish time as its start time too, so the status always
// shows both.
void Cluster::Impl::Terminate(ContainerRun& c, int code) {
  c.state = ContainerRun::kTerminated;
  c.exit_code = code;
  c.finished_at = NowRfc3339();
  if (c.started_at.empty()) c.started_at = c.finished_at;
}

// Reads until the pipe is empty (read returns -1) or reaches end of file; only end of file closes
// the descriptor.
void Cluster::Impl::Drain(PodRun& run, ContainerRun& c) {
  if (c.out < 0) return;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(c.out, buf, sizeof buf);
    if (n > 0) {
      store.AppendLog(run.uid, c.name, std::string(buf, static_cast<size_t>(n)));
      continue;
    }
    if (n == 0) {
      ::close(c.out);
      c.out = -1;
    }
    break;
  }
}

// SIGKILL goes to the whole process group, and waitpid reaps the child. Used by Stop and for pods
// that have left the store.
void Cluster::Impl::Cleanup(PodRun& run) {
  for (ContainerRun& c : run.containers) {
    if (c.pid > 0) {
      ::kill(-c.pid, SIGKILL);
      ::waitpid(c.pid, nullptr, 0);
      c.pid = -1;
    }
    if (c.out >= 0) ::close(c.out);
    c.out = -1;
  }
  if (!run.root.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(run.root, ec);
  }
}

json Cluster::Impl::PodStatus(const PodRun& run, const json& pod) const {
  // Starts from the stored status, so fields that are not written here keep their values.
  json status = pod.value("status", json::object());
  if (run.unschedulable) {
    status["phase"] = "Pending";
    status["conditions"] = {{{"type", "PodScheduled"}, {"status", "False"}, {"lastProbeTime", nullptr},
                             {"lastTransitionTime", pod["metadata"].value("creationTimestamp", "")},
                             {"reason", "Unschedulable"},
                             {"message", "0/1 nodes are available: 1 node(s) didn't match Pod's node affinity/selector."}}};
    return status;
  }
  // All containers terminated gives Succeeded when every exit code is 0 and Failed otherwise.
  // Otherwise the phase is Running when any container has started, else Pending. Example: one
  // exited 0 and one running gives Running. A pod without containers counts as done and Succeeded.
  bool all_done = true, all_ok = true, any_started = false, all_ready = true;
  json statuses = json::array();
  for (const ContainerRun& c : run.containers) {
    json state;
    if (c.state == ContainerRun::kWaiting) {
      state = {{"waiting", {{"reason", c.waiting_reason}}}};
      if (!c.waiting_message.empty()) state["waiting"]["message"] = c.waiting_message;
      all_done = false;
      all_ready = false;
    } else if (c.state == ContainerRun::kRunning) {
      state = {{"running", {{"startedAt", c.started_at}}}};
      all_done = false;
      any_started = true;
    } else {
      state = {{"terminated", {{"exitCode", c.exit_code}, {"reason", c.exit_code == 0 ? "Completed" : "Error"},
                               {"startedAt", c.started_at}, {"finishedAt", c.finished_at},
                               {"containerID", "fake://" + run.uid + "/" + c.name}}}};
      all_ok = all_ok && c.exit_code == 0;
      all_ready = false;
      any_started = true;
    }
    // There are no probes, so a container is ready and started exactly while it is running.
    bool running = c.state == ContainerRun::kRunning;
    json cs = {{"name", c.name}, {"image", c.image}, {"imageID", ""}, {"ready", running},
               {"started", running}, {"restartCount", c.restarts}, {"state", state}, {"lastState", c.last_state}};
    if (c.state != ContainerRun::kWaiting) cs["containerID"] = "fake://" + run.uid + "/" + c.name;
    statuses.push_back(cs);
  }
  std::string phase = all_done ? (all_ok ? "Succeeded" : "Failed") : any_started ? "Running" : "Pending";
  auto cond = [&](const char* type, bool ok, const char* reason) {
    json c = {{"type", type}, {"status", ok ? "True" : "False"}, {"lastProbeTime", nullptr},
              {"lastTransitionTime", run.start_time}};
    if (!ok && reason) c["reason"] = reason;
    return c;
  };
  // The reason given on the Ready conditions when they are False.
  const char* not_ready = all_done ? "PodCompleted" : "ContainersNotReady";
  status["phase"] = phase;
  status["conditions"] = {cond("PodReadyToStartContainers", true, nullptr), cond("Initialized", true, nullptr),
                          cond("Ready", all_ready, not_ready), cond("ContainersReady", all_ready, not_ready),
                          cond("PodScheduled", true, nullptr)};
  status["hostIP"] = "127.0.0.1";
  status["hostIPs"] = {{{"ip", "127.0.0.1"}}};
  status["podIP"] = "127.0.0.1";
  status["podIPs"] = {{{"ip", "127.0.0.1"}}};
  status["startTime"] = run.start_time;
  status["containerStatuses"] = statuses;
  status["qosClass"] = "BestEffort";
  return status;
}

void Cluster::Impl::Kubelet(const std::vector<std::pair<std::string, json>>& all) {
  // Uids seen in this snapshot; any run whose uid is missing is cleaned up at the end.
  std::set<std::string> present;
  for (const auto& [key, pod] : all) {
    if (key != "/pods") continue;
    std::string uid = Meta(pod, "uid");
    present.insert(uid);
    auto it = pods.find(uid);
    bool deleting = pod["metadata"].contains("deletionTimestamp");
    if (it == pods.end()) {
      // A pod first seen while being deleted or already finished is never run.
      if (deleting || Terminal(pod)) continue;
      PodRun run;
      run.ns = Meta(pod, "namespace");
      run.name = Meta(pod, "name");
      run.uid = uid;
      run.start_time = NowRfc3339();
      for (const json& c : pod["spec"].value("containers", json::array())) {
        ContainerRun cr;
        cr.name = c.value("name", "");
        cr.image = c.value("image", "");
        cr.behaviour = BehaviourFor(cr.image);
        cr.start_after = Clock::now() + config.start_delay;
        // Any "never-start" container makes the whole pod unschedulable: no root directory, no
        // nodeName, and no container is started.
        run.unschedulable = run.unschedulable || cr.behaviour.outcome == "never-start";
        run.containers.push_back(cr);
      }
      if (!run.unschedulable) {
        std::string pattern = config.work_dir + "/fake-kube-pod-XXXXXX";
        if (mkdtemp(pattern.data())) run.root = pattern;
      }
      it = pods.emplace(uid, std::move(run)).first;
      PodRun& r = it->second;
      // On first sight the pod is bound to the node and given its initial status, in which every
      // container is waiting, so the phase is Pending.
      store.Mutate("/pods", r.ns, r.name, uid, [&](json& obj) {
        if (!r.unschedulable) obj["spec"]["nodeName"] = kNode;
        obj["status"] = PodStatus(r, obj);
        return true;
      });
      continue;
    }
    PodRun& run = it->second;
    // Nothing runs in an unschedulable pod, so a deletion request removes it at once.
    if (run.unschedulable) {
      if (deleting) store.DeleteByKey("/pods", run.ns, run.name, {.grace_period_seconds = 0});
      continue;
    }
    // Deletion: stop the containers gracefully, then for good at the end of the grace period.
    if (deleting && !run.stopping) {
      // Done once per pod. Process containers get SIGTERM sent to their group. Running scripted
      // ones end with 143 (128+SIGTERM). Waiting ones are marked terminated with 137 (128+SIGKILL)
      // without ever starting. A grace of 0 puts kill_at at now, so SIGKILL follows in the same
      // round.
      run.stopping = true;
      long long grace = pod["metadata"].value("deletionGracePeriodSeconds", 0LL);
      run.kill_at = Clock::now() + std::chrono::seconds(grace);
      for (ContainerRun& c : run.containers) {
        if (c.state == ContainerRun::kRunning && c.pid > 0) ::kill(-c.pid, SIGTERM);
        else if (c.state == ContainerRun::kRunning) Terminate(c, 143);  // scripted containers heed SIGTERM
        else if (c.state == ContainerRun::kWaiting) c.state = ContainerRun::kTerminated, c.exit_code = 137,
                                                    c.finished_at = NowRfc3339(), c.started_at = c.finished_at;
      }
    }
    // After the grace period, SIGKILL is sent again every round until the process is reaped.
    if (run.stopping && Clock::now() >= run.kill_at)
      for (ContainerRun& c : run.containers)
        if (c.pid > 0) ::kill(-c.pid, SIGKILL);
    std::string restart = pod["spec"].value("restartPolicy", "Always");
    for (size_t i = 0; i < run.containers.size(); ++i) {
      ContainerRun& c = run.containers[i];
      // Containers are matched to the pod spec by position, in the order they were read when the
      // run was created.
      const json& spec = pod["spec"]["containers"][i];
      if (c.state == ContainerRun::kWaiting && !run.stopping && Clock::now() >= c.start_after)
        StartContainer(run, c, pod, spec);
      if (c.state == ContainerRun::kRunning) {
        Drain(run, c);
        // Output is drained before and after reaping so the last output reaches the log. The exit
        // code is either the exit status or 128 plus the signal, so SIGKILL gives 137.
        if (c.pid > 0) {
          int status = 0;
          if (::waitpid(c.pid, &status, WNOHANG) == c.pid) {
            Drain(run, c);
            c.pid = -1;
            if (c.out >= 0) ::close(c.out);
            c.out = -1;
            Terminate(c, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
          }
        } else if (c.behaviour.outcome != "hang" && c.behaviour.outcome != "creating" && Clock::now() >= c.finish_at) {
          Terminate(c, c.behaviour.outcome == "fail" ? c.behaviour.exit_code : 0);
        }
      }
      // Restart in place where the pod's policy says so.
      if (c.state == ContainerRun::kTerminated && !run.stopping &&
          (restart == "Always" || (restart == "OnFailure" && c.exit_code != 0))) {
        // Always restarts even after exit 0, OnFailure only after a non-zero code, and Never keeps
        // the container terminated. Each restart waits the start delay again, with no growing
        // back-off, and increases restartCount.
        c.last_state = {{"terminated", {{"exitCode", c.exit_code}, {"reason", c.exit_code == 0 ? "Completed" : "Error"},
                                        {"startedAt", c.started_at}, {"finishedAt", c.finished_at},
                                        {"containerID", "fake://" + run.uid + "/" + c.name}}}};
        store.RotateLog(run.uid, c.name);
        ++c.restarts;
        c.state = ContainerRun::kWaiting;
        c.waiting_reason = "CrashLoopBackOff";
        c.waiting_message = "back-off restarting failed container " + c.name;
        c.started_at.clear();
        c.start_after = Clock::now() + config.start_delay;
      }
    }
    json status = PodStatus(run, pod);
    // The status is written only when it differs from the stored one, so a quiet pod causes no
    // store writes.
    if (status != pod.value("status", json())) {
      store.Mutate("/pods", run.ns, run.name, uid, [&](json& obj) {
        obj["status"] = status;
        return true;
      });
    }
    bool stopped = true;
    for (const ContainerRun& c : run.containers) stopped = stopped && c.state == ContainerRun::kTerminated;
    // Once deletion is under way and every container has terminated, the pod is removed with no
    // further grace.
    if (run.stopping && stopped) store.DeleteByKey("/pods", run.ns, run.name, {.grace_period_seconds = 0});
  }
  // Runs whose pods have left the store lose their processes and root directory.
  for (auto it = pods.begin(); it != pods.end();) {
    if (present.count(it->first)) {
      ++it;
      continue;
    }
    Cleanup(it->second);
    it = pods.erase(it);
  }
}

void Cluster::Impl::JobController(const std::vector<std::pair<std::string, json>>& all) {
  // Only references marked as controller with kind Job count here; a pod may be listed under
  // several uids.
  std::map<std::string, std::vector<const json*>> owned;  // job uid -> pods
  std::set<std::string> job_uids;
  for (const auto& [key, obj] : all) {
    if (key == "batch/jobs") job_uids.insert(Meta(obj, "uid"));
    if (key != "/pods") continue;
    for (const json& ref : obj["metadata"].value("ownerReferences", json::array()))
      if (ref.value("controller", false) && ref.value("kind", "") == "Job") owned[ref.value("uid", "")].push_back(&obj);
  }
  // Pods whose job is gone (or that were orphaned) are no longer counted by anyone.
  for (const auto& [key, pod] : all) {
    // A tracked pod whose controlling job is no longer in the snapshot loses the tracking
    // finalizer, since no job will ever count it.
    if (key != "/pods" || !Has(pod["metadata"].value("finalizers", json()), kTracking)) continue;
    bool tracked = false;
    for (const json& ref : pod["metadata"].value("ownerReferences", json::array()))
      tracked = tracked || (ref.value("controller", false) && job_uids.count(ref.value("uid", "")));
    if (tracked) continue;
    store.Mutate("/pods", Meta(pod, "namespace"), Meta(pod, "name"), Meta(pod, "uid"), [](json& obj) {
      json& f = obj["metadata"]["finalizers"];
      f.erase(std::remove(f.begin(), f.end(), kTracking), f.end());
      if (f.empty()) obj["metadata"].erase("finalizers");
      return true;
    });
  }
  auto now = Clock::now();
  for (const auto& [key, job] : all) {
    if (key != "batch/jobs") continue;
    std::string uid = Meta(job, "uid"), ns = Meta(job, "namespace"), name = Meta(job, "name");
    // Memory is created the first time a job is seen and dropped at the end once the job is gone.
    JobMemory& mem = jobs[uid];
    const json& spec = job["spec"];
    bool finished = HasTrueCondition(job, "Complete") || HasTrueCondition(job, "Failed");
    int active = 0, ready = 0, terminating = 0;
    std::vector<const json*> running;
    for (const json* pod : owned[uid]) {
      std::string puid = Meta(*pod, "uid");
      bool deleting = (*pod)["metadata"].contains("deletionTimestamp");
      std::string phase = PodPhase(*pod);
      // Each pod is counted once. Succeeded adds to succeeded. Failed adds to failed, and so does
      // any other pod deleted before the job finished, such as a running pod that was killed. Each
      // failure resets the back-off clock.
      if (!mem.counted.count(puid) && (phase == "Succeeded" || phase == "Failed" || (deleting && !finished))) {
        mem.counted.insert(puid);
        if (phase == "Succeeded") {
          ++mem.succeeded;
        } else {
          ++mem.failed;
          mem.last_failure = now;
        }
      }
      // Deleted pods that have not finished count as terminating; pods neither deleted nor
      // finished count as active.
      if (deleting && !Terminal(*pod)) ++terminating;
      if (!deleting && !Terminal(*pod)) {
        ++active;
        running.push_back(pod);
        if (HasTrueCondition(*pod, "Ready")) ++ready;
      }
    }
    // Counted pods no longer need to be held for the count.
    for (const json* pod : owned[uid]) {
      if (!mem.counted.count(Meta(*pod, "uid")) || !Has((*pod)["metadata"].value("finalizers", json()), kTracking)) continue;
      store.Mutate("/pods", ns, Meta(*pod, "name"), Meta(*pod, "uid"), [](json& obj) {
        json& f = obj["metadata"]["finalizers"];
        f.erase(std::remove(f.begin(), f.end(), kTracking), f.end());
        if (f.empty()) obj["metadata"].erase("finalizers");
        return true;
      });
    }
    // A job under deletion still has its pods counted and released, but its status is left alone
    // and no pods are created.
    if (job["metadata"].contains("deletionTimestamp")) continue;
    json status = job.value("status", json::object());
    if (!mem.seen) {
      // Counts survive a restart of the controller through the status.
      mem.succeeded = std::max(mem.succeeded, status.value("succeeded", 0LL));
      mem.failed = std::max(mem.failed, status.value("failed", 0LL));
      mem.seen = true;
    }
    json next = status;
    bool suspended = spec.value("suspend", false);
    if (!finished && !suspended) {
      // startTime is set the first time the job runs unsuspended, and the deadline is measured
      // from it.
      if (!next.contains("startTime")) next["startTime"] = NowRfc3339();
      auto start = ParseRfc3339(next["startTime"].get<std::string>()).value_or(Now());
      // -1 stands for completions not given.
      long long completions = spec.contains("completions") && spec["completions"].is_number()
                                  ? spec["completions"].get<long long>() : -1;
      long long parallelism = spec.value("parallelism", 1LL);
      auto fail = [&](const char* reason, const char* message) {
        json& conds = next["conditions"];
        if (!conds.is_array()) conds = json::array();
        conds.push_back(Condition("FailureTarget", reason, message));
        conds.push_back(Condition("Failed", reason, message));
        for (const json* pod : running)
          store.DeleteByKey("/pods", ns, Meta(*pod, "name"), {.propagation_policy = "Background"});
        finished = true;
      };
      // Checks come in a fixed order: deadline, then back-off limit, then success. With the
      // default limit 6, the seventh counted failure fails the job.
      if (spec.contains("activeDeadlineSeconds") && spec["activeDeadlineSeconds"].is_number() &&
          Now() >= start + std::chrono::seconds(spec["activeDeadlineSeconds"].get<long long>())) {
        fail("DeadlineExceeded", "Job was active longer than specified deadline");
      } else if (mem.failed > spec.value("backoffLimit", 6LL)) {
        fail("BackoffLimitExceeded", "Job has reached the specified backoff limit");
      } else if ((completions >= 0 && mem.succeeded >= completions) ||
                 (completions < 0 && mem.succeeded > 0 && active == 0)) {
        json& conds = next["conditions"];
        if (!conds.is_array()) conds = json::array();
        conds.push_back(Condition("SuccessCriteriaMet", "CompletionsReached", "Reached expected number of succeeded pods"));
        conds.push_back(Condition("Complete", "CompletionsReached", "Reached expected number of succeeded pods"));
        next["completionTime"] = NowRfc3339();
        for (const json* pod : running)
          store.DeleteByKey("/pods", ns, Meta(*pod, "name"), {.propagation_policy = "Background"});
        finished = true;
      } else {
        // Example: completions 5, parallelism 2 and 4 succeeded give min(2, 1) = 1 pod wanted.
        // Without completions, parallelism pods are wanted until the first success, then none.
        long long want = completions >= 0 ? std::min(parallelism, completions - mem.succeeded)
                                          : (mem.succeeded > 0 ? 0 : parallelism);
        // Back-off is base times 2^(failed-1), with the exponent capped at 10 and the result
        // capped at 6 minutes. Example: a 10 s base and 3 failures give 40 s. No failures means no
        // wait.
        std::chrono::milliseconds backoff(
            mem.failed > 0 ? config.backoff_base.count() * (1LL << std::min<long long>(mem.failed - 1, 10)) : 0);
        backoff = std::min<std::chrono::milliseconds>(backoff, std::chrono::minutes(6));
        if (want > active && now >= mem.last_failure + backoff) {
          json tmpl = spec.value("template", json::object());
          // Creates want minus active pods. A failed create leaves active unchanged, so the
          // missing pod is tried again in a later round.
          for (long long i = active; i < want; ++i) {
            json pod = {{"apiVersion", "v1"}, {"kind", "Pod"}, {"spec", tmpl.value("spec", json::object())}};
            json meta = tmpl.value("metadata", json::object());
            // The job name is cut to 57 characters before the dash and random suffix.
            meta["name"] = name.substr(0, 57) + "-" + RandomSuffix();
            meta["generateName"] = name.substr(0, 57) + "-";
            meta["namespace"] = ns;
            meta["labels"]["batch.kubernetes.io/controller-uid"] = uid;
            meta["labels"]["batch.kubernetes.io/job-name"] = name;
            meta["labels"]["controller-uid"] = uid;
            meta["labels"]["job-name"] = name;
            meta["ownerReferences"] = {{{"apiVersion", "batch/v1"}, {"kind", "Job"}, {"name", name}, {"uid", uid},
                                        {"controller", true}, {"blockOwnerDeletion", true}}};
            meta["finalizers"] = {kTracking};
            pod["metadata"] = meta;
            auto created = store.Create(Target{"", "v1", "pods", ns, ""}, pod);
            if (created) ++active;
          }
        }
      }
    }
    // Zero counts are removed from the status instead of being written as 0; active is 0 once the
    // job has finished.
    auto set_count = [&](const char* k, long long v) {
      if (v > 0) next[k] = v;
      else next.erase(k);
    };
    set_count("active", finished ? 0 : active);
    set_count("succeeded", mem.succeeded);
    set_count("failed", mem.failed);
    // ready and terminating are always written, even when they are 0.
    next["ready"] = finished ? 0 : ready;
    next["terminating"] = terminating;
    if (!next.contains("uncountedTerminatedPods")) next["uncountedTerminatedPods"] = json::object();
    if (next != status)
      store.Mutate("batch/jobs", ns, name, uid, [&](json& obj) {
        obj["status"] = next;
        return true;
      });
  }
  // Memory of jobs that are no longer in the snapshot is dropped.
  for (auto it = jobs.begin(); it != jobs.end();) it = job_uids.count(it->first) ? std::next(it) : jobs.erase(it);
}

void Cluster::Impl::Collector(const std::vector<std::pair<std::string, json>>& all) {
  std::set<std::string> seen;
  // The last object with a given uid wins; objects without a uid share the "" key.
  std::map<std::string, const std::pair<std::string, json>*> by_uid;
  std::map<std::string, std::vector<const std::pair<std::string, json>*>> dependents;  // owner uid -> objects
  for (const auto& entry : all) {
    by_uid[Meta(entry.second, "uid")] = &entry;
    for (const json& ref : entry.second["metadata"].value("ownerReferences", json::array()))
      dependents[ref.value("uid", "")].push_back(&entry);
  }
  // The mutator returns false when the object has no finalizer list.
  auto drop_finalizer = [&](const std::pair<std::string, json>& e, const std::string& finalizer) {
    store.Mutate(e.first, Meta(e.second, "namespace"), Meta(e.second, "name"), Meta(e.second, "uid"), [&](json& obj) {
      json& f = obj["metadata"]["finalizers"];
      if (!f.is_array()) return false;
      f.erase(std::remove(f.begin(), f.end(), finalizer), f.end());
      if (f.empty()) obj["metadata"].erase("finalizers");
      return true;
    });
  };
  for (const auto& entry : all) {
    const json& obj = entry.second;
    std::string uid = Meta(obj, "uid");
    const json& fins = obj["metadata"].value("finalizers", json::array());
    // Only objects already marked for deletion are handled in this pass.
    if (!obj["metadata"].contains("deletionTimestamp")) continue;
    // After the delay, every reference to this owner is removed from its dependents, and then the
    // orphan finalizer is dropped.
    if (Has(fins, "orphan") && Due("orphan/" + uid, seen)) {
      for (const auto* dep : dependents[uid])
        store.Mutate(dep->first, Meta(dep->second, "namespace"), Meta(dep->second, "name"), Meta(dep->second, "uid"),
                     [&](json& d) {
                       json& refs = d["metadata"]["ownerReferences"];
                       refs.erase(std::remove_if(refs.begin(), refs.end(),
                                                 [&](const json& r) { return r.value("uid", "") == uid; }),
                                  refs.end());
                       if (refs.empty()) d["metadata"].erase("ownerReferences");
                       return true;
                     });
      drop_finalizer(entry, "orphan");
    }
    // Any dependent blocks the release, even one that is already being deleted. Dependents not yet
    // deleted are deleted after the delay, and the finalizer is dropped only after no dependent
    // has been left for a further delay.
    if (Has(fins, "foregroundDeletion")) {
      bool blocked = false;
      for (const auto* dep : dependents[uid]) {
        blocked = true;
        if (!dep->second["metadata"].contains("deletionTimestamp") && Due("delete/" + Meta(dep->second, "uid"), seen))
          store.DeleteByKey(dep->first, Meta(dep->second, "namespace"), Meta(dep->second, "name"),
                            {.propagation_policy = "Background"});
      }
      if (!blocked && Due("release/" + uid, seen)) drop_finalizer(entry, "foregroundDeletion");
    }
  }
  // Dependents whose owners are all gone go too; references to owners that are gone
  // are dropped from dependents that still have another owner.
  for (const auto& entry : all) {
    const json& obj = entry.second;
    const json& refs = obj["metadata"].value("ownerReferences", json::array());
    if (refs.empty() || obj["metadata"].contains("deletionTimestamp")) continue;
    size_t gone = 0;
    // Owners count as gone when their uid is not in this snapshot.
    for (const json& r : refs) gone += by_uid.count(r.value("uid", "")) ? 0 : 1;
    if (gone == 0) continue;
    std::string uid = Meta(obj, "uid");
    // Each dangling dependent waits the collector's delay before anything is done to it.
    if (!Due("dangling/" + uid, seen)) continue;
    // With every owner gone the object is deleted; otherwise only the references to missing owners
    // are removed.
    if (gone == refs.size()) {
      store.DeleteByKey(entry.first, Meta(obj, "namespace"), Meta(obj, "name"), {.propagation_policy = "Background"});
    } else {
      store.Mutate(entry.first, Meta(obj, "namespace"), Meta(obj, "name"), uid, [&](json& d) {
        json& rs = d["metadata"]["ownerReferences"];
        rs.erase(std::remove_if(rs.begin(), rs.end(), [&](const json& r) { return !by_uid.count(r.value("uid", "")); }),
                 rs.end());
        return true;
      });
    }
  }
  // Keys not asked for in this round are forgotten, so a condition that clears and later comes
  // back waits the full delay again.
  for (auto it = pending.begin(); it != pending.end();) it = seen.count(it->first) ? std::next(it) : pending.erase(it);
}

}  // namespace fakekube
