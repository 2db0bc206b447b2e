#include "firebird/wire/statement.h"

#include <gtest/gtest.h>

#include <bit>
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

// How the shop's database declares the columns that a case changes.
struct Columns {
  int32_t barcode_type = kSqlVarying;  // or kSqlInt64, with barcode_scale
  int32_t barcode_scale = 0;
  int32_t text_length = 64;            // bytes of each VARCHAR
  bool name_blob = false;              // PRODUIT as a text BLOB
};

// The prepare's reply: the nine columns and the depot parameter.
Bytes Description(const Columns& c) {
  const bool integer = c.barcode_type == kSqlInt64;
  InfoReply r;
  r.Number(kInfoSqlStmtType, kStmtTypeSelect)
      .Tag(kInfoSqlSelect)
      .Number(kInfoSqlDescribeVars, 9)
      .Var(1, c.barcode_type + 1, integer ? 0 : kCharsetUtf8, c.barcode_scale, integer ? 8 : c.text_length,
           "CODE_BARRE")
      .Var(2, kSqlVarying + 1, kCharsetUtf8, 0, c.text_length, "REF_PRODUIT");
  if (c.name_blob) {
    r.Var(3, kSqlBlob + 1, kBlobText, kCharsetUtf8, 8, "PRODUIT");
  } else {
    r.Var(3, kSqlVarying + 1, kCharsetUtf8, 0, c.text_length, "PRODUIT");
  }
  r.Var(4, kSqlDouble + 1, 0, 0, 8, "PV1_HT")
      .Var(5, kSqlLong + 1, 0, 0, 4, "STOCK")
      .Var(6, kSqlDouble + 1, 0, 0, 8, "PROMO")
      .Var(7, kSqlTypeDate + 1, 0, 0, 4, "D1")
      .Var(8, kSqlTypeDate + 1, 0, 0, 4, "D2")
      .Var(9, kSqlDouble + 1, 0, 0, 8, "PP1_HT")
      .Tag(kInfoSqlBind)
      .Number(kInfoSqlDescribeVars, 1)
      .Var(1, kSqlVarying + 1, kCharsetUtf8, 0, 32, "")
      .Tag(kInfoEnd);
  return r.bytes();
}

