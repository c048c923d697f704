#include "simkit/stop_signals.h"

#include <pthread.h>

namespace tools {

sigset_t BlockStopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return signals;
}

StopOnSignals::StopOnSignals(const sigset_t& signals, std::function<void()> stop) : signals_(signals) {
  thread_ = std::thread([this, stop = std::move(stop)] {
    int sig = 0;
    sigwait(&signals_, &sig);
    if (!done_.exchange(true)) stop();
  });
}

StopOnSignals::~StopOnSignals() {
  if (!done_.exchange(true)) {
    // The server ended on its own: wake the waiting thread with one of its signals
    // (taken by its sigwait, as every thread blocks them).
    for (int s = 1; s < NSIG; ++s) {
      if (sigismember(&signals_, s) == 1) {
        pthread_kill(thread_.native_handle(), s);
        break;
      }
    }
  }
  thread_.join();
}

}  // namespace tools
