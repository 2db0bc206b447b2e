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

// `size` threads started at once. Thread-safe.
class WorkerPool {
 public:
  explicit WorkerPool(std::size_t size);
  // Waits for the running tasks to return, then ends the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Starts `task` on a free thread and returns true; false, leaving `task`
  // untouched, when every thread is busy: work never waits in a queue.
  bool TryRun(std::function<void()>& task);

 private:
  void Work();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  std::size_t idle_ = 0;  // threads not yet promised a task
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace telvora::http
