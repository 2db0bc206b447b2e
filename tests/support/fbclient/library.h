// The official Firebird client library (libfbclient's OO API), kept in the
// tests as the oracle that our own client is measured against, and to ask
// the test server things directly. Linux only.
#pragma once

#include <firebird/Interface.h>
#include <signal.h>

#include <memory>
#include <string>

#include "core/error.h"

namespace telvora::testing::fbclient {

Firebird::IMaster* Master();

// The library installs its own SIGINT and SIGTERM handlers at its first
// attachment; a test program must still end on them.
inline void RestoreEndSignals() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

// A status vector for one call at a time; Check() turns an error state into
// an Error that carries the library's own formatted message, its lines
// joined by spaces.
class StatusVector {
 public:
  StatusVector();
  ~StatusVector();
  StatusVector(const StatusVector&) = delete;
  StatusVector& operator=(const StatusVector&) = delete;

  Firebird::CheckStatusWrapper* get() { return &wrapper_; }
  bool failed() const;
  [[nodiscard]] core::Status Check();

 private:
  Firebird::IStatus* status_;
  Firebird::CheckStatusWrapper wrapper_;
};

// How to reach one database.
struct Target {
  std::string server;    // "host/port"
  std::string database;  // the name sent to the server
  std::string user;
  std::string password;
  // Sent as the process name, bytes as they are, when not empty (else the
  // library sends its own).
  std::string process_name = {};
};

// An attachment with the settings the product uses (upper-cased user, UTF8,
// dialect 3, the name declared UTF-8, Srp256 first, wire encryption
// enabled); detached when destroyed.
class Attachment {
 public:
  [[nodiscard]] static core::Result<std::unique_ptr<Attachment>> Attach(const Target& target);
  ~Attachment();
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;
  Firebird::IAttachment* get() const { return attachment_; }

 private:
  explicit Attachment(Firebird::IAttachment* a) : attachment_(a) {}
  Firebird::IAttachment* attachment_;
};

// A read-only, read-committed transaction with record versions that waits
// on lock conflicts; rolled back unless committed.
class Transaction {
 public:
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

}  // namespace telvora::testing::fbclient
