/*
 * Keeps one process-wide clock behind a mutex, the system clock until ClockOverride swaps in
 * another and restores the saved one on destruction. Now and Sleep take a shared_ptr snapshot
 * under the lock, so the clock they use stays alive for the call.
 */
#include "base/clock.h"

#include <algorithm>
#include <thread>

namespace base {
namespace {

class RealClock : public Clock {
 public:
  SystemTime Now() override { return std::chrono::system_clock::now(); }
  Error Sleep(const Context& ctx, std::chrono::nanoseconds d) override {
    // Measured on the steady clock, so changes to wall time neither stretch nor cut the wait.
    auto end = std::chrono::steady_clock::now() + d;
    // Wake in short slices so a cancel is noticed promptly.
    constexpr auto kSlice = std::chrono::milliseconds(20);
    for (;;) {
      if (auto err = ctx.Err()) return err;
      auto now = std::chrono::steady_clock::now();
      if (now >= end) return {};
      std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(end - now, kSlice));
    }
  }
};

std::mutex g_mu;
std::shared_ptr<Clock>& Current() {
  static std::shared_ptr<Clock> clock = std::make_shared<RealClock>();
  return clock;
}

}  // namespace

Error FakeClock::Sleep(const Context& ctx, std::chrono::nanoseconds d) {
  // A done context returns its error without moving time forward.
  if (auto err = ctx.Err()) return err;
  Advance(d);
  return {};
}

Clock& ProcessClock() {
  std::lock_guard lock(g_mu);
  return *Current();
}

namespace {
std::shared_ptr<Clock> Snapshot() {
  std::lock_guard lock(g_mu);
  return Current();
}
}  // namespace

SystemTime Now() { return Snapshot()->Now(); }

// The clock is held for the whole wait, so replacing it meanwhile is safe.
Error Sleep(const Context& ctx, std::chrono::nanoseconds d) { return Snapshot()->Sleep(ctx, d); }

ClockOverride::ClockOverride(std::shared_ptr<Clock> clock) {
  std::lock_guard lock(g_mu);
  // Each guard restores exactly what it saved, so nested overrides must end in reverse order.
  previous_ = std::exchange(Current(), std::move(clock));
}

ClockOverride::~ClockOverride() {
  std::lock_guard lock(g_mu);
  Current() = std::move(previous_);
}

}  // namespace base
