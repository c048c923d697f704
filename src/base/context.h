// A request context: an optional deadline and a cancellation flag that blocking
// calls look at. Background() has neither, which is what the upload command uses.
//
//   auto ctx = base::Context::WithTimeout(base::Context::Background(), std::chrono::seconds(30));
//   auto resp = client.Do(ctx, req);
//   if (!resp && base::IsContextError(resp.error())) ...   // ran out of time or was cancelled
//
// Copies share one state: cancelling a copy cancels them all. A context made from
// a parent (WithTimeout, WithDeadline, WithCancel) is done when its parent is, and
// never earlier than its own deadline; cancelling it leaves the parent alone.
// Cancel() may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace base {

// Kinds of the errors of a done context; their texts are "context canceled" and
// "context deadline exceeded".
inline constexpr std::string_view kContextCanceled = "context.Canceled";
inline constexpr std::string_view kContextDeadlineExceeded = "context.DeadlineExceeded";

// True when err, or an error it wraps, says that a context ended the call.
inline bool IsContextError(const Error& err) {
  return HasKind(err, kContextCanceled) || HasKind(err, kContextDeadlineExceeded);
}

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  static Context Background() { return Context(); }
  // A context without parent that ends at deadline.
  static Context WithDeadline(Clock::time_point deadline) { return WithDeadline(Background(), deadline); }
  // A child of parent that ends at deadline, or earlier when the parent does.
  static Context WithDeadline(const Context& parent, Clock::time_point deadline) {
    Context c = WithCancel(parent);
    if (!c.deadline_ || deadline < *c.deadline_) c.deadline_ = deadline;
    return c;
  }
  static Context WithTimeout(const Context& parent, Clock::duration timeout) {
    return WithDeadline(parent, Clock::now() + timeout);
  }
  // A child of parent with its own cancellation.
  static Context WithCancel(const Context& parent) {
    Context c;
    c.deadline_ = parent.deadline_;
    c.state_->parent = parent.state_;
    return c;
  }

  const std::optional<Clock::time_point>& deadline() const { return deadline_; }
  void Cancel() const { state_->cancelled.store(true); }
  // True once cancelled (here or in a parent) or past the deadline.
  bool Cancelled() const { return static_cast<bool>(Err()); }
  // Empty while the context runs; then "context deadline exceeded"
  // (kContextDeadlineExceeded) once past the deadline, whether or not it was also
  // cancelled, else "context canceled" (kContextCanceled).
  Error Err() const {
    if (deadline_ && Clock::now() >= *deadline_) {
      return Error("context deadline exceeded", std::string(kContextDeadlineExceeded));
    }
    for (const State* s = state_.get(); s != nullptr; s = s->parent.get()) {
      if (s->cancelled.load()) return Error("context canceled", std::string(kContextCanceled));
    }
    return {};
  }
  // Time left before the deadline (zero once past it); none without a deadline.
  std::optional<Clock::duration> Remaining() const {
    if (!deadline_) return std::nullopt;
    auto left = *deadline_ - Clock::now();
    return left > Clock::duration::zero() ? left : Clock::duration::zero();
  }

 private:
  struct State {
    std::atomic<bool> cancelled{false};
    std::shared_ptr<const State> parent;
  };
  std::optional<Clock::time_point> deadline_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace base
