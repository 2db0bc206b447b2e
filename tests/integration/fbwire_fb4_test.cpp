// Our Firebird wire client against Firebird 4.0: its wire plugins and logins
// on a private 4.0 server, and the column types that came with 4.0 read
// from the shared 4.0 server (TELVORA_FB_* of the firebird4 fixture; the
// same tests run again on 5.0's, tests/CMakeLists.txt).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cfloat>
#include <cstdio>
#include <fstream>
#include <limits>

#include "firebird/query.h"
#include "firebird/wire/connection.h"
#include "firebird/product_read.h"
#include "firebird/wire/statement.h"
#include "support/firebird_server.h"
#include "support/own_firebird.h"
#include "support/temp_dir.h"
#include "support/wire_params.h"

namespace telvora::firebird::wire {
namespace {

using namespace std::chrono_literals;
using core::Context;
using core::ScopedContext;

constexpr char kProgram[] = "/opt/telvora/bin/telvora-fb4-test";

ConnectParams ParamsFor(int64_t port, const std::string& database, const std::string& user,
                        const std::string& password) {
  return testing::LoopbackParams(port, database, user, password, kProgram);
}

// isql-fb (Debian 12's, 3.0) runs `script` on a database of the server; it
// speaks to 4.0 over Srp and Arc4.
void Isql(int64_t port, const std::string& password, const std::string& database, const std::string& script) {
  std::string command = "LC_ALL=C.UTF-8 ISC_USER= ISC_PASSWORD= isql-fb -q -user SYSDBA -password '" + password + "' 127.0.0.1/" +
                        std::to_string(port) + ":" + database + " >/dev/null";
  FILE* isql = ::popen(command.c_str(), "w");
  ASSERT_NE(isql, nullptr);
  std::fputs(script.c_str(), isql);
  ASSERT_EQ(::pclose(isql), 0) << script;
}

// A private 4.0 server whose firebird.conf each case rewrites; an ON CONNECT
// trigger keeps, for each attachment, the login and wire plugin that the
// server itself recorded.
class Firebird4ServerConfigurationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new testing::OwnFirebird(testing::NewerVersion());
    Isql(server_->port(), server_->password(), "catalogue",
         "create user FBWIRE_LEGACY password 'Leg4cy!x' using plugin Legacy_UserManager;\n"
         "create table SEEN (PROCESS varchar(255), AUTH varchar(63), CRYPT varchar(63));\n"
         "grant insert on SEEN to public;\n"
         "set term ^;\n"
         "create trigger SEEN_ON_CONNECT on connect as begin\n"
         "  in autonomous transaction do\n"
         "    insert into SEEN select MON$REMOTE_PROCESS, MON$AUTH_METHOD, coalesce(MON$WIRE_CRYPT_PLUGIN, '')\n"
         "      from MON$ATTACHMENTS where MON$ATTACHMENT_ID = current_connection;\n"
         "end^\n"
         "set term ;^\n"
         "commit;\n");
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // Restarts the server with these lines of firebird.conf in place of its
  // own (Firebird reads the first of repeated lines).
  static void Configure(const std::vector<std::pair<std::string, std::string>>& settings) {
    std::string path = server_->folder() + "/firebird.conf";
    std::ifstream in(path);
    std::string conf, line;
    for (const auto& [key, value] : settings) conf += key + " = " + value + "\n";
    while (std::getline(in, line)) {
      bool replaced = false;
      for (const auto& setting : settings) replaced = replaced || line.starts_with(setting.first + " ");
      if (!replaced) conf += line + "\n";
    }
    in.close();
    std::ofstream(path) << conf;
    server_->Resume();
  }

