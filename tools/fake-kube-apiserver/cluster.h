// The controllers that make the fake cluster run Jobs (switched on per server):
//  * a Job controller: pods named <job>-<5 random> with the template's labels, the
//    job-name and controller-uid labels, a controlling owner reference and the job
//    tracking finalizer; job status (active, ready, terminating, startTime,
//    succeeded, failed, completionTime) and the SuccessCriteriaMet/Complete and
//    FailureTarget/Failed conditions, with backoffLimit (a back-off between failed
//    pods, doubling from a base) and activeDeadlineSeconds;
//  * a kubelet stand-in that places pods on one node and moves them through Pending,
//    waiting (ContainerCreating), Running and terminated, as the image table says:
//    run a local program, or a scripted outcome. Output becomes the container's log;
//    restartPolicy OnFailure/Always restarts in place (the previous log is kept);
//  * graceful pod deletion: SIGTERM, then SIGKILL when the grace period ends; a
//    switch makes the node "lost" so that its pods stay Terminating;
//  * a garbage collector with a configurable delay: Foreground owners wait for their
//    dependents, Orphan owners have them released, dependents of vanished owners go.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "fake-kube-apiserver/store.h"

namespace fakekube {

// What happens to a container whose image matches `image` (a glob: * matches any text).
struct ImageBehaviour {
  std::string image;
  // "run" (the program), "succeed", "fail", "hang", "creating" (waits in
  // ContainerCreating), "never-start" (the pod is never scheduled).
  std::string outcome = "succeed";
  std::string program;                 // for "run": an absolute path
  std::vector<std::string> args;       // put before the container's command and args
  int exit_code = 1;                   // for "fail"
  std::string log;                     // output of a scripted outcome
  std::chrono::milliseconds delay{0};  // running time of a scripted outcome
};

struct ClusterConfig {
  std::vector<ImageBehaviour> images;  // first match wins
  ImageBehaviour fallback;             // for images nothing matches
  std::chrono::milliseconds gc_delay{200};
  std::chrono::milliseconds start_delay{100};      // time spent in ContainerCreating
  std::chrono::milliseconds backoff_base{10000};  // first back-off after a failed pod
  std::chrono::milliseconds tick{50};
  std::string work_dir;  // where pod roots are made (default: $TMPDIR or /tmp)
  // For the service account files and variables of pods (may stay empty).
  std::string api_host;
  int api_port = 0;
  std::string token;
  std::string ca_pem;
};

// Reads the image table: YAML or JSON with "images" (a list of behaviours with the
// keys image, outcome, program, args, exitCode, log, delaySeconds) and "default"
// (one behaviour without image), and the settings gcDelaySeconds,
// startDelaySeconds and backoffSeconds.
base::Error LoadClusterConfig(const std::string& path, ClusterConfig& config);

class Cluster {
 public:
  Cluster(Store& store, ClusterConfig config);
  ~Cluster();  // stops the controllers and every container still running
  void Start();
  void Stop();
  // A lost node: its pods are left as they are, deletions included.
  void SetNodeLost(bool lost);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// True when `text` matches the glob `pattern` (* matches any run of characters).
bool GlobMatch(const std::string& pattern, const std::string& text);

}  // namespace fakekube
