#include "firebird/pool.h"

namespace telvora::firebird {

Pool::Pool(client::Target target, int max_open, std::chrono::steady_clock::duration lifetime)
    : target_(std::move(target)), max_open_(max_open), lifetime_(lifetime) {}

Pool::~Pool() { Close(); }

Pool::Lease::~Lease() {
  if (attachment_) pool_->GiveBack(std::move(attachment_));
}

core::Result<Pool::Lease> Pool::Acquire(const core::Context& context) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (closed_) return core::Fail("sql: database is closed");
    while (!idle_.empty()) {
      std::unique_ptr<client::Attachment> a = std::move(idle_.back());
      idle_.pop_back();
      if (std::chrono::steady_clock::now() - a->opened() < lifetime_) return Lease(this, std::move(a));
      --open_;
      lock.unlock();
      a.reset();  // too old: detached outside the lock
      lock.lock();
    }
    if (open_ < max_open_) break;
    cv_.wait(lock);
  }
  ++open_;
  lock.unlock();
  auto attached = client::Attachment::Attach(target_, context);
  if (!attached) {
    lock.lock();
    --open_;
    cv_.notify_one();
    return core::Fail(std::move(attached).error());
  }
  return Lease(this, std::move(*attached));
}

void Pool::GiveBack(std::unique_ptr<client::Attachment> a) {
  std::unique_lock lock(mu_);
  if (closed_ || std::chrono::steady_clock::now() - a->opened() >= lifetime_) {
    --open_;
    cv_.notify_one();
    lock.unlock();
    a.reset();
    return;
  }
  idle_.push_back(std::move(a));
  cv_.notify_one();
}

void Pool::Close() {
  std::vector<std::unique_ptr<client::Attachment>> idle;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    open_ -= int(idle_.size());
    idle.swap(idle_);
    cv_.notify_all();
  }
  // Detaching rolls back whatever these connections still had open.
}

}  // namespace telvora::firebird
