#include "firebird/pool.h"

#include "firebird/wire/status.h"

namespace telvora::firebird {
namespace {

using namespace std::chrono_literals;

// A detach that the server does not answer promptly is not waited for: the
// socket closes and the server ends the attachment, rolling back, itself.
void End(std::unique_ptr<wire::Connection> connection) {
  auto limit = core::ScopedContext::WithTimeout(core::Context(), 1s);
  (void)connection->Detach(limit.context());
}

}  // namespace

Pool::Pool(wire::ConnectParams params, int max_open, std::chrono::steady_clock::duration lifetime)
    : params_(std::move(params)), max_open_(max_open), lifetime_(lifetime) {}

Pool::~Pool() { Close(); }

Pool::Lease::~Lease() {
  if (!entry_.connection) return;
  const bool discard = discard_ || !entry_.connection->Reusable();
  pool_->GiveBack(std::move(entry_), discard);
}

core::Status Pool::Lease::InTransaction(const core::Context& context, const Work& work) {
  wire::Connection& connection = *entry_.connection;
  auto transaction = connection.StartTransaction(context, wire::kReadOnlyTpb);
  if (!transaction) return Failed(context, 0, transaction.error());
  if (auto done = work(connection, *transaction); !done) return Failed(context, *transaction, done.error());
  if (auto committed = connection.Commit(context, *transaction); !committed) {
    return Failed(context, *transaction, committed.error());
  }
  return {};
}

core::Status Pool::Lease::Failed(const core::Context& context, int32_t transaction, core::Error error) {
  const bool refused = wire::IsRefusal(error);
  if (auto ended = context.Err()) {
    discard_ = true;
    return core::Fail(std::move(*ended));
  }
  if (!refused || (transaction != 0 && !entry_.connection->Rollback(context, transaction))) discard_ = true;
  return core::Fail(std::move(error));
}

core::Result<Pool::Lease> Pool::Acquire(const core::Context& context) {
  // A context that ends while this waits for a connection wakes it. Made
  // before the lock is taken and ended after it is released: the callback
  // takes the lock itself, at once when the context has already ended, and
  // ending it waits for a callback under way.
  std::stop_callback wake(context.token(), [this] {
    std::lock_guard guard(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  for (;;) {
    if (closed_) return core::Fail("sql: database is closed");
    RETURN_IF_ERROR(context.Check());
    while (!idle_.empty()) {
      Entry entry = std::move(idle_.back());
      idle_.pop_back();
      if (std::chrono::steady_clock::now() - entry.opened < lifetime_) return Lease(this, std::move(entry));
      --open_;
      lock.unlock();
      End(std::move(entry.connection));
      lock.lock();
    }
    if (open_ < max_open_) break;
    cv_.wait(lock);
  }
  ++open_;
  lock.unlock();
  auto opened = wire::Connection::Open(context, params_);
  if (!opened) {
    lock.lock();
    --open_;
    cv_.notify_one();
    return core::Fail(std::move(opened).error());
  }
  return Lease(this, Entry{std::move(*opened), std::chrono::steady_clock::now()});
}

void Pool::GiveBack(Entry entry, bool discard) {
  std::unique_lock lock(mu_);
  if (discard || closed_ || std::chrono::steady_clock::now() - entry.opened >= lifetime_) {
    --open_;
    cv_.notify_one();
    lock.unlock();
    End(std::move(entry.connection));
    return;
  }
  idle_.push_back(std::move(entry));
  cv_.notify_one();
}

void Pool::Close() {
  std::vector<Entry> idle;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    open_ -= int(idle_.size());
    idle.swap(idle_);
    cv_.notify_all();
  }
  // Detaching rolls back whatever these connections still had open.
  for (Entry& entry : idle) End(std::move(entry.connection));
}

}  // namespace telvora::firebird