  static testing::OwnFirebird* server_;
};

testing::OwnFirebird* Firebird4ServerConfigurationTest::server_ = nullptr;

TEST_F(Firebird4ServerConfigurationTest, EachWirePluginAndLoginAsTheServerRecordsIt) {
  struct Case {
    std::string name, auth, wire_crypt, plugins;
    bool legacy_user;
    std::string auth_plugin, crypt_plugin;  // ours, and as the server recorded them
  } cases[] = {
      {"ChaCha64 forced", "Srp256", "Required", "ChaCha64", false, "Srp256", "ChaCha64"},
      {"ChaCha forced", "Srp256", "Required", "ChaCha", false, "Srp256", "ChaCha"},
      {"Arc4 forced", "Srp256", "Required", "Arc4", false, "Srp256", "Arc4"},
      {"encryption disabled", "Srp256", "Disabled", "ChaCha64, ChaCha, Arc4", false, "Srp256", ""},
      {"Srp alone", "Srp", "Enabled", "ChaCha64, ChaCha, Arc4", false, "Srp", "ChaCha64"},
      {"Srp alone, encryption disabled", "Srp", "Disabled", "ChaCha64, ChaCha, Arc4", false, "Srp", ""},
      {"Legacy_Auth alone", "Legacy_Auth", "Enabled", "ChaCha64, ChaCha, Arc4", true, "Legacy_Auth", ""},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    Configure({{"AuthServer", c.auth}, {"WireCrypt", c.wire_crypt}, {"WireCryptPlugin", c.plugins}});
    ConnectParams params = c.legacy_user
                               ? ParamsFor(server_->port(), "catalogue", "fbwire_legacy", "Leg4cy!x")
                               : ParamsFor(server_->port(), "catalogue", "SYSDBA", server_->password());
    params.program = std::string(kProgram) + "#" + std::to_string(i);
    ScopedContext context = ScopedContext::WithTimeout(Context(), 20s);
    auto connection = Connection::Open(context, params);
    ASSERT_TRUE(connection.has_value()) << connection.error().message();
    EXPECT_EQ((*connection)->auth_plugin(), c.auth_plugin);
    EXPECT_EQ((*connection)->crypt_plugin(), c.crypt_plugin);
    auto transaction = (*connection)->StartTransaction(context, kReadOnlyTpb);
    ASSERT_TRUE(transaction.has_value()) << transaction.error().message();
    auto ping = Ping(**connection, context, *transaction);
    EXPECT_TRUE(ping.has_value()) << ping.error().message();
    EXPECT_TRUE((*connection)->Commit(context, *transaction).has_value());
    EXPECT_TRUE((*connection)->Detach(context).has_value());
  }

  // Read back where the tests' client library (3.0's, Arc4 only) is let in.
  Configure({{"AuthServer", "Srp256, Srp, Legacy_Auth"}, {"WireCrypt", "Enabled"},
             {"WireCryptPlugin", "ChaCha64, ChaCha, Arc4"}});
  auto seen = server_->server().Rows(
      "catalogue", "SELECT PROCESS, TRIM(AUTH), TRIM(CRYPT) FROM SEEN WHERE PROCESS STARTING WITH '" +
                       std::string(kProgram) + "#' ORDER BY PROCESS");
  ASSERT_EQ(seen.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(seen[i][0], std::string(kProgram) + "#" + std::to_string(i));
    EXPECT_EQ(seen[i][1], cases[i].auth_plugin);
    EXPECT_EQ(seen[i][2], cases[i].crypt_plugin);
  }
}

// The shared 4.0 server's types4 database (tests/fixtures/types4.sql).
class Firebird4TypesTest : public ::testing::Test {
 protected:
  core::Result<std::vector<product::Row>> Read(std::string_view price_field, std::string_view depot) {
    ASSIGN_OR_RETURN(std::string sql, ProductQueryAll(price_field));
    ASSIGN_OR_RETURN(auto connection,
                     Connection::Open(Context(), ParamsFor(server_.port, "types4", server_.user, server_.password)));
    ASSIGN_OR_RETURN(int32_t transaction, connection->StartTransaction(Context(), kReadOnlyTpb));
    std::vector<product::Row> rows;
    RETURN_IF_ERROR(ReadProducts(*connection, Context(), transaction, sql, depot,
                                 [&](const product::Row& r) { rows.push_back(r); }));
    RETURN_IF_ERROR(connection->Commit(Context(), transaction));
    RETURN_IF_ERROR(connection->Detach(Context()));
    return rows;
  }

