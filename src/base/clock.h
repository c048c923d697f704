// The process clock: everything that compares times or waits asks it, so tests and
// simulators can replace it with one that advances on sleep.
//
//   auto start = base::Now();
//   if (auto err = base::Sleep(ctx, std::chrono::milliseconds(125)); err) return err;
//
// A replaced clock stays in force until the returned guard is destroyed.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include "base/context.h"
#include "base/error.h"

namespace base {

using SystemTime = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock time (what is written into records and compared with their times).
  virtual SystemTime Now() = 0;
  // Waits for d or until ctx is done; returns ctx's error when it was.
  virtual Error Sleep(const Context& ctx, std::chrono::nanoseconds d) = 0;
};

// A clock that only moves when slept on or advanced: Sleep returns at once after
// moving time forward by the span asked for.
class FakeClock : public Clock {
 public:
  explicit FakeClock(SystemTime start = SystemTime(std::chrono::seconds(1'700'000'000)))
      : now_(start) {}
  SystemTime Now() override {
    std::lock_guard lock(mu_);
    return now_;
  }
  Error Sleep(const Context& ctx, std::chrono::nanoseconds d) override;
  void Advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mu_);
    now_ += std::chrono::duration_cast<SystemTime::duration>(d);
  }

 private:
  std::mutex mu_;
  SystemTime now_;
};

// The clock in force (the real one unless replaced).
Clock& ProcessClock();
SystemTime Now();
Error Sleep(const Context& ctx, std::chrono::nanoseconds d);

// Replaces the process clock until the guard goes away.
class [[nodiscard]] ClockOverride {
 public:
  explicit ClockOverride(std::shared_ptr<Clock> clock);
  ~ClockOverride();
  ClockOverride(const ClockOverride&) = delete;
  ClockOverride& operator=(const ClockOverride&) = delete;

 private:
  std::shared_ptr<Clock> previous_;
};

}  // namespace base
