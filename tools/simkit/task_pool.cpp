#include "simkit/task_pool.h"

#include <thread>

namespace tools::sim {

ElasticPool::ElasticPool(std::size_t max_threads, std::chrono::milliseconds idle_exit)
    : max_threads_(max_threads == 0 ? 1 : max_threads), idle_exit_(idle_exit) {}

ElasticPool::~ElasticPool() { shutdown(); }

void ElasticPool::enqueue(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  jobs_.push_back(std::move(fn));
  if (idle_ >= jobs_.size() || threads_ >= max_threads_) {
    work_.notify_one();
    return;
  }
  // Threads are detached: each one counts itself out under the lock and touches
  // nothing of the pool after that, so shutdown() only waits for the count.
  ++threads_;
  std::thread([this] { Work(); }).detach();
}

void ElasticPool::Work() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    bool woke = work_.wait_for(lock, idle_exit_, [this] { return !jobs_.empty() || stopping_; });
    --idle_;
    if (jobs_.empty() && (stopping_ || !woke)) break;
    auto fn = std::move(jobs_.front());
    jobs_.pop_front();
    ++busy_;
    lock.unlock();
    fn();
    fn = nullptr;  // the task's captures go before the count says it is done
    lock.lock();
    --busy_;
  }
  --threads_;
  ended_.notify_all();
}

void ElasticPool::shutdown() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  work_.notify_all();
  ended_.wait(lock, [this] { return threads_ == 0; });
}

std::size_t ElasticPool::busy() const {
  std::lock_guard lock(mu_);
  return busy_;
}

std::size_t ElasticPool::threads() const {
  std::lock_guard lock(mu_);
  return threads_;
}

}  // namespace tools::sim
