// The simulators' worker pool for cpp-httplib: one thread per connection being
// served, started on demand up to a ceiling and ended after a while without work.
// cpp-httplib's own pool has a fixed size, so a few clients that hold connections
// open (idle keep-alive, slow uploads, long waits) would leave new clients queued
// behind them; here a new connection waits only when the ceiling is reached.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace tools::sim {

class ElasticPool : public httplib::TaskQueue {
 public:
  // At most `max_threads` tasks run at once; an idle thread ends after `idle_exit`.
  explicit ElasticPool(std::size_t max_threads, std::chrono::milliseconds idle_exit = std::chrono::seconds(10));
  ~ElasticPool() override;

  void enqueue(std::function<void()> fn) override;
  // Runs what is queued, then waits until every thread ended.
  void shutdown() override;

  // Tasks running now (for the server: connections being served).
  std::size_t busy() const;
  std::size_t threads() const;

 private:
  void Work();

  const std::size_t max_threads_;
  const std::chrono::milliseconds idle_exit_;
  mutable std::mutex mu_;
  std::condition_variable work_, ended_;
  std::deque<std::function<void()>> jobs_;
  std::size_t threads_ = 0, idle_ = 0, busy_ = 0;
  bool stopping_ = false;
};

}  // namespace tools::sim
