// A request context: an optional deadline and a cancellation flag that blocking
// calls look at. Background() has neither, which is what the upload command uses.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace base {

class Context {
 public:
  static Context Background() { return Context(); }
  static Context WithDeadline(std::chrono::steady_clock::time_point deadline) {
    Context c;
    c.deadline_ = deadline;
    return c;
  }
  const std::optional<std::chrono::steady_clock::time_point>& deadline() const { return deadline_; }
  void Cancel() const { cancelled_->store(true); }
  bool Cancelled() const {
    return cancelled_->load() || (deadline_ && std::chrono::steady_clock::now() >= *deadline_);
  }

 private:
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace base
