/*
 * Runs tasks on threads made at construction, accepting one only when a thread is free for it.
 * TryRun and Work share the deque and counters under mu_: TryRun promises a thread by lowering
 * idle_, and Work gives it back once the task has run.
 */
#include "http/workers.h"

#include <algorithm>

namespace telvora::http {

// With 8 threads and 2 reserved the cap is 6; with 2 and 5 it is raised from 0 to 1.
WorkerPool::WorkerPool(std::size_t size, std::size_t reserved)
    : restricted_cap_(std::max<std::size_t>(1, size - std::min(size, reserved))) {
  threads_.reserve(size);
  for (std::size_t i = 0; i < size; ++i) {
    threads_.emplace_back([this] { Work(); });
    std::lock_guard lock(mu_);
    ++idle_;
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

bool WorkerPool::TryRun(std::function<void()>& task, bool may_use_reserve) {
  {
    std::lock_guard lock(mu_);
    if (idle_ == 0 || stopping_) return false;
    if (!may_use_reserve && restricted_ >= restricted_cap_) return false;
    --idle_;
    if (!may_use_reserve) ++restricted_;
    tasks_.push_back({std::move(task), !may_use_reserve});
  }
  cv_.notify_one();
  return true;
}

void WorkerPool::Work() {
  std::unique_lock lock(mu_);
  for (;;) {
    // Tasks already promised still run after stopping_ is set, as the loop ends only on an empty
    // deque.
    cv_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
    if (tasks_.empty()) return;  // stopping, nothing promised
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task.work();
    task.work = nullptr;  // what it holds goes before the thread counts as free
    lock.lock();
    ++idle_;
    if (task.restricted) --restricted_;
  }
}

}  // namespace telvora::http
