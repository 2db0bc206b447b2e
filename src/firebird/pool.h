// The small connection pool behind a Reader.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "firebird/client.h"

namespace telvora::firebird {

// At most `max_open` attachments, opened on demand; an attachment older than
// `lifetime` is closed instead of being reused. Thread-safe.
class Pool {
 public:
  // A connection lent for one operation; given back when destroyed.
  class Lease {
   public:
    Lease(Pool* pool, std::unique_ptr<client::Attachment> a) : pool_(pool), attachment_(std::move(a)) {}
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&&) noexcept = delete;
    ~Lease();
    client::Attachment& operator*() const { return *attachment_; }
    client::Attachment* operator->() const { return attachment_.get(); }

   private:
    Pool* pool_;
    std::unique_ptr<client::Attachment> attachment_;
  };

  Pool(client::Target target, int max_open, std::chrono::steady_clock::duration lifetime);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // An idle connection, or a new one whose login is bounded by `context`
  // (login errors are the client's own). Waits while `max_open` are lent out.
  [[nodiscard]] core::Result<Lease> Acquire(const core::Context& context);
  // Ends every idle connection now and every lent one when it comes back.
  void Close();

 private:
  void GiveBack(std::unique_ptr<client::Attachment> a);

  const client::Target target_;
  const int max_open_;
  const std::chrono::steady_clock::duration lifetime_;
  std::mutex mu_;
  std::condition_variable cv_;
  int open_ = 0;
  bool closed_ = false;
  std::vector<std::unique_ptr<client::Attachment>> idle_;
};

}  // namespace telvora::firebird
