// Exchanges recorded once from real servers, replayed: a clone without the
// Firebird 2.5 and 5.0 servers still reads both as they answer.
//
// tests/fixtures/wire holds, for each, the server's bytes (the first byte is
// the fuzz target's choice of login, the file is also a seed of its corpus)
// and in NAME.sent the client's. They were recorded by
// fuzz/wire_client_fuzz.cpp (TELVORA_WIRE_RECORD=DIR
// TELVORA_WIRE_RECORD_CASES=NAME, TELVORA_FB_PASSWORD=masterkey) against
// private servers of scripts/firebird-test-server.sh whose SYSDBA had the
// legacy password masterkey (2.5's gsec -modify; 5.0's ALTER USER ... USING
// PLUGIN Legacy_UserManager):
//  - fb25-products: 2.5.9, the catalogue fixture, protocol 12, the legacy
//    hash in the connect and the attach;
//  - fb5-inline-blobs: 5.0.4 with WireCrypt = Disabled, a database
//    "blobnames" of tests/fixtures/inline_names.sql, protocol 19 with every
//    BLOB name and reference sent with its row.
// Both log in with Legacy_Auth only: Srp's client key and an encrypted wire
// are random, so their requests could never equal a recording.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "firebird/product_read.h"
#include "firebird/query.h"
#include "firebird/testing/scripted_server.h"
#include "firebird/wire/connection.h"

namespace telvora::firebird {
namespace {

using namespace wire;
using namespace std::chrono_literals;

std::vector<uint8_t> Fixture(const std::string& name) {
  std::ifstream in(std::string(TELVORA_ROOT) + "/tests/fixtures/wire/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Repeated(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

struct Expected {
  std::string barcode, reference, name;
  double price;
  int64_t stock;
};

TEST(RecordedExchange, ReplaysReadAsTheRealServersAnswered) {
  // The fuzz target's first byte for a login of Legacy_Auth only, every
  // protocol offered.
  constexpr uint8_t kLegacyAuth = 0x02;
  struct Case {
    std::string name, database;
    int32_t protocol;
    std::vector<Expected> rows;
  } cases[] = {
      {"fb25-products",
       "catalogue",
       12,
       {{"3560070000011", "REF-001", "Crème brûlée", 12.5, 12},
        {"  123  ", "", "Œuf € – spécial", 1.999, -3},
        {"", "REF-003", "Sans code-barres", 5, 0},
        {"4000000000004", "REF-004", "", 4, 0},
        {"5000000000005", "REF-005", "Sans prix", 0, 0},
        {"6000000000006", "RéF€", "Promo passée", 3.5, 0},
        {"7000000000007", "Réf-7", "Dates extrêmes", 7.25, 0},
        {"8000000000008", "REF-008", "Promo sans fin", 8, 0},
        {"9000000000009", "REF-009", "", 9, 0}}},
      {"fb5-inline-blobs",
       "blobnames",
       19,
       {{"I1", "Réf-1", "Café crème", 9.5, 2},
        {"I2", "", "Œuf € – spécial", 1.25, 0},
        {"I3", "", "", 2, 0},
        {"I4", "R4", Repeated("é", 300), 4, 7}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> recorded = Fixture(c.name);
    const std::vector<uint8_t> sent = Fixture(c.name + ".sent");
    ASSERT_GT(recorded.size(), 1u);
    ASSERT_FALSE(sent.empty());
    ASSERT_EQ(recorded[0], kLegacyAuth);
    recorded.erase(recorded.begin());

    ScriptedServer server(recorded);
    // The recorder's own login, so that every request is the recorded one.
    ConnectParams params = ScriptedLogin(server.port());
    params.database = c.database;
    params.password = "masterkey";
    params.os_user = "fuzz";
    params.host_name = "fuzz-host";
    params.pid = 4242;
    params.program = "/opt/telvora/telvora";
    params.plugins = "Legacy_Auth";
    auto context = core::ScopedContext::WithTimeout(core::Context(), 10s);
    std::vector<product::Row> rows;
    {
      auto connection = Connection::Open(context, params);
      ASSERT_TRUE(connection.has_value()) << connection.error().message();
      EXPECT_EQ((*connection)->protocol(), c.protocol);
      auto transaction = (*connection)->StartTransaction(context, kReadOnlyTpb);
      ASSERT_TRUE(transaction.has_value()) << transaction.error().message();
      auto sql = ProductQueryAll("PV1_HT");
      ASSERT_TRUE(sql.has_value());
      auto read = ReadProducts(
          **connection, context, *transaction, *sql, "000001",
          [&](product::Row&& row) { rows.push_back(std::move(row)); }, {.rows = 0, .bytes = kPreviewByteBudget});
      ASSERT_TRUE(read.has_value()) << read.error().message();
      auto committed = (*connection)->Commit(context, *transaction);
      ASSERT_TRUE(committed.has_value()) << committed.error().message();
      auto detached = (*connection)->Detach(context);
      ASSERT_TRUE(detached.has_value()) << detached.error().message();
    }
    ASSERT_EQ(rows.size(), c.rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(rows[i].Barcode, c.rows[i].barcode);
      EXPECT_EQ(rows[i].Reference, c.rows[i].reference);
      EXPECT_EQ(rows[i].Name, c.rows[i].name);
      EXPECT_DOUBLE_EQ(rows[i].Price, c.rows[i].price);
      EXPECT_EQ(rows[i].Stock, c.rows[i].stock);
    }
    // Every request as the real server had it: the replies stayed in step.
    EXPECT_EQ(server.Received(), sent);
  }
}

}  // namespace
}  // namespace telvora::firebird
