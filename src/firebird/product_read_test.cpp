#include "firebird/product_read.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/json.h"
#include "firebird/query.h"
#include "firebird/reader.h"
#include "firebird/testing/scripted_product.h"
#include "firebird/text_cast.h"

namespace telvora::firebird {
namespace {

using namespace wire;

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

struct Outcome {
  core::Status read;
  std::vector<product::Row> rows;
  uint64_t writes = 0;  // the client's, the login's included
  // After a failed read, when asked: the rollback, then the handle of the
  // next transaction, which tells a connection still in step.
  core::Result<int32_t> after = 0;
};

struct Serving {
  bool hang_up = false;         // the server goes once its script is sent
  bool after_failure = false;   // the connection is used on after a failure
  bool ping = false;            // the connection test's ping instead of the read
};

// The product read against a server that sends `script`, then `more` without
// end when given; the transaction committed after a read that succeeds.
Outcome Read(Bytes script, std::function<Bytes()> more, const ReadBounds& bounds, Serving serving = {}) {
  ScriptedServer server(std::move(script), std::move(more), 1, serving.hang_up);
  ConnectParams params = ScriptedLogin(server.port());
  params.plugins = "Legacy_Auth";
  auto context = core::ScopedContext::WithTimeout(core::Context(), 20s);
  Outcome outcome;
  auto connection = Connection::Open(context, params);
  if (!connection) return {core::Fail(connection.error()), {}};
  auto transaction = (*connection)->StartTransaction(context, kReadOnlyTpb);
  if (!transaction) return {core::Fail(transaction.error()), {}};
  outcome.read = serving.ping ? Ping(**connection, context, *transaction)
                              : ReadProducts(
                                    **connection, context, *transaction, "SELECT …", "000001",
                                    [&](product::Row&& row) { outcome.rows.push_back(std::move(row)); }, bounds);
  outcome.writes = (*connection)->writes();
  if (outcome.read) {
    outcome.read = (*connection)->Commit(context, *transaction);
  } else if (serving.after_failure) {
    auto rolled_back = (*connection)->Rollback(context, *transaction);
    if (!rolled_back) {
      outcome.after = core::Fail(rolled_back.error());
    } else {
      outcome.after = (*connection)->StartTransaction(context, kReadOnlyTpb);
    }
  }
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
  const std::string angles(32765, '<');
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
         for (int i = 0; i < 400; ++i) SendRow(out, c, {});
         BatchEnd(out, kBatchEnd);
         ReadEpilogue(out);
       },
       {}, preview, "réponse du serveur Firebird invalide: lot de lignes trop long"},
      {"a preview's rows that have more behind them",
       {},
       [](XdrOut& out, const DeclaredColumns& c) {
         for (int i = 0; i < 50; ++i) SendRow(out, c, {});
         BatchEnd(out, kBatchMore);
         ReadEpilogue(out);
       },
       {}, preview, "", 50},
      {"endless rows",
       {},
       {},
       [](XdrOut& out, const DeclaredColumns& c) {
         for (int i = 0; i < kFetchBatch; ++i) SendRow(out, c, {});
         BatchEnd(out, kBatchMore);
       },
       all_small, over_budget},
      {"endless rows of three texts of 32 KiB",
       {.text_length = 32765},
       {},
       [&](XdrOut& out, const DeclaredColumns& c) {
         for (int i = 0; i < kFetchBatch; ++i) {
           SendRow(out, c, {.barcode = big_text, .reference = big_text, .name = big_text});
         }
         BatchEnd(out, kBatchMore);
       },
       all_small, over_budget},
      {"a batch of BLOB names of 1 MiB each to a preview",
       {.name_blob = true},
       [](XdrOut& out, const DeclaredColumns& c) {
         for (int i = 0; i < 20; ++i) SendRow(out, c, {.blob = 100 + i});
         BatchEnd(out, kBatchEnd);
         SendBlobs(out, std::vector<std::string>(20, std::string(std::size_t(1) << 20, 'n')));
         ReadEpilogue(out);
       },
       {}, preview, over_budget},
      // What the rows will write counts as well as what they hold: "<" is
      // written \u003c, and a barcode three times.
      {"fifty rows of three plain 32 KiB texts to a preview",
       {.text_length = 32765},
       [&](XdrOut& out, const DeclaredColumns& c) {
         for (int i = 0; i < 50; ++i) SendRow(out, c, {.barcode = big_text, .reference = big_text, .name = big_text});
         BatchEnd(out, kBatchEnd);
         ReadEpilogue(out);
       },
       {}, preview, "", 50},
      {"fifty rows of 32 KiB barcodes and names of \"<\" to a preview",
       {.text_length = 32765},
       [&](XdrOut& out, const DeclaredColumns& c) {
         for (int i = 0; i < 50; ++i) SendRow(out, c, {.barcode = angles, .reference = "", .name = angles});
         BatchEnd(out, kBatchEnd);
         ReadEpilogue(out);
       },
       {}, preview, over_budget},
      {"fifty rows of 32 KiB barcodes and names of \"<\" to a full read",
       {.text_length = 32765},
       [&](XdrOut& out, const DeclaredColumns& c) {
         for (int i = 0; i < 50; ++i) SendRow(out, c, {.barcode = angles, .reference = "", .name = angles});
         BatchEnd(out, kBatchEnd);
         ReadEpilogue(out);
       },
       {}, all_small, over_budget},
      {"BLOB barcodes of 1 MiB of \"<\" to a full read",
       {.barcode_type = kSqlBlob},
       [](XdrOut& out, const DeclaredColumns& c) {
         for (int i = 0; i < 3; ++i) SendRow(out, c, {.barcode_blob = 100 + i});
         BatchEnd(out, kBatchEnd);
         SendBlobs(out, std::vector<std::string>(3, std::string(std::size_t(1) << 20, '<')));
         ReadEpilogue(out);
       },
       {}, all_small, over_budget},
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

// What no row of a batch needs is refused before it is kept, for the
// connection test as for the read: texts sent with rows that no row of the
// batch can name, a batch without rows that does not end the cursor, names
// longer than Firebird's, and binary texts counted by what they take decoded
// as they arrive. Each server goes once its script is sent: a client that
// kept what came, or asked again, would read on or fail otherwise.
TEST(ProductRead, NoServerFillsTheTestOrTheReadWithWhatNoRowNeeds) {
  const ReadBounds preview{.rows = 50, .bytes = kPreviewByteBudget};
  const DeclaredColumns blob_names{.name_blob = true};
  const std::string long_name(4000, 'N');
  // A name's BLOB text of `raw` bytes 0x80 ("€" once decoded, three bytes),
  // its segments said to be followed by more.
  const auto euro_text = [](const DeclaredColumns& c, std::size_t raw) {
    XdrOut out = ReadPrologue(c);
    SendRow(out, c, {.blob = 100});
    BatchEnd(out, kBatchEnd);
    Success(out, 9);  // open
    for (std::size_t sent = 0, room = 16384; sent < raw; sent += room - 2, room = 65535) {
      std::vector<uint8_t> data = {uint8_t(room - 2), uint8_t((room - 2) >> 8)};
      data.resize(room, 0x80);
      Success(out, 0, data);
    }
    return out.data();
  };
  struct Case {
    std::string name;
    std::function<Bytes()> script;
    ReadBounds bounds;
    bool ping = false;
    std::string error;
  } cases[] = {
      {"more texts sent with rows than a preview's rows can name",
       [&] {
         XdrOut out = ReadPrologue(blob_names, kProtocolVersion19);
         for (int i = 0; i < 51; ++i) SendInlineBlob(out, 999, "");
         SendInlineBlob(out, 100, "Café");
         SendRow(out, blob_names, {.blob = 100});
         BatchEnd(out, kBatchEnd);
         ReadEpilogue(out);
         return out.data();
       },
       preview, false, "réponse du serveur Firebird invalide: BLOB en ligne de trop: le lot en nomme 50 au plus"},
      {"a text sent with the ping's row, which names none",
       [] {
         XdrOut out = PingPrologue(kProtocolVersion19);
         SendInlineBlob(out, 999, "");
         SendPingRow(out);
         BatchEnd(out, kBatchEnd);
         ReadEpilogue(out);
         return out.data();
       },
       {}, true, "réponse du serveur Firebird invalide: BLOB en ligne de trop: le lot en nomme 0 au plus"},
      {"a batch without rows that does not end the read",
       [] {
         XdrOut out = ReadPrologue({});
         BatchEnd(out, kBatchMore);
         return out.data();
       },
       {}, false, "réponse du serveur Firebird invalide: lot sans lignes avant la fin de la lecture"},
      {"a batch without rows that does not end the ping",
       [] {
         XdrOut out = PingPrologue();
         BatchEnd(out, kBatchMore);
         return out.data();
       },
       {}, true, "réponse du serveur Firebird invalide: lot sans lignes avant la fin de la lecture"},
      {"a column name longer than Firebird's to a preview",
       [&] {
         const DeclaredColumns c{.barcode_name = long_name};
         XdrOut out = ReadPrologue(c);
         SendRow(out, c, {});
         BatchEnd(out, kBatchEnd);
         ReadEpilogue(out);
         return out.data();
       },
       preview, false, "réponse du serveur Firebird invalide: nom de 4000 octets"},
      {"a column name longer than Firebird's to the ping",
       [&] {
         XdrOut out = PingPrologue(kProtocolVersion13, long_name);
         SendPingRow(out);
         BatchEnd(out, kBatchEnd);
         ReadEpilogue(out);
         return out.data();
       },
       {}, true, "réponse du serveur Firebird invalide: nom de 4000 octets"},
      // 6 MiB that arrive, 18 MiB once decoded: over the budget before the
      // text is whole.
      {"a binary BLOB name that passes a preview's budget once decoded",
       [&] { return euro_text({.name_blob = true, .name_sub_type = 0, .name_charset = kCharsetNone}, 6 << 20); },
       preview, false, "les lignes lues dépassent 16 Mio"},
      {"a text BLOB name without a character set, the same",
       [&] { return euro_text({.name_blob = true, .name_charset = kCharsetNone}, 6 << 20); }, preview, false,
       "les lignes lues dépassent 16 Mio"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome outcome = Read(c.script(), {}, c.bounds, {.hang_up = true, .ping = c.ping});
    EXPECT_EQ(outcome.read ? "" : outcome.read.error().message(), c.error);
    EXPECT_TRUE(outcome.rows.empty());
  }
}

// A read whose names are BLOB texts, batch by batch, the last one ending
// with `last`; the server's answers after those of the BLOBs (`rest`), else
// the free and the commit.
Bytes BlobNamesScript(const std::vector<std::vector<std::string>>& batches, Refusal refuse = {},
                      const std::function<void(XdrOut&)>& rest = {}, int32_t last = kBatchEnd) {
  const DeclaredColumns columns{.name_blob = true};
  XdrOut script = ReadPrologue(columns);
  int64_t id = 100;
  for (std::size_t b = 0; b < batches.size(); ++b) {
    for (std::size_t i = 0; i < batches[b].size(); ++i) SendRow(script, columns, {.blob = id++});
    BatchEnd(script, b + 1 == batches.size() ? last : kBatchMore);
    SendBlobs(script, batches[b], refuse);
  }
  if (rest) {
    rest(script);
  } else {
    ReadEpilogue(script);
  }
  return script.data();
}

std::vector<std::string> Names(int count, std::string_view first = "") {
  std::vector<std::string> names;
  if (!first.empty()) names.emplace_back(first);
  while (int(names.size()) < count) names.push_back(names.size() % 7 == 3 ? "" : "Nom é " + std::to_string(names.size()));
  return names;
}

// The requests of a batch's BLOBs leave in a few writes, before their answers
// are read: as many for forty texts as for one.
TEST(ProductRead, TheBlobsOfABatchCostTheSameWritesWhateverTheirNumber) {
  const std::string long_text(150'000, 'L');  // several replies' worth
  struct Case {
    std::string name;
    std::vector<std::vector<std::string>> one, many;
  } cases[] = {
      {"one batch", {Names(1)}, {Names(40)}},
      {"two batches", {Names(1), Names(1)}, {Names(40), Names(40)}},
      {"a text of several replies among them", {{long_text}}, {Names(40, long_text)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome one = Read(BlobNamesScript(c.one), {}, {});
    Outcome many = Read(BlobNamesScript(c.many), {}, {});
    ASSERT_TRUE(one.read.has_value()) << one.read.error().message();
    ASSERT_TRUE(many.read.has_value()) << many.read.error().message();
    std::vector<std::string> sent, names;
    for (const auto& batch : c.many) sent.insert(sent.end(), batch.begin(), batch.end());
    for (const product::Row& row : many.rows) names.push_back(row.Name);
    EXPECT_EQ(names, sent);
    EXPECT_EQ(many.writes, one.writes);
  }
}

// A failure in the middle of a batch's BLOB requests ends the read with the
// server's words; a connection still in step serves on.
TEST(ProductRead, AFailureAmidTheBlobRequestsEndsTheRead) {
  const std::vector<std::string> three = {"un", "deux", "trois"};
  const auto then_serve = [](XdrOut& out) {
    Success(out, 0);   // free
    Success(out, 0);   // rollback
    Success(out, 42);  // the next transaction
  };
  constexpr int32_t kBadBlobId = 335544329, kBadBlobHandle = 335544328;
  struct Case {
    std::string name;
    Refusal refuse;    // answers: the opens, the segments, the closes
    bool more_behind;  // the batch has another after it, asked with the closes
  } cases[] = {
      {"an open refused", {1, kBadBlobId}, false},
      {"a segment refused", {4, kBadBlobHandle}, false},
      {"a close refused", {7, kBadBlobHandle}, false},
      {"a close refused with the next batch asked", {7, kBadBlobHandle}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rest = [&](XdrOut& out) {
      if (c.more_behind) {
        for (int64_t id : {200, 201}) SendRow(out, {.name_blob = true}, {.blob = id});
        BatchEnd(out, kBatchEnd);
      }
      then_serve(out);
    };
    Outcome outcome = Read(BlobNamesScript({three}, c.refuse, rest, c.more_behind ? kBatchMore : kBatchEnd), {}, {},
                           {.after_failure = true});
    ASSERT_FALSE(outcome.read.has_value());
    EXPECT_EQ(outcome.read.error().message(),
              c.refuse.code == kBadBlobId ? "invalid BLOB ID" : "invalid BLOB handle");
    EXPECT_TRUE(outcome.rows.empty());
    ASSERT_TRUE(outcome.after.has_value()) << outcome.after.error().message();
    EXPECT_EQ(*outcome.after, 42);
  }
}

TEST(ProductRead, AServerThatGoesAmidTheBlobRequestsEndsTheRead) {
  const DeclaredColumns columns{.name_blob = true};
  XdrOut script = ReadPrologue(columns);
  for (int64_t id : {100, 101, 102}) SendRow(script, columns, {.blob = id});
  BatchEnd(script, kBatchEnd);
  Success(script, 9);  // one open answered of three
  Outcome outcome = Read(script.data(), {}, {}, {.hang_up = true});
  ASSERT_FALSE(outcome.read.has_value());
  EXPECT_EQ(outcome.read.error().message().rfind("Unable to complete network request to host \"127.0.0.1\".", 0), 0u)
      << outcome.read.error().message();
  EXPECT_TRUE(outcome.rows.empty());
}

// The catalogue's answer to the statement of the BLOB texts' sets: one row
// per column, its name and its set's id as the client asks them, as text.
void SendTextSets(XdrOut& out, const std::vector<std::pair<std::string, std::string>>& sets) {
  InfoReply r;
  r.Number(kInfoSqlStmtType, kStmtTypeSelect)
      .Tag(kInfoSqlSelect)
      .Number(kInfoSqlDescribeVars, 2)
      .Var(1, kSqlVarying + 1, kCharsetUtf8, 0, 252, "TRIM")
      .Var(2, kSqlShort + 1, 0, 0, 2, "RDB$CHARACTER_SET_ID")
      .Tag(kInfoSqlBind)
      .Number(kInfoSqlDescribeVars, 0)
      .Tag(kInfoEnd);
  Success(out, 4);  // statement
  Success(out, 0, r.bytes());
  Success(out, 0);  // execute
  for (const auto& [column, set] : sets) {
    out.Int32(op_fetch_response);
    out.Int32(0);
    out.Int32(1);
    const uint8_t nulls[] = {0};
    out.Fixed(nulls);
    out.Bytes(TextBytes(column));
    out.Bytes(TextBytes(set));
  }
  BatchEnd(out, kBatchEnd);
  Success(out, 0);  // free
}

// A refusal of several codes, each followed by its numbers.
void RefuseWith(XdrOut& out, const std::vector<std::vector<int32_t>>& codes) {
  out.Int32(op_response);
  out.Int32(0);
  out.Int64(0);
  out.Bytes({});
  for (const auto& code : codes) {
    out.Int32(isc_arg_gds);
    out.Int32(code[0]);
    for (std::size_t i = 1; i < code.size(); ++i) {
      out.Int32(isc_arg_number);
      out.Int32(code[i]);
    }
  }
  out.Int32(isc_arg_end);
}

// A read whose names are BLOB texts, its statement asked of the server with
// the names cast (a catalogue that gives their set, then the cast
// statement's rows), against a server that refuses a text of the cast's
// second batch; where the refusal is the truncation of a text, the read
// starts over by the BLOB protocol on the statement it prepared first, and
// its rows are the sink's, each once; any other refusal ends the read.
TEST(ProductRead, ATextBeyondItsCastStartsTheReadOverByTheBlobProtocol) {
  constexpr int32_t kArith = 335544321, kStringTruncation = 335544914, kBlobTruncation = 335544915,
                    kTruncLimits = 335545033, kNumericOverflow = 335544779;
  const std::vector<std::string> first = Names(40), blob_names = Names(45, "Nom d'après");
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> sets;  // the catalogue's rows
    std::vector<std::vector<int32_t>> refusal;              // of the cast's second batch; none: no cast
    std::string error;                                      // in the read's; empty: the BLOB read's rows
  } cases[] = {
      {"a text beyond its cast", {{"PRODUIT", "4"}}, {{kArith}, {kStringTruncation}, {kTruncLimits, 8191, 9000}}, ""},
      {"a text beyond its cast on 2.5", {{"PRODUIT", "4"}}, {{kArith}, {kBlobTruncation}}, ""},
      {"a text beyond the message on 2.5", {{"PRODUIT", "53"}}, {{kArith}, {kStringTruncation}}, ""},
      {"a number too large", {{"PRODUIT", "4"}}, {{kArith}, {kNumericOverflow}}, "Integer overflow."},
      {"a set that no cast names", {{"PRODUIT", "5"}}, {}, ""},
      {"a column that the catalogue does not hold", {}, {}, ""},
  };
  const DeclaredColumns blob{.name_blob = true}, cast;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XdrOut script;
    Accept(script, op_accept, kProtocolVersion13);
    Success(script, 1);  // attach
    Success(script, 7);  // transaction
    Success(script, 3);  // the product statement
    Success(script, 0, ProductDescription(blob));
    SendTextSets(script, c.sets);
    if (!c.refusal.empty()) {
      Success(script, 5);  // the cast statement
      Success(script, 0, ProductDescription(cast));
      Success(script, 0);  // execute
      for (const std::string& name : first) SendRow(script, cast, {.name = name});
      BatchEnd(script, kBatchMore);
      SendRow(script, cast, {.name = "un de plus"});
      RefuseWith(script, c.refusal);
      Success(script, 0);  // its free
    }
    if (c.error.empty()) {
      Success(script, 0);  // execute
      for (std::size_t i = 0; i < blob_names.size(); ++i) SendRow(script, blob, {.blob = int64_t(100 + i)});
      BatchEnd(script, kBatchEnd);
      SendBlobs(script, blob_names);
    }
    ReadEpilogue(script);

    ScriptedServer server(script.data(), {}, 1, true);
    ConnectParams params = ScriptedLogin(server.port());
    params.plugins = "Legacy_Auth";
    auto context = core::ScopedContext::WithTimeout(core::Context(), 20s);
    auto connection = Connection::Open(context, params);
    ASSERT_TRUE(connection.has_value()) << connection.error().message();
    auto transaction = (*connection)->StartTransaction(context, kReadOnlyTpb);
    ASSERT_TRUE(transaction.has_value());
    const std::string sql = ProductQueryAll("PV1_HT").value();
    std::vector<std::string> names;
    int restarts = 0;
    auto read = ReadProducts(
        **connection, context, *transaction, sql, "000001",
        [&](product::Row&& row) { names.push_back(std::move(row.Name)); }, {},
        [&] {
          names.clear();
          ++restarts;
        });
    if (c.error.empty()) {
      ASSERT_TRUE(read.has_value()) << read.error().message();
      EXPECT_EQ(names, blob_names);
      EXPECT_EQ(restarts, c.refusal.empty() ? 0 : 1);
      EXPECT_TRUE((*connection)->Commit(context, *transaction).has_value());
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().code().value(), kArith);
      EXPECT_NE(read.error().message().find(c.error), std::string::npos) << read.error().message();
      EXPECT_EQ(restarts, 0);
    }
    connection->reset();
    const std::vector<uint8_t>& received = server.Received();
    const std::string spoken(received.begin(), received.end());
    EXPECT_NE(spoken.find(kTextSetsStatement), std::string::npos);
    EXPECT_EQ(spoken.find("CAST(P.PRODUIT AS VARCHAR(") != std::string::npos, !c.refusal.empty());
  }
}

// A catalogue without BLOB texts is read with the same requests whether the
// read may start over or not: no catalogue's statement, no cast.
TEST(ProductRead, AReadWithoutBlobTextsAsksTheSameWhetherItMayStartOverOrNot) {
  const DeclaredColumns plain;
  XdrOut script = ReadPrologue(plain);
  for (const std::string& name : Names(40)) SendRow(script, plain, {.name = name});
  BatchEnd(script, kBatchEnd);
  ReadEpilogue(script);
  std::vector<std::vector<uint8_t>> heard;
  for (bool may_restart : {false, true}) {
    SCOPED_TRACE(may_restart);
    ScriptedServer server(script.data(), {}, 1, true);
    ConnectParams params = ScriptedLogin(server.port());
    params.plugins = "Legacy_Auth";
    params.pid = 4242;
    auto connection = Connection::Open(core::Context(), params);
    ASSERT_TRUE(connection.has_value()) << connection.error().message();
    auto transaction = (*connection)->StartTransaction(core::Context(), kReadOnlyTpb);
    ASSERT_TRUE(transaction.has_value());
    int rows = 0;
    auto read = ReadProducts(
        **connection, core::Context(), *transaction, ProductQueryAll("PV1_HT").value(), "000001",
        [&](product::Row&&) { ++rows; }, {}, may_restart ? Restart([] {}) : Restart());
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_EQ(rows, 40);
    EXPECT_TRUE((*connection)->Commit(core::Context(), *transaction).has_value());
    connection->reset();
    heard.push_back(server.Received());
  }
  EXPECT_EQ(heard[0], heard[1]);
}

// A read at protocol 19 whose names are BLOB texts, one batch: the server
// sends those that `inlined` says with their rows, in segments of `segment`
// bytes, after `before`; the client asks for the others.
Bytes InlineNamesScript(const std::vector<std::string>& names, const std::vector<bool>& inlined,
                        std::size_t segment = 65533, const std::function<void(XdrOut&)>& before = {}) {
  const DeclaredColumns columns{.name_blob = true};
  XdrOut script = ReadPrologue(columns, kProtocolVersion19);
  if (before) before(script);
  std::vector<std::string> asked;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (inlined[i]) {
      SendInlineBlob(script, int64_t(100 + i), names[i], segment);
    } else {
      asked.push_back(names[i]);
    }
    SendRow(script, columns, {.blob = int64_t(100 + i)});
  }
  BatchEnd(script, kBatchEnd);
  if (!asked.empty()) SendBlobs(script, asked);
  ReadEpilogue(script);
  return script.data();
}

// On protocol 19 the texts that come with their rows are not asked for: the
// server answers only the others, then goes, so that a client that asked for
// more would fail.
TEST(ProductRead, BlobTextsThatComeWithTheirRowsAreNotAskedFor) {
  const std::string long_text(100'000, 'L');  // beyond what comes with a row
  const auto all = [](std::size_t n) { return std::vector<bool>(n, true); };
  struct Case {
    std::string name;
    std::vector<std::string> names;
    std::vector<bool> inlined;
    std::size_t segment = 65533;
    std::function<void(XdrOut&)> before;
  } cases[] = {
      {"every name with its row", Names(40), all(40)},
      {"a name too long to come with its row", Names(40, long_text),
       [] {
         std::vector<bool> v(40, true);
         v[0] = false;
         return v;
       }()},
      {"a text in many segments", {std::string(5000, 'S') + "é"}, all(1), 100},
      {"an empty text", {"", "deux"}, all(2)},
      {"a text that no row names", Names(3), all(3), 65533,
       [](XdrOut& out) { SendInlineBlob(out, 999, "personne"); }},
  };
  // The same catalogue with VARCHAR names: what a read costs without BLOBs.
  const DeclaredColumns plain;
  XdrOut plain_script = ReadPrologue(plain, kProtocolVersion19);
  for (const std::string& name : Names(40)) SendRow(plain_script, plain, {.name = name});
  BatchEnd(plain_script, kBatchEnd);
  ReadEpilogue(plain_script);
  const Outcome without_blobs = Read(plain_script.data(), {}, {});
  ASSERT_TRUE(without_blobs.read.has_value()) << without_blobs.read.error().message();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome outcome = Read(InlineNamesScript(c.names, c.inlined, c.segment, c.before), {}, {}, {.hang_up = true});
    ASSERT_TRUE(outcome.read.has_value()) << outcome.read.error().message();
    std::vector<std::string> names;
    for (const product::Row& row : outcome.rows) names.push_back(row.Name);
    EXPECT_EQ(names, c.names);
    if (std::ranges::all_of(c.inlined, [](bool b) { return b; })) {
      EXPECT_EQ(outcome.writes, without_blobs.writes);
    }
  }
}

// A text that comes with its row is checked as one that was asked for.
TEST(ProductRead, BlobTextsThatComeWithTheirRowsAreCheckedAsAnyOther) {
  const DeclaredColumns columns{.name_blob = true};
  const auto raw = [](std::vector<uint8_t> data) {
    return [data](XdrOut& out) {
      out.Int32(op_inline_blob);
      out.Int32(7);
      out.Int64(100);
      out.Bytes({});
      out.Bytes(data);
    };
  };
  // A full batch's 400 texts of 64 KiB pass the preview's budget before
  // their count passes what the batch can name.
  const ReadBounds all_small{.rows = 0, .bytes = kPreviewByteBudget};
  struct Case {
    std::string name;
    std::function<void(XdrOut&)> script;
    std::function<void(XdrOut&)> more;
    ReadBounds bounds;
    bool hang_up = false;
    std::string error;
  } cases[] = {
      {"from another transaction", [](XdrOut& out) { SendInlineBlob(out, 100, "x", 65533, 8); }, {}, {}, false,
       "réponse du serveur Firebird invalide: BLOB en ligne d'une autre transaction"},
      {"a segment cut short", raw({1}), {}, {}, false, "réponse du serveur Firebird invalide: segment tronqué"},
      {"a segment longer than its text", raw({9, 0, 'a', 'b'}), {}, {}, false,
       "réponse du serveur Firebird invalide: segment de 9 octets"},
      {"more than the client allows", raw(std::vector<uint8_t>(70'000, 0)), {}, {}, false,
       "réponse du serveur Firebird invalide: longueur 70000 au-delà de 65535"},
      {"endless texts that no row names", {},
       [](XdrOut& out) { SendInlineBlob(out, 999, std::string(65533, 'x')); }, all_small, false,
       "les lignes lues dépassent 16 Mio"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    XdrOut script = ReadPrologue(columns, kProtocolVersion19);
    if (c.script) {
      c.script(script);
      SendRow(script, columns, {.blob = 100});
      BatchEnd(script, kBatchEnd);
      ReadEpilogue(script);
    }
    std::function<Bytes()> more;
    if (c.more) {
      more = [&c] {
        XdrOut out;
        c.more(out);
        return out.data();
      };
    }
    Outcome outcome = Read(script.data(), more, c.bounds, {.hang_up = c.hang_up});
    ASSERT_FALSE(outcome.read.has_value());
    EXPECT_EQ(outcome.read.error().message(), c.error);
    EXPECT_TRUE(outcome.rows.empty());
  }
}

// NaN and infinities are doubles a server may hold; no price, they leave the
// other rows as they are.
TEST(ProductRead, PricesThatAreNoNumberSkipTheirRowsOnly) {
  const double prices[] = {9.5, std::nan(""), HUGE_VAL, 3.25, -HUGE_VAL, 0.01};
  const DeclaredColumns columns;
  XdrOut script = ReadPrologue(columns);
  for (std::size_t i = 0; i < std::size(prices); ++i) {
    SendRow(script, columns, {.barcode = "356" + std::to_string(i), .name = "P" + std::to_string(i), .price = prices[i]});
  }
  BatchEnd(script, kBatchEnd);
  ReadEpilogue(script);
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

// The Reader gives a limited read the preview's budget, not the full read's:
// fifty rows that a preview cannot hold but the full read could.
TEST(ProductRead, APreviewThroughTheReaderHoldsThePreviewsBudget) {
  const std::string angles(32765, '<');
  const DeclaredColumns columns{.text_length = 32765};
  XdrOut script = ReadPrologue(columns);
  for (int i = 0; i < 50; ++i) SendRow(script, columns, {.barcode = angles, .reference = "", .name = angles});
  BatchEnd(script, kBatchEnd);
  ReadEpilogue(script);
  Success(script, 0);  // the detach, when the read has kept the connection
  // The Reader's TCP check takes the first connection.
  ScriptedServer server(script.data(), {}, 2);
  auto reader = Open("127.0.0.1", server.port(), "catalogue", "sysdba", "secret");
  ASSERT_TRUE(reader.has_value()) << reader.error().message();
  auto context = core::ScopedContext::WithTimeout(core::Context(), 20s);
  auto rows = reader->Products(context, "PV1_HT", "000001", 50);
  (void)reader->Close();
  ASSERT_FALSE(rows.has_value()) << rows->size() << " rows";
  EXPECT_EQ(rows.error().message(), "les lignes lues dépassent 16 Mio");
}

}  // namespace
}  // namespace telvora::firebird