  testing::FirebirdServer server_ = testing::FirebirdServer::FromEnv();
};

TEST_F(Firebird4TypesTest, Int128DecfloatAndNumeric38ReadAsNumbersAndText) {
  struct Case {
    std::string field, depot;
    double price[2];
    int64_t stock[2];
  } cases[] = {
      {"PV1_HT", "000001", {1.7014118346046923e38, 7}, {2, 0}},  // INT128, the largest
      {"PV2_HT", "000001", {12.3456, 0.0001}, {2, 0}},           // NUMERIC(38,4)
      {"PV3_HT", "000001", {19.99, 0.0015}, {2, 0}},             // DECFLOAT(16)
      {"PV4_HT", "000001", {1234567890.1234568, -2.5}, {2, 0}},  // DECFLOAT(34)
      // NUMERIC(38,0); a stock of 33 digits saturates.
      {"PV5_HT", "000002", {1e38, -1}, {0, std::numeric_limits<int64_t>::max()}},
      {"PV6_HT", "000002", {-42, 0}, {0, std::numeric_limits<int64_t>::max()}},  // INT128
  };
  testing::ScopedEnv tz("TZ", std::string("UTC0"));
  ::tzset();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field + " " + c.depot);
    auto rows = Read(c.field, c.depot);
    ASSERT_TRUE(rows.has_value()) << rows.error().message();
    ASSERT_EQ(rows->size(), 2u);
    const product::Row& a = (*rows)[0];
    const product::Row& b = (*rows)[1];
    // DECFLOAT(34) barcodes and a DECFLOAT(16) reference, as the server writes them.
    EXPECT_EQ(a.Barcode, "3760001000011");
    EXPECT_EQ(a.Reference, "1234567890123456");
    EXPECT_EQ(a.Name, "Décimaux 4.0");
    EXPECT_EQ(b.Barcode, "9000000000001");
    EXPECT_EQ(b.Reference, "");
    EXPECT_DOUBLE_EQ(a.Price, c.price[0]);
    EXPECT_DOUBLE_EQ(b.Price, c.price[1]);
    // NUMERIC(38,6) sums: 2.500001 and none.
    EXPECT_EQ(a.Stock, c.stock[0]);
    EXPECT_EQ(b.Stock, c.stock[1]);
    EXPECT_EQ(a.Promo, 1);  // INT128
    EXPECT_EQ(b.Promo, 0);
    EXPECT_EQ(a.SalePrice, 9.5);  // DECFLOAT(34)
    EXPECT_EQ(b.SalePrice, 0);
    EXPECT_FALSE(b.SaleFrom.has_value());
    EXPECT_FALSE(b.SaleTo.has_value());
  }
  ::tzset();
}

// Promotion ends WITH TIME ZONE: the instant is the stored one whatever the
// server's session zone (DefaultTimeZone = UTC on the test server) and ours.
// The server's session zone is UTC (its DefaultTimeZone): the day of a zoned
// value is still the one of the zone it was stored in, whatever ours.
TEST_F(Firebird4TypesTest, ZonedPromotionEndsKeepTheDayOfTheirStoredZone) {
  using namespace std::chrono;
  struct End {
    const char* stored;
    sys_time<microseconds> instant;
    minutes offset;
    year_month_day day;
  } from{"2026-12-16 00:30 Europe/Paris", sys_days(2026y / December / 15) + 23h + 30min, 60min,
         2026y / December / 16},
      to{"2026-12-31 23:30 America/Sao_Paulo", sys_days(2027y / January / 1) + 2h + 30min, -180min,
         2026y / December / 31};
  for (const char* zone : {"UTC0", "EST+5", "XYZ-14"}) {
    SCOPED_TRACE(zone);
    testing::ScopedEnv tz("TZ", std::string(zone));
    ::tzset();
    auto rows = Read("PV1_HT", "000001");
    ASSERT_TRUE(rows.has_value()) << rows.error().message();
    ASSERT_EQ(rows->size(), 2u);
    const product::Row& a = (*rows)[0];
    for (const auto& [want, got] : {std::pair{from, a.SaleFrom}, std::pair{to, a.SaleTo}}) {
      SCOPED_TRACE(want.stored);
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->instant, want.instant);
      EXPECT_EQ(got->offset, want.offset);
      EXPECT_EQ(product::dateOnly(*got), sys_days(want.day));
    }
    // In force from the 16th in Paris, not on the evening of the 15th.
    auto on = [&](sys_time<microseconds> utc) {
      auto item = product::Normalize(a, core::ZonedTime{utc, 1h});
      return item && item->SalePrice.has_value() ? item->SaleFrom() + ".." + item->SaleTo() : std::string("none");
    };
    EXPECT_EQ(on(sys_days(2026y / December / 15) + 23h + 45min), "2026-12-16..2026-12-31");
    EXPECT_EQ(on(sys_days(2026y / December / 15) + 22h + 45min), "none");
  }
  ::tzset();
}

}  // namespace
}  // namespace telvora::firebird::wire
