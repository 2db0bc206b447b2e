// A fixed pool of threads for the handlers, which block on the database and
// the network for minutes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace telvora::http {

// `size` threads started at once, of which `reserved` run only tasks allowed
// to use the reserve: the others may hold at most `size - reserved` threads
// at a time (at least one). Thread-safe.
class WorkerPool {
 public:
  explicit WorkerPool(std::size_t size, std::size_t reserved = 0);
  // Waits for the running tasks to return, then ends the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Starts `task` on a free thread and returns true; false, leaving `task`
  // untouched, when no thread it may take is free: work never waits in a
  // queue.
  bool TryRun(std::function<void()>& task, bool may_use_reserve = true);

 private:
  struct Task {
    std::function<void()> work;
    bool restricted;  // counted against the threads outside the reserve
  };
  void Work();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Task> tasks_;
  std::size_t idle_ = 0;        // threads not yet promised a task
  std::size_t restricted_ = 0;  // promised to tasks that may not use the reserve
  std::size_t restricted_cap_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace telvora::http
