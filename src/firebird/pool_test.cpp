#include "firebird/pool.h"

#include <gtest/gtest.h>

namespace telvora::firebird {
namespace {

using namespace std::chrono_literals;

// The context may end between the caller's last look and the wait for a
// connection: the pool answers with its error, it does not hang.
TEST(Pool, AcquireUnderAnEndedContextFailsWithItsError) {
  wire::ConnectParams params;
  params.host = "127.0.0.1";
  params.port = 9;  // never reached
  params.database = "base";
  params.user = "u";
  Pool pool(params, 1, 5min);
  auto ended = core::ScopedContext::WithCancel(core::Context());
  ended.Cancel();
  auto lease = pool.Acquire(ended.context());
  ASSERT_FALSE(lease.has_value());
  EXPECT_EQ(lease.error().message(), "context canceled");
}

}  // namespace
}  // namespace telvora::firebird
