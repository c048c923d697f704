// Stopping a server on SIGINT or SIGTERM, and waiting for the stop to be over before
// the server is torn down.
//
//   sigset_t signals = ...;  // blocked in every thread before any is started
//   auto server = ...;
//   tools::StopOnSignals stopper(signals, [&] { server->Stop(); });
//   server->Run();
//   // stopper's destructor joins its thread before server goes away
#pragma once

#include <signal.h>

#include <atomic>
#include <functional>
#include <thread>

namespace tools {

// Blocks SIGINT and SIGTERM in the calling thread (threads it starts later inherit
// that) and ignores SIGPIPE (a client that hangs up fails a write, nothing more);
// returns the two signals for StopOnSignals. Call first thing in main().
sigset_t BlockStopSignals();

class StopOnSignals {
 public:
  // Waits in a thread of its own for one of `signals` (which must be blocked in
  // every thread) and then calls stop once.
  StopOnSignals(const sigset_t& signals, std::function<void()> stop);
  // Returns once the thread has ended: when no signal came, it is woken and does
  // not call stop; when one did, this waits until stop has returned.
  ~StopOnSignals();

  StopOnSignals(const StopOnSignals&) = delete;
  StopOnSignals& operator=(const StopOnSignals&) = delete;

 private:
  sigset_t signals_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace tools
