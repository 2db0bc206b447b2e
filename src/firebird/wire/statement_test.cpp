/*
 * Runs product reads over a loopback socket against scripted replies and checks what reaches the
 * caller. A test builds the server's bytes beforehand: a prologue made from the declared columns,
 * then rows, a batch end and an epilogue. Read plays them to a real Connection and collects the
 * rows. The server sends its script without waiting for requests, so the replies must stand in the
 * order in which the client reads them.
 */
#include "firebird/wire/statement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/json.h"
#include "firebird/wire/scripted_server.h"

namespace telvora::firebird::wire {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// `rows` may hold rows even when `read` is an error, since the sink fills it while the read is
// still going on.
struct Outcome {
  core::Status read;
  std::vector<product::Row> rows;
};

// The product read against a server that sends `script`, then `more` without
// end when given; the transaction committed after a read that succeeds.
Outcome Read(Bytes script, std::function<Bytes()> more, const ReadBounds& bounds) {
  // Declared before the connection so that it is destroyed after it: its destructor joins a thread
  // that reads until the client has gone.
  ScriptedServer server(std::move(script), std::move(more));
  ConnectParams params = ScriptedLogin(server.port());
  params.plugins = "Legacy_Auth";
  // Bounds the endless scripts: if a read failed to stop by itself, the context would end it, with
  // an error that differs from the one expected.
  auto context = core::ScopedContext::WithTimeout(core::Context(), 20s);
  Outcome outcome;
  auto connection = Connection::Open(context, params);
  // Failures to connect or to start the transaction go into the same field as a failed read, so a
  // test sees them as its read's error.
  if (!connection) return {core::Fail(connection.error()), {}};
  auto transaction = (*connection)->StartTransaction(context, kReadOnlyTpb);
  if (!transaction) return {core::Fail(transaction.error()), {}};
  outcome.read = ReadProducts(
      **connection, context, *transaction, "SELECT …", "000001",
      [&](product::Row&& row) { outcome.rows.push_back(std::move(row)); }, bounds);
  // A failed commit replaces the read's success, so success here covers the whole script up to its
  // end.
  if (outcome.read) outcome.read = (*connection)->Commit(context, *transaction);
  return outcome;
}

TEST(ProductRead, NoServerTakesTheReadBeyondItsBounds) {
  const ReadBounds preview{.rows = 50, .bytes = kPreviewByteBudget};
  const ReadBounds all{};
  // The full read's own budget would take minutes of rows here; the
  // preview's is the same rule at a size a test runs through.
  const ReadBounds all_small{.rows = 0, .bytes = kPreviewByteBudget};
  // Compared as a whole, so this text and kPreviewByteBudget must change together.
  const std::string over_budget = "les lignes lues dépassent 16 Mio";
  const std::string big_text(32765, 'x');
  // The row and the epilogue are complete, so in the cases that use this, the declared scale is
  // what decides the outcome.
  const auto one_row = [](XdrOut& out, const DeclaredColumns& c) {
    SendRow(out, c, {});
    BatchEnd(out, kBatchEnd);
    ReadEpilogue(out);
  };

  struct Case {
    std::string name;
    DeclaredColumns columns;
    // After the prologue: rows, BLOBs, the free and the commit.
    std::function<void(XdrOut&, const DeclaredColumns&)> script;
    // Sent again and again after the script, when given.
    std::function<void(XdrOut&, const DeclaredColumns&)> more;
    // With `rows` at 0 the byte budget alone limits the read.
    ReadBounds bounds;
    std::string error;     // empty when the read succeeds
    std::size_t rows = 0;  // that reach the sink
  } cases[] = {
      {"a scale of +10 000 000 on an integer barcode", {.barcode_type = kSqlInt64, .barcode_scale = 10'000'000},
       one_row, {}, all,
       "réponse du serveur Firebird invalide: échelle 10000000 de la colonne CODE_BARRE"},
      {"a positive scale", {.barcode_type = kSqlInt64, .barcode_scale = 1},
       one_row, {}, all,
       "réponse du serveur Firebird invalide: échelle 1 de la colonne CODE_BARRE"},
      {"one place beyond Firebird's 38", {.barcode_type = kSqlInt64, .barcode_scale = -39},
       one_row, {}, all,
       "réponse du serveur Firebird invalide: échelle -39 de la colonne CODE_BARRE"},
      {"Firebird's deepest scale reads", {.barcode_type = kSqlInt64, .barcode_scale = -38},
       one_row, {}, all, "", 1},
      {"400 rows to a preview",
       {},
       [](XdrOut& out, const DeclaredColumns& c) {
         // The bound is 50 rows, so a batch of 400 is an invalid reply, whatever its size in
         // bytes.
         for (int i = 0; i < 400; ++i) SendRow(out, c, {});
         BatchEnd(out, kBatchEnd);
         ReadEpilogue(out);
       },
       {}, preview, "réponse du serveur Firebird invalide: lot de lignes trop long"},
      {"a preview's rows that have more behind them",
       {},
       [](XdrOut& out, const DeclaredColumns& c) {
         // Exactly the bound. The server says that more rows follow, yet the read must stop and
         // succeed: what comes next in the script is the epilogue, not another batch.
         for (int i = 0; i < 50; ++i) SendRow(out, c, {});
         BatchEnd(out, kBatchMore);
         ReadEpilogue(out);
       },
       {}, preview, "", 50},
      {"endless rows",
       {},
       {},
       [](XdrOut& out, const DeclaredColumns& c) {
         // Full batches that each announce another, so the cursor never ends and the budget has to
         // stop the read.
         for (int i = 0; i < kFetchBatch; ++i) SendRow(out, c, {});
         BatchEnd(out, kBatchMore);
       },
       all_small, over_budget},
      {"endless rows of three texts of 32 KiB",
       {.text_length = 32765},
       {},
       [&](XdrOut& out, const DeclaredColumns& c) {
         // The texts alone come to 3 × 32,765 = 98,295 bytes a row, so row 171 passes 16 MiB, well
         // inside the first batch.
         for (int i = 0; i < kFetchBatch; ++i) {
           SendRow(out, c, {.barcode = big_text, .reference = big_text, .name = big_text});
         }
         BatchEnd(out, kBatchMore);
       },
       all_small, over_budget},
      {"a batch of BLOB names of 1 MiB each to a preview",
       {.name_blob = true},
       [](XdrOut& out, const DeclaredColumns& c) {
         // 20 rows stay under the preview's 50, but their texts add up to 20 MiB against a budget
         // of 16. Each row names a BLOB of its own, 100 to 119.
         for (int i = 0; i < 20; ++i) SendRow(out, c, {.blob = 100 + i});
         BatchEnd(out, kBatchEnd);
         for (int i = 0; i < 20; ++i) SendBlob(out, std::string(std::size_t(1) << 20, 'n'));
         ReadEpilogue(out);
       },
       {}, preview, over_budget},
      // Last: without their check they would take gigabytes, or overflow.
      {"the largest scale", {.barcode_type = kSqlInt64, .barcode_scale = INT32_MAX},
       one_row, {}, all,
       "réponse du serveur Firebird invalide: échelle 2147483647 de la colonne CODE_BARRE"},
      {"the smallest scale", {.barcode_type = kSqlInt64, .barcode_scale = INT32_MIN},
       one_row, {}, all,
       "réponse du serveur Firebird invalide: échelle -2147483648 de la colonne CODE_BARRE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    XdrOut script = ReadPrologue(c.columns);
    if (c.script) c.script(script, c.columns);
    std::function<Bytes()> more;
    if (c.more) {
      // Called on the server's writer thread. The reference to `c` holds because Read joins that
      // thread before it returns, and each call starts from an empty XdrOut.
      more = [&c] {
        XdrOut out;
        c.more(out, c.columns);
        return out.data();
      };
    }
    Outcome outcome = Read(script.data(), more, c.bounds);
    // An empty string stands for success, so one comparison checks both the outcome and the exact
    // message.
    EXPECT_EQ(outcome.read ? "" : outcome.read.error().message(), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(outcome.rows.size(), c.rows);
    }
    // Checked for failed reads too: an error must not let extra rows through to the sink.
    if (c.bounds.rows != 0) {
      EXPECT_LE(outcome.rows.size(), std::size_t(c.bounds.rows));
    }
  }
}

// NaN and infinities are doubles a server may hold; no price, they leave the
// other rows as they are.
TEST(ProductRead, PricesThatAreNoNumberSkipTheirRowsOnly) {
  // Indexes 0, 3 and 5 are finite; 1, 2 and 4 are not.
  const double prices[] = {9.5, std::nan(""), HUGE_VAL, 3.25, -HUGE_VAL, 0.01};
  const DeclaredColumns columns;
  XdrOut script = ReadPrologue(columns);
  for (std::size_t i = 0; i < std::size(prices); ++i) {
    // The barcode ends in the row's index, which tells later which rows were kept.
    SendRow(script, columns, {.barcode = "356" + std::to_string(i), .name = "P" + std::to_string(i), .price = prices[i]});
  }
  BatchEnd(script, kBatchEnd);
  ReadEpilogue(script);
  Outcome outcome = Read(script.data(), {}, {});
  ASSERT_TRUE(outcome.read.has_value()) << outcome.read.error().message();
  // All six rows arrive: the read passes on odd prices, and it is NormalizeAll that skips them.
  ASSERT_EQ(outcome.rows.size(), std::size(prices));

  product::Normalized normalized = product::NormalizeAll(outcome.rows, {});
  EXPECT_EQ(normalized.skipped, 3);
  std::vector<std::string> barcodes;
  core::json::Writer json;
  json.BeginArray();
  for (const product::Item& item : normalized.items) {
    barcodes.emplace_back(item.Barcode());
    product::WriteJson(json, item);
  }
  json.EndArray();
  // The suffixes are the indexes of the finite prices, still in the order sent.
  EXPECT_EQ(barcodes, (std::vector<std::string>{"3560", "3563", "3565"}));
  // JSON has no number for NaN or infinity, so the kept items must write out as a complete
  // document.
  EXPECT_TRUE(std::move(json).Finish().has_value());
  // The other rows give the items they give without them.
  std::vector<product::Row> finite;
  for (const product::Row& row : outcome.rows) {
    if (std::isfinite(row.Price)) finite.push_back(row);
  }
  // Equal items show that the skipped rows left no trace in their neighbours.
  EXPECT_EQ(product::NormalizeAll(finite, {}).items, normalized.items);
}

}  // namespace
}  // namespace telvora::firebird::wire
