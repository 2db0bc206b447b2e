/*
 * Implements cancellation scopes as shared states, each with a stop source and the reason it
 * ended. End() is the one way a state stops, reached from an explicit cancel, from the parent
 * through a stop callback, or from a detached timer thread that holds weak references ordered by
 * deadline. Context only reads that state, while ScopedContext creates it and cancels it on
 * release.
 */
#include "core/context.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace telvora::core {
namespace internal {

enum class EndReason : int { kRunning = 0, kCanceled = 1, kDeadline = 2 };

struct ContextState {
  std::stop_source source;
  std::atomic<EndReason> reason{EndReason::kRunning};
  std::optional<Clock::time_point> deadline;
  uint64_t timer_id = 0;  // set once, before the context is shared
  // Declared last so that it is destroyed first: its callback reaches into
  // this state.
  std::optional<std::stop_callback<std::function<void()>>> on_parent_end;

  // Only the first caller wins the exchange, so a cancel after the deadline leaves the deadline as
  // the reason. The winner runs the registered stop callbacks on its own thread, those of child
  // contexts included.
  void End(EndReason why) noexcept {
    EndReason expected = EndReason::kRunning;
    // The reason is set before the stop request, so whoever sees the stop
    // also sees why.
    if (reason.compare_exchange_strong(expected, why)) source.request_stop();
  }
};

namespace {

// One thread for the whole process that ends contexts whose deadline passed.
class DeadlineTimer {
 public:
  static DeadlineTimer& Instance() {
    static DeadlineTimer* timer = new DeadlineTimer();  // never destroyed: threads may use it at exit
    return *timer;
  }

  uint64_t Add(Clock::time_point when, std::weak_ptr<ContextState> state) {
    std::lock_guard lock(mu_);
    // Ids start at 1, which leaves 0 to mean "no timer", and they keep entries with equal
    // deadlines apart.
    uint64_t id = ++next_id_;
    entries_.emplace(Key{when, id}, std::move(state));
    if (!thread_started_) {
      thread_started_ = true;
      std::thread([this] { Loop(); }).detach();
    }
    // The new entry may be earlier than the one the thread is waiting for, so it has to look
    // again.
    cv_.notify_one();
    return id;
  }

  void Remove(Clock::time_point when, uint64_t id) {
    std::lock_guard lock(mu_);
    entries_.erase(Key{when, id});
  }

 private:
  using Key = std::pair<Clock::time_point, uint64_t>;

  [[noreturn]] void Loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (entries_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto first = entries_.begin();
      const Clock::time_point when = first->first.first;  // the entry may go while we wait
      if (Clock::now() < when) {
        // Waking proves nothing, as entries may have come or gone meanwhile; the loop starts over
        // from the first one.
        cv_.wait_until(lock, when);
        continue;
      }
      std::weak_ptr<ContextState> weak = std::move(first->second);
      entries_.erase(first);
      // Unlocked before End(), because a callback it runs may cancel a context and so call
      // Remove(), which takes this same mutex.
      lock.unlock();
      if (auto state = weak.lock()) state->End(EndReason::kDeadline);
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<Key, std::weak_ptr<ContextState>> entries_;
  uint64_t next_id_ = 0;
  bool thread_started_ = false;
};

}  // namespace
}  // namespace internal

using internal::ContextState;
using internal::EndReason;

Context::Context() : state_(nullptr) {}

bool Context::Done() const noexcept {
  return state_ != nullptr && state_->source.stop_requested();
}

std::optional<Error> Context::Err() const {
  if (!Done()) return std::nullopt;
  if (state_->reason.load() == EndReason::kDeadline) {
    return Error("context deadline exceeded");
  }
  return Error("context canceled");
}

Status Context::Check() const {
  if (auto err = Err()) return Fail(std::move(*err));
  return {};
}

std::stop_token Context::token() const noexcept {
  return state_ ? state_->source.get_token() : std::stop_token();
}

std::optional<Clock::time_point> Context::deadline() const {
  return state_ ? state_->deadline : std::nullopt;
}

ScopedContext ScopedContext::WithCancel(const Context& parent) {
  return WithDeadline(parent, Clock::time_point::max());
}

ScopedContext ScopedContext::WithTimeout(const Context& parent, Clock::duration timeout) {
  return WithDeadline(parent, Clock::now() + timeout);
}

ScopedContext ScopedContext::WithDeadline(const Context& parent, Clock::time_point deadline) {
  auto state = std::make_shared<ContextState>();
  auto parent_deadline = parent.deadline();
  // time_point::max() stands for "no deadline". A child asking for an hour under a parent with 10
  // ms left takes over the parent's deadline and needs no timer, since the parent's end reaches
  // it.
  bool own_deadline = deadline != Clock::time_point::max() &&
                      (!parent_deadline || deadline < *parent_deadline);
  if (own_deadline) {
    state->deadline = deadline;
  } else {
    state->deadline = parent_deadline;
  }
  ContextState* raw = state.get();
  if (parent.state_) {
    // The parent's end reason is passed down, so the child of a request whose
    // deadline passed reports the deadline too.
    std::shared_ptr<ContextState> parent_state = parent.state_;
    // The callback holds the raw pointer to its own state, as a shared one would make the state
    // keep itself alive. If the parent has already ended, the callback runs right here.
    raw->on_parent_end.emplace(parent.token(), [raw, parent_state] {
      raw->End(parent_state->reason.load());
    });
  }
  if (own_deadline) {
    // A deadline already passed needs no timer; if the parent's end got here first, End() keeps
    // that reason.
    if (Clock::now() >= deadline) {
      raw->End(EndReason::kDeadline);
    } else {
      raw->timer_id = internal::DeadlineTimer::Instance().Add(deadline, state);
    }
  }
  return ScopedContext(Context(std::move(state)));
}

ScopedContext& ScopedContext::operator=(ScopedContext&& other) noexcept {
  if (this != &other) {
    Cancel();
    context_ = std::move(other.context_);
  }
  return *this;
}

ScopedContext::~ScopedContext() { Cancel(); }

void ScopedContext::Cancel() const {
  ContextState* state = context_.state_.get();
  // A moved-from scope has no state, so destroying it cancels nothing.
  if (state == nullptr) return;
  state->End(EndReason::kCanceled);
  if (state->timer_id != 0) {
    // Erasing by key does nothing when the timer thread has already taken the entry.
    internal::DeadlineTimer::Instance().Remove(*state->deadline, state->timer_id);
  }
}

bool SleepFor(const Context& context, Clock::duration timeout) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  std::stop_token token = context.token();
  // The predicate is constantly false, so a spurious wake-up does not cut the sleep short. The
  // background context's empty token can never be stopped, which leaves a plain timed wait.
  cv.wait_for(lock, token, timeout, [] { return false; });
  return !token.stop_requested();
}

}  // namespace telvora::core
