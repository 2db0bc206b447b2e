// The small connection pool behind a Reader.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "firebird/wire/connection.h"

namespace telvora::firebird {

// At most `max_open` connections, opened on demand; one older than
// `lifetime` is ended instead of being reused. Thread-safe.
class Pool {
  struct Entry {
    std::unique_ptr<wire::Connection> connection;
    std::chrono::steady_clock::time_point opened;
  };

 public:
  // A connection lent for one operation; given back when destroyed. The pool
  // keeps it for another only when it is Reusable() and no exchange of the
  // lease broke off.
  class Lease {
   public:
    Lease(Pool* pool, Entry entry) : pool_(pool), entry_(std::move(entry)) {}
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&&) noexcept = delete;
    ~Lease();
    wire::Connection& operator*() const { return *entry_.connection; }
    wire::Connection* operator->() const { return entry_.connection.get(); }

    // Starts a read-only transaction (wire::kReadOnlyTpb), runs `work` in it,
    // commits. After a failure, the context's error when it has ended, else
    // the failure's; the connection is kept only after a refusal of the
    // server, which leaves the exchange in step, once the transaction is
    // rolled back there (under `context`).
    using Work = std::function<core::Status(wire::Connection&, int32_t transaction)>;
    [[nodiscard]] core::Status InTransaction(const core::Context& context, const Work& work);

   private:
    core::Status Failed(const core::Context& context, int32_t transaction, core::Error error);

    Pool* pool_;
    Entry entry_;
    bool discard_ = false;
  };

  Pool(wire::ConnectParams params, int max_open, std::chrono::steady_clock::duration lifetime);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // An idle connection, or a new one whose every step is bounded by
  // `context` (the connection's own errors). Waits while `max_open` are lent
  // out, until one comes back or the context ends.
  [[nodiscard]] core::Result<Lease> Acquire(const core::Context& context);
  // Detaches every idle connection now and every lent one when it comes back.
  void Close();

 private:
  void GiveBack(Entry entry, bool discard);

  const wire::ConnectParams params_;
  const int max_open_;
  const std::chrono::steady_clock::duration lifetime_;
  std::mutex mu_;
  std::condition_variable cv_;
  int open_ = 0;
  bool closed_ = false;
  std::vector<Entry> idle_;
};

}  // namespace telvora::firebird
