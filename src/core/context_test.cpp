/*
 * Exercises contexts through their public handles: cancelling, deadlines, inheritance from parent
 * to child, and sleeps that an end interrupts. Several tests rely on the real clock and the shared
 * timer thread, and use long sleeps that must return false because something ended them early.
 */
#include "core/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace telvora::core {
namespace {

using namespace std::chrono_literals;

TEST(Context, BackgroundNeverEnds) {
  Context background;
  EXPECT_FALSE(background.Done());
  EXPECT_FALSE(background.Err().has_value());
  // A Status that has a value means success; an ended context would hold an error here.
  EXPECT_TRUE(background.Check().has_value());
  EXPECT_FALSE(background.deadline().has_value());
}

TEST(Context, DeadlinePassesWithItsOwnMessage) {
  auto child = ScopedContext::WithTimeout(Context(), 30ms);
  EXPECT_FALSE(child.context().Done());
  std::atomic<bool> fired{false};
  std::stop_callback callback(child.context().token(), [&] { fired = true; });
  EXPECT_FALSE(SleepFor(child, 5s));  // woken by the deadline, long before 5 s
  // Callbacks run one after another on the timer thread, in no set order:
  // the sleeper may wake before ours has run.
  for (int i = 0; i < 1000 && !fired; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(fired);
  ASSERT_TRUE(child.context().Err().has_value());
  EXPECT_EQ(child.context().Err()->message(), "context deadline exceeded");
}

TEST(Context, CancelEndsChildrenWithCanceled) {
  auto parent = ScopedContext::WithCancel(Context());
  auto child = ScopedContext::WithTimeout(parent, 1h);
  auto grandchild = ScopedContext::WithCancel(child);
  // The end must travel two levels down before Cancel() returns, as the next line checks without
  // waiting.
  parent.Cancel();
  EXPECT_TRUE(grandchild.context().Done());
  EXPECT_EQ(grandchild.context().Err()->message(), "context canceled");
}

TEST(Context, ChildOfExpiredParentReportsTheDeadline) {
  auto parent = ScopedContext::WithTimeout(Context(), 10ms);
  auto child = ScopedContext::WithTimeout(parent, 1h);
  // The hour asked for is cut down to the parent's deadline.
  EXPECT_EQ(child.context().deadline(), parent.context().deadline());
  EXPECT_FALSE(SleepFor(child, 5s));
  EXPECT_EQ(child.context().Err()->message(), "context deadline exceeded");
  // A child made after the end is born ended.
  auto late = ScopedContext::WithCancel(parent);
  EXPECT_EQ(late.context().Err()->message(), "context deadline exceeded");
}

TEST(Context, ReleasingAChildLeavesTheParentRunning) {
  auto parent = ScopedContext::WithCancel(Context());
  Context escaped;
  {
    auto child = ScopedContext::WithTimeout(parent, 1h);
    // The copied handle keeps the state alive after its scope is gone, so the end can still be
    // observed.
    escaped = child.context();
  }
  EXPECT_TRUE(escaped.Done());
  EXPECT_EQ(escaped.Err()->message(), "context canceled");
  EXPECT_FALSE(parent.context().Done());
}

TEST(Context, PassedDeadlineEndsAtOnce) {
  // A timeout of -1 s puts the deadline before now, so the context ends while it is being created
  // and the one-hour sleep returns at once.
  auto child = ScopedContext::WithTimeout(Context(), -1s);
  EXPECT_EQ(child.context().Err()->message(), "context deadline exceeded");
  EXPECT_FALSE(SleepFor(child, 1h));
}

TEST(Context, SleepForRunsItsCourseWhenNothingEnds) {
  auto child = ScopedContext::WithCancel(Context());
  EXPECT_TRUE(SleepFor(child, 1ms));
}

TEST(Context, CancelFromAnotherThreadWakesASleeper) {
  auto child = ScopedContext::WithCancel(Context());
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    child.Cancel();
  });
  // Holds whichever thread is first: a stop request made before the wait begins also yields false.
  EXPECT_FALSE(SleepFor(child, 1h));
  canceller.join();
}

TEST(Context, ManyDeadlinesFireInOrder) {
  // Registered latest deadline first; they must end earliest deadline first.
  std::mutex mu;
  std::vector<int> fired;
  std::vector<ScopedContext> contexts;
  // A stop_callback can be neither copied nor moved, so each sits behind a pointer that the
  // growing vector can move.
  std::vector<std::unique_ptr<std::stop_callback<std::function<void()>>>> watchers;
  const auto base = Clock::now() + std::chrono::milliseconds(20);
  for (int i = 0; i < 50; ++i) {
    contexts.push_back(ScopedContext::WithDeadline(Context(), base + std::chrono::milliseconds(50 - i)));
    watchers.push_back(std::make_unique<std::stop_callback<std::function<void()>>>(
        contexts.back().context().token(), std::function<void()>([&, i] {
          std::lock_guard lock(mu);
          fired.push_back(i);
        })));
  }
  // The front context has the latest deadline, base + 50 ms, so when it has ended the other 49
  // have ended too.
  EXPECT_FALSE(SleepFor(contexts.front(), 5s));
  for (const auto& c : contexts) EXPECT_TRUE(c.context().Done());
  std::lock_guard lock(mu);
  ASSERT_EQ(fired.size(), 50u);
  // The last one registered, i = 49, has the earliest deadline, base + 1 ms, so fired[0] is 49 and
  // fired[49] is 0.
  for (int k = 0; k < 50; ++k) EXPECT_EQ(fired[k], 49 - k) << "at " << k;
}

}  // namespace
}  // namespace telvora::core