std::span<const uint8_t> Span(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// What the server answers up to the execution of the read.
XdrOut Prologue(const Columns& c) {
  XdrOut out;
  Accept(out, op_accept, kProtocolVersion13);
  Success(out, 1);  // attach
  Success(out, 7);  // transaction
  Success(out, 3);  // statement
  Success(out, 0, Description(c));
  Success(out, 0);  // execute
  return out;
}

// One row in the message of protocol 13: the promotion's four columns NULL,
// the name a BLOB id when the columns say so.
struct Message {
  std::string barcode = "3560070000011";
  int64_t barcode_number = 3560070000011;
  std::string reference = "REF-1";
  std::string name = "Café";
  double price = 9.5;
  int64_t blob = 0;
};

void SendRow(XdrOut& out, const Columns& c, const Message& m) {
  out.Int32(op_fetch_response);
  out.Int32(0);  // more
  out.Int32(1);
  const uint8_t nulls[] = {0xE0, 0x01};
  out.Fixed(nulls);
  if (c.barcode_type == kSqlInt64) {
    out.Int64(m.barcode_number);
  } else {
    out.Bytes(Span(m.barcode));
  }
  out.Bytes(Span(m.reference));
  if (c.name_blob) {
    out.Int64(m.blob);
  } else {
    out.Bytes(Span(m.name));
  }
  out.Int64(std::bit_cast<int64_t>(m.price));
  out.Int32(5);  // stock
}

constexpr int32_t kMore = 0, kEnd = 100;

void BatchEnd(XdrOut& out, int32_t status) {
  out.Int32(op_fetch_response);
  out.Int32(status);
  out.Int32(0);
}

// A BLOB opened, its content in segments of the largest size, closed.
void Blob(XdrOut& out, std::string_view content) {
  Success(out, 9);
  for (std::size_t at = 0; at < content.size(); at += 65533) {
    std::string_view part = content.substr(at, 65533);
    Bytes data = {uint8_t(part.size()), uint8_t(part.size() >> 8)};
    data.insert(data.end(), part.begin(), part.end());
    Success(out, 0, data);  // segments whole
  }
  Success(out, 2);  // end of the BLOB
  Success(out, 0);  // closed
}

// The free of the statement and the commit.
void Epilogue(XdrOut& out) {
  Success(out, 0);
  Success(out, 0);
}

struct Outcome {
  core::Status read;
  std::vector<product::Row> rows;
};

// The product read against a server that sends `script`, then `more` without
// end when given; the transaction committed after a read that succeeds.
Outcome Read(Bytes script, std::function<Bytes()> more, const ReadBounds& bounds) {
  ScriptedServer server(std::move(script), std::move(more));
  ConnectParams params;
  params.host = "127.0.0.1";
  params.port = server.port();
  params.database = "catalogue";
  params.user = "sysdba";
  params.password = "secret";
  params.plugins = "Legacy_Auth";
  params.wire_crypt = false;
  auto context = core::ScopedContext::WithTimeout(core::Context(), 20s);
  Outcome outcome;
  auto connection = Connection::Open(context, params);
  if (!connection) return {core::Fail(connection.error()), {}};
  auto transaction = (*connection)->StartTransaction(context, kReadOnlyTpb);
  if (!transaction) return {core::Fail(transaction.error()), {}};
  outcome.read = ReadProducts(
      **connection, context, *transaction, "SELECT …", "000001",
      [&](product::Row&& row) { outcome.rows.push_back(std::move(row)); }, bounds);
  if (outcome.read) outcome.read = (*connection)->Commit(context, *transaction);
  return outcome;
}

TEST(ProductRead, NoServerTakesTheReadBeyondItsBounds) {
  const ReadBounds preview{.rows = 50, .bytes = kPreviewByteBudget};
  const ReadBounds all{};
  // The full read's own budget would take minutes of rows here; the
  // preview's is the same rule at a size a test runs through.
  const ReadBounds all_small{.rows = 0, .bytes = kPreviewByteBudget};
  const std::string over_budget = "les lignes lues dépassent 16 Mio";
  const std::string big_text(32765, 'x');
  const auto one_row = [](XdrOut& out, const Columns& c) {
    SendRow(out, c, {});
    BatchEnd(out, kEnd);
    Epilogue(out);
  };

  struct Case {
    std::string name;
    Columns columns;
    // After the prologue: rows, BLOBs, the free and the commit.
    std::function<void(XdrOut&, const Columns&)> script;
    // Sent again and again after the script, when given.
    std::function<void(XdrOut&, const Columns&)> more;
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
       [](XdrOut& out, const Columns& c) {
         for (int i = 0; i < 400; ++i) SendRow(out, c, {});
         BatchEnd(out, kEnd);
         Epilogue(out);
       },
       {}, preview, "réponse du serveur Firebird invalide: lot de lignes trop long"},
      {"a preview's rows that have more behind them",
       {},
       [](XdrOut& out, const Columns& c) {
         for (int i = 0; i < 50; ++i) SendRow(out, c, {});
         BatchEnd(out, kMore);
         Epilogue(out);
       },
       {}, preview, "", 50},
      {"endless rows",
       {},
       {},
       [](XdrOut& out, const Columns& c) {
         for (int i = 0; i < kFetchBatch; ++i) SendRow(out, c, {});
         BatchEnd(out, kMore);
       },
       all_small, over_budget},
      {"endless rows of three texts of 32 KiB",
       {.text_length = 32765},
       {},
       [&](XdrOut& out, const Columns& c) {
         for (int i = 0; i < kFetchBatch; ++i) {
           SendRow(out, c, {.barcode = big_text, .reference = big_text, .name = big_text});
         }
         BatchEnd(out, kMore);
       },
       all_small, over_budget},
      {"a batch of BLOB names of 1 MiB each to a preview",
       {.name_blob = true},
       [](XdrOut& out, const Columns& c) {
         for (int i = 0; i < 20; ++i) SendRow(out, c, {.blob = 100 + i});
         BatchEnd(out, kEnd);
         for (int i = 0; i < 20; ++i) Blob(out, std::string(std::size_t(1) << 20, 'n'));
         Epilogue(out);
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
    XdrOut script = Prologue(c.columns);
    if (c.script) c.script(script, c.columns);
    std::function<Bytes()> more;
    if (c.more) {
      more = [&c] {
        XdrOut out;
        c.more(out, c.columns);
        return out.data();
      };
    }
    Outcome outcome = Read(script.data(), more, c.bounds);
    EXPECT_EQ(outcome.read ? "" : outcome.read.error().message(), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(outcome.rows.size(), c.rows);
    }
    if (c.bounds.rows != 0) {
      EXPECT_LE(outcome.rows.size(), std::size_t(c.bounds.rows));
    }
  }
}

// NaN and infinities are doubles a server may hold; no price, they leave the
// other rows as they are.
TEST(ProductRead, PricesThatAreNoNumberSkipTheirRowsOnly) {
  const double prices[] = {9.5, std::nan(""), HUGE_VAL, 3.25, -HUGE_VAL, 0.01};
  const Columns columns;
  XdrOut script = Prologue(columns);
  for (std::size_t i = 0; i < std::size(prices); ++i) {
    SendRow(script, columns, {.barcode = "356" + std::to_string(i), .name = "P" + std::to_string(i), .price = prices[i]});
  }
  BatchEnd(script, kEnd);
  Epilogue(script);
  Outcome outcome = Read(script.data(), {}, {});
  ASSERT_TRUE(outcome.read.has_value()) << outcome.read.error().message();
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
  EXPECT_EQ(barcodes, (std::vector<std::string>{"3560", "3563", "3565"}));
  EXPECT_TRUE(std::move(json).Finish().has_value());
  // The other rows give the items they give without them.
  std::vector<product::Row> finite;
  for (const product::Row& row : outcome.rows) {
    if (std::isfinite(row.Price)) finite.push_back(row);
  }
  EXPECT_EQ(product::NormalizeAll(finite, {}).items, normalized.items);
}

}  // namespace
}  // namespace telvora::firebird::wire
