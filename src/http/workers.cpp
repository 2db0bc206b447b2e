#include "http/workers.h"

namespace telvora::http {

WorkerPool::WorkerPool(std::size_t size) {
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

bool WorkerPool::TryRun(std::function<void()>& task) {
  {
    std::lock_guard lock(mu_);
    if (idle_ == 0 || stopping_) return false;
    --idle_;
    tasks_.push_back(std::move(task));
  }
  cv_.notify_one();
  return true;
}

void WorkerPool::Work() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
    if (tasks_.empty()) return;  // stopping, nothing promised
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // what it holds goes before the thread counts as free
    lock.lock();
    ++idle_;
  }
}

}  // namespace telvora::http
