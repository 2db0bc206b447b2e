#include "firebird/pool.h"

#include <gtest/gtest.h>

#include "firebird/testing/scripted_server.h"
#include "firebird/wire/status.h"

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

// The pool, not its caller, decides whether a connection serves again: after
// the server's refusal, once rolled back, it does; after any other failure,
// an ended context, or a transaction left open, it is ended and the next
// lease opens another.
TEST(Pool, KeepsAConnectionOnlyWhenItsExchangeStayedInStep) {
  using Work = Pool::Lease::Work;
  auto refusal = [](wire::Connection&, int32_t) {
    wire::StatusVector v;
    v.items.push_back({wire::isc_arg_gds, wire::kIscNoPriv, {}});
    return core::Status(core::Fail(wire::ServerError(v)));
  };
  auto local_failure = [](wire::Connection&, int32_t) { return core::Status(core::Fail("lecture interrompue")); };
  struct Case {
    std::string name;
    Work work;               // empty: a transaction started and left open, without InTransaction
    bool cancel = false;     // the context ends during the work
    std::size_t connections;  // that the two leases took
  } cases[] = {
      {"a refusal of the server", refusal, false, 1},
      {"a failure of our own", local_failure, false, 2},
      {"an ended context", refusal, true, 2},
      {"a transaction left open", {}, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Per connection: the login, a transaction, then plain answers (the
    // rollback or detach, the next transaction, its commit, the detach).
    wire::XdrOut out;
    wire::Accept(out, wire::op_accept, wire::kProtocolVersion13);
    wire::Success(out, 1);
    wire::Success(out, 7);
    for (int i = 0; i < 4; ++i) wire::Success(out, 0);
    wire::ScriptedServer server(out.data(), {}, 2);
    wire::ConnectParams params = wire::ScriptedLogin(server.port());
    params.plugins = "Legacy_Auth";
    {
      Pool pool(params, 1, 5min);
      auto context = core::ScopedContext::WithTimeout(core::Context(), 10s);
      {
        auto lease = pool.Acquire(context);
        ASSERT_TRUE(lease.has_value()) << lease.error().message();
        if (!c.work) {
          ASSERT_TRUE((*lease)->StartTransaction(context, wire::kReadOnlyTpb).has_value());
        } else {
          auto ending = core::ScopedContext::WithCancel(context);
          auto failed = lease->InTransaction(ending, [&](wire::Connection& connection, int32_t transaction) {
            if (c.cancel) ending.Cancel();
            return c.work(connection, transaction);
          });
          ASSERT_FALSE(failed.has_value());
          if (c.cancel) {
            EXPECT_EQ(failed.error().message(), "context canceled");
          } else if (c.connections == 1) {
            EXPECT_EQ(failed.error().code(), std::error_code(wire::kIscNoPriv, wire::ServerErrorCategory()));
          } else {
            EXPECT_EQ(failed.error().message(), "lecture interrompue");
          }
        }
      }
      auto again = pool.Acquire(context);
      ASSERT_TRUE(again.has_value()) << again.error().message();
      EXPECT_TRUE(again->InTransaction(context, [](wire::Connection&, int32_t) { return core::Status(); }));
    }
    wire::Knock(server.port());
    EXPECT_EQ(wire::Spoken(server.ReceivedByEach()).size(), c.connections);
  }
}

}  // namespace
}  // namespace telvora::firebird
