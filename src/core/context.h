// Deadlines and cancellation for blocking work, in the manner of a request
// context: a child ends when its parent ends, when it is cancelled, or when its
// deadline passes, whichever comes first.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>

#include "core/error.h"

namespace telvora::core {

using Clock = std::chrono::steady_clock;

namespace internal {
struct ContextState;
}

// A cheap, copyable handle on a cancellation scope. Thread-safe: any thread may
// ask whether it has ended while another ends it.
//
// A blocking operation registers a std::stop_callback on token() that only
// unblocks it (cancels a socket, wakes a condition variable), then turns the
// end into an ordinary error with Err().
class Context {
 public:
  // The background context: never ends.
  Context();

  bool Done() const noexcept;
  // Empty while running; then "context deadline exceeded" when the deadline
  // passed, else "context canceled".
  std::optional<Error> Err() const;
  // Err() as a Status, for one-line checks between steps.
  Status Check() const;
  std::stop_token token() const noexcept;
  // The earliest deadline of this context and its parents, if any.
  std::optional<Clock::time_point> deadline() const;

 private:
  friend class ScopedContext;
  explicit Context(std::shared_ptr<internal::ContextState> state)
      : state_(std::move(state)) {}
  std::shared_ptr<internal::ContextState> state_;
};

// Owns a child context and cancels it when destroyed, so every derived context
// and its deadline are released on every path. Movable, not copyable.
class ScopedContext {
 public:
  static ScopedContext WithCancel(const Context& parent);
  static ScopedContext WithTimeout(const Context& parent, Clock::duration timeout);
  static ScopedContext WithDeadline(const Context& parent, Clock::time_point deadline);

  ScopedContext(ScopedContext&&) noexcept = default;
  ScopedContext& operator=(ScopedContext&&) noexcept;
  ScopedContext(const ScopedContext&) = delete;
  ScopedContext& operator=(const ScopedContext&) = delete;
  ~ScopedContext();

  const Context& context() const { return context_; }
  operator const Context&() const { return context_; }  // NOLINT: reads like Go's ctx
  // Ends the context with "context canceled" (no effect once ended).
  void Cancel() const;

 private:
  explicit ScopedContext(Context context) : context_(std::move(context)) {}
  Context context_;
};

// Blocks until `timeout` passes (true) or `context` ends (false).
bool SleepFor(const Context& context, Clock::duration timeout);

}  // namespace telvora::core
