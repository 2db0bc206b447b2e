// A server's refusal wherever its error code stands in the reply's status
// vector: the whole road (attach, read, commit) over a scripted server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firebird/product_read.h"
#include "firebird/testing/scripted_product.h"
#include "firebird/wire/status.h"

namespace telvora::firebird {
namespace {

using namespace wire;
using namespace std::chrono_literals;

// The replies of a read of one row, after the accept, in the client's order.
enum Step { kAttach, kTransaction, kAllocate, kPrepare, kExecute, kFree, kCommit, kNone };

// A refusal as Firebird 4 and later write some: the SQLSTATE first.
void RefuseWithState(XdrOut& out, const std::vector<int32_t>& codes, const std::string& argument) {
  out.Int32(op_response);
  out.Int32(0);
  out.Int64(0);
  out.Bytes({});
  // This pair stands where Success puts isc_arg_gds, so a client that looks for the error only in
  // the vector's first item would find none and take the reply for a success.
  out.Int32(isc_arg_sql_state);
  out.String("HY000");
  for (int32_t code : codes) {
    out.Int32(isc_arg_gds);
    out.Int32(code);
  }
  // Written after the last code, the argument belongs to that one: "PRODUITS" completes 335544382,
  // the third code of the execute case.
  if (!argument.empty()) {
    out.Int32(isc_arg_string);
    out.String(argument);
  }
  out.Int32(isc_arg_end);
}

// When nothing is refused, `step` stays kNone and `message` holds the row count instead of an
// error.
struct Refused {
  Step step = kNone;  // where the client stopped
  std::string message;
};

// Writes the whole script before the client connects, with the reply at `refused_at` replaced by a
// refusal, then runs the client until its first error. kNone matches no reply, so all of them
// succeed.
Refused ReadThrough(Step refused_at, const std::vector<int32_t>& codes, const std::string& argument) {
  const DeclaredColumns columns;
  XdrOut out;
  Accept(out, op_accept, kProtocolVersion13);
  const auto reply = [&](Step step, int32_t object, std::span<const uint8_t> data = {}) {
    if (step == refused_at) {
      RefuseWithState(out, codes, argument);
    } else {
      Success(out, object, data);
    }
  };
  reply(kAttach, 1);
  reply(kTransaction, 7);
  reply(kAllocate, 3);
  const std::vector<uint8_t> description = ProductDescription(columns);
  reply(kPrepare, 0, description);
  reply(kExecute, 0);
  // Rows follow only an execute that succeeded. kCommit and kNone come after kExecute in the enum,
  // so their scripts carry the row and the end of the batch.
  if (refused_at > kExecute) {
    SendRow(out, columns, {});
    BatchEnd(out, kBatchEnd);
  }
  reply(kFree, 0);
  reply(kCommit, 0);

  // Declared before the connection so that it is destroyed after it: its destructor joins a thread
  // that reads until the client closes.
  ScriptedServer server(out.data());
  ConnectParams params = ScriptedLogin(server.port());
  params.plugins = "Legacy_Auth";
  auto context = core::ScopedContext::WithTimeout(core::Context(), 20s);
  auto connection = Connection::Open(context, params);
  if (!connection) return {kAttach, connection.error().message()};
  auto transaction = (*connection)->StartTransaction(context, kReadOnlyTpb);
  if (!transaction) return {kTransaction, transaction.error().message()};
  int rows = 0;
  auto read = ReadProducts(**connection, context, *transaction, "SELECT …", "000001",
                           [&](product::Row&&) { ++rows; }, {});
  // One call covers several replies, so a refusal of the allocate or the prepare would be reported
  // as kExecute too.
  if (!read) return {kExecute, read.error().message()};
  auto committed = (*connection)->Commit(context, *transaction);
  if (!committed) return {kCommit, committed.error().message()};
  return {kNone, std::to_string(rows) + " rows"};
}

TEST(ServerRefusal, ASqlStateBeforeTheErrorCodeStillRefuses) {
  struct Case {
    std::string name;
    Step step;
    std::vector<int32_t> codes;
    std::string argument;
    std::string message;
  } cases[] = {
      {"the attach", kAttach, {kIscLogin}, "",
       "Your user name and password are not defined. Ask your database administrator to set up a Firebird "
       "login."},
      {"the execute", kExecute, {335544569, kIscDsqlRelationErr, 335544382}, "PRODUITS",
       "Dynamic SQL Error -Table unknown -PRODUITS"},
      {"the commit", kCommit, {kIscShutdown}, "catalogue", "database catalogue shutdown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Refused refused = ReadThrough(c.step, c.codes, c.argument);
    EXPECT_EQ(refused.step, c.step);
    // Looks for the text within the message, which may hold more around it.
    EXPECT_NE(refused.message.find(c.message), std::string::npos) << refused.message;
  }
  // The same road without a refusal reads its row.
  Refused none = ReadThrough(kNone, {}, "");
  EXPECT_EQ(none.step, kNone) << none.message;
  EXPECT_EQ(none.message, "1 rows");
}

}  // namespace
}  // namespace telvora::firebird
