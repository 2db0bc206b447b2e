// A thin RAII layer over the Firebird client's OO API. Only the firebird
// module includes this header; nothing outside it sees the client's types.
#pragma once

#include <firebird/Interface.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace telvora::firebird::client {

// The client library's master interface once LoadMaster() has succeeded
// (Attachment::Attach ensures it); nullptr before.
Firebird::IMaster* Master();

// A status vector for one call at a time; Check() turns an error state into
// an Error that carries the client's own formatted message.
class StatusVector {
 public:
  StatusVector();
  ~StatusVector();
  StatusVector(const StatusVector&) = delete;
  StatusVector& operator=(const StatusVector&) = delete;

  Firebird::CheckStatusWrapper* get() { return &wrapper_; }
  bool failed() const;
  // The error of the last call, if any, and a clean vector for the next one.
  [[nodiscard]] core::Status Check();

 private:
  Firebird::IStatus* status_;
  Firebird::CheckStatusWrapper wrapper_;
};

// How to reach one database: what the attachment needs.
struct Target {
  std::string server;    // "host/port", with a bracketed host when it holds ":"
  std::string database;  // the name sent to the server
  std::string user;
  std::string password;
};

// An attachment, detached (its open transactions rolled back by the server)
// when destroyed.
class Attachment {
 public:
  // Connects and logs in. The client's handshake cannot be interrupted, so
  // the time left on `context` becomes the client's connect timeout (whole
  // seconds, at least one): a server that accepts and stays silent fails
  // then. The context's error when it has ended, else the client's own.
  [[nodiscard]] static core::Result<std::unique_ptr<Attachment>> Attach(
      const Target& target, const core::Context& context = core::Context());
  ~Attachment();
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;

  Firebird::IAttachment* get() const { return attachment_; }
  std::chrono::steady_clock::time_point opened() const { return opened_; }
  // Asks the server to cancel the running statement; "nothing to cancel" is
  // no error. Safe from any thread while another uses the attachment.
  void CancelRunning() noexcept;

 private:
  explicit Attachment(Firebird::IAttachment* a) : attachment_(a) {}
  Firebird::IAttachment* attachment_;
  std::chrono::steady_clock::time_point opened_ = std::chrono::steady_clock::now();
};

// A transaction that is rolled back unless committed.
class Transaction {
 public:
  // A read-only, read-committed transaction with record versions that waits
  // on lock conflicts (parameter block 3, 8, 6, 15, 17).
  [[nodiscard]] static core::Result<std::unique_ptr<Transaction>> BeginReadOnly(Attachment& a);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  Firebird::ITransaction* get() const { return transaction_; }
  [[nodiscard]] core::Status Commit();

 private:
  explicit Transaction(Firebird::ITransaction* t) : transaction_(t) {}
  Firebird::ITransaction* transaction_;
};

// While alive, sends the server a cancel for the attachment's running
// statement as soon as `context` ends, and again every 100 ms until it is
// destroyed: one cancel that lands between two fetch batches is lost. One
// thread of the process sends the cancels of every guarded call.
class CancelOnEnd {
 public:
  CancelOnEnd(const core::Context& context, Attachment& attachment);
  ~CancelOnEnd();
  CancelOnEnd(const CancelOnEnd&) = delete;
  CancelOnEnd& operator=(const CancelOnEnd&) = delete;

  struct Guarded;

 private:
  struct OnEnd {
    std::shared_ptr<Guarded> guarded;
    void operator()() const noexcept;
  };
  std::shared_ptr<Guarded> guarded_;
  std::optional<std::stop_callback<OnEnd>> on_end_;
};

// Releases a client object on every path.
template <class T>
struct Releaser {
  void operator()(T* p) const {
    if (p == nullptr) return;
    if constexpr (requires { p->release(); }) {
      p->release();
    } else {
      p->dispose();
    }
  }
};
template <class T>
using Ref = std::unique_ptr<T, Releaser<T>>;

}  // namespace telvora::firebird::client
