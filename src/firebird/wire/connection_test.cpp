#include "firebird/wire/connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "firebird/testing/scripted_server.h"
#include "firebird/wire/internal/protocol.h"
#include "firebird/wire/statement.h"
#include "firebird/wire/xdr.h"

namespace telvora::firebird::wire {
namespace {

using namespace std::chrono_literals;

// Whether the client sent `op` followed by `operands`, as the wire writes them.
bool Sent(const std::vector<uint8_t>& received, int32_t op, std::initializer_list<int32_t> operands) {
  XdrOut request;
  request.Int32(op);
  for (int32_t operand : operands) request.Int32(operand);
  return std::ranges::search(received, request.data()).begin() != received.end();
}

// A server writes its 16-bit object handles sign-extended: those from 0x8000
// on arrive with their upper half set, and go back as the 16 bits alone.
TEST(ConnectionTest, HandlesSignExtendedOnTheWireGoBackAsTheirSixteenBits) {
  constexpr int32_t kDatabase = 0x8001, kTransaction = 0xFFFF, kStatement = 0x8000;
  const auto extended = [](int32_t handle) { return int32_t(uint32_t(handle) | 0xFFFF0000u); };
  XdrOut script;
  Accept(script, op_accept, kProtocolVersion13);
  Success(script, extended(kDatabase));     // attach
  Success(script, extended(kTransaction));  // start
  Success(script, extended(kStatement));    // allocate
  Refuse(script, 335544569);                // the prepare: a syntax error
  Success(script, 0);                       // the free of the refused statement
  Success(script, 0);                       // commit
  ScriptedServer server(script.data());

  ConnectParams params = ScriptedLogin(server.port());
  params.plugins = "Legacy_Auth";
  auto context = core::ScopedContext::WithTimeout(core::Context(), 10s);
  {
    auto connection = Connection::Open(context, params);
    ASSERT_TRUE(connection.has_value()) << connection.error().message();
    EXPECT_EQ((*connection)->database(), kDatabase);
    auto transaction = (*connection)->StartTransaction(context, kReadOnlyTpb);
    ASSERT_TRUE(transaction.has_value()) << transaction.error().message();
    EXPECT_EQ(*transaction, kTransaction);
    EXPECT_FALSE(Statement::Prepare(**connection, context, *transaction, "SELECT").has_value());
    auto committed = (*connection)->Commit(context, *transaction);
    ASSERT_TRUE(committed.has_value()) << committed.error().message();
  }

  const std::vector<uint8_t>& received = server.Received();
  EXPECT_TRUE(Sent(received, op_allocate_statement, {kDatabase}));
  EXPECT_TRUE(Sent(received, op_prepare_statement, {kTransaction, kStatement}));
  EXPECT_TRUE(Sent(received, op_free_statement, {kStatement, kDsqlDrop}));
  EXPECT_TRUE(Sent(received, op_commit, {kTransaction}));
}

}  // namespace
}  // namespace telvora::firebird::wire
