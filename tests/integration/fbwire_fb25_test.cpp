// Our Firebird wire client against Firebird 2.5 (protocol 12, the legacy
// login alone, no wire encryption), with 2.5's own client library as the
// oracle (TELVORA_FB_ORACLE, its ISC functions: support/fbclient/isc_reader.h):
// the shared 2.5 server (the firebird25 fixture), and for the logins a
// private 2.5 server.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "firebird/product_read.h"
#include "firebird/query.h"
#include "firebird/wire/connection.h"
#include "firebird/wire/statement.h"
#include "support/fbclient/oracle.h"
#include "support/firebird_server.h"
#include "support/own_firebird.h"
#include "support/wire_params.h"

namespace telvora::firebird::wire {
namespace {

using namespace std::chrono_literals;
using core::Context;
using testing::FirebirdServer;

constexpr char kProgram[] = "/opt/telvora/bin/telvora-fb25-test";

std::string RowText(const product::Row& r) {
  char numbers[160];
  std::snprintf(numbers, sizeof numbers, "%.17g|%lld|%.17g|%.17g", r.Price, static_cast<long long>(r.Stock),
                r.Promo, r.SalePrice);
  auto day = [](const std::optional<core::ZonedTime>& t) {
    return t ? std::to_string(t->instant.time_since_epoch().count()) : std::string("absent");
  };
  return r.Barcode + "|" + r.Reference + "|" + r.Name + "|" + numbers + "|" + day(r.SaleFrom) + "|" + day(r.SaleTo);
}

std::string Rows(const core::Result<std::vector<product::Row>>& rows) {
  if (!rows) return "error: " + rows.error().message();
  std::string text;
  for (const product::Row& r : *rows) text += RowText(r) + "\n";
  return text;
}

// The product read through our client, with what the server accepted.
struct Read {
  core::Result<std::vector<product::Row>> rows = std::vector<product::Row>{};
  int32_t protocol = 0;
  std::string auth_plugin;
};

Read Ours(const FirebirdServer& server, const std::string& database, const std::string& user,
          const std::string& password, std::string_view price_field = "PV1_HT") {
  Read read;
  auto run = [&]() -> core::Result<std::vector<product::Row>> {
    ASSIGN_OR_RETURN(std::string sql, ProductQueryAll(price_field));
    ASSIGN_OR_RETURN(auto connection, Connection::Open(Context(), testing::LoopbackParams(server.port, database, user,
                                                                                        password, kProgram)));
    read.protocol = connection->protocol();
    read.auth_plugin = connection->auth_plugin();
    ASSIGN_OR_RETURN(int32_t transaction, connection->StartTransaction(Context(), kReadOnlyTpb));
    std::vector<product::Row> rows;
    RETURN_IF_ERROR(ReadProducts(*connection, Context(), transaction, sql, "000001",
                                 [&](const product::Row& r) { rows.push_back(r); }));
    RETURN_IF_ERROR(connection->Commit(Context(), transaction));
    RETURN_IF_ERROR(connection->Detach(Context()));
    return rows;
  };
  read.rows = run();
  return read;
}

core::Result<std::vector<product::Row>> Oracle(const FirebirdServer& server, const std::string& database,
                                               const std::string& user, const std::string& password,
                                               std::string_view price_field = "PV1_HT") {
  ASSIGN_OR_RETURN(std::string sql, ProductQueryAll(price_field));
  testing::fbclient::Target target = server.Target(database);
  target.user = user;
  target.password = password;
  return testing::fbclient::OracleProducts(target, sql, "000001");
}

// Runs `script` with isql-fb (Debian's 3.0, which logs in to 2.5), the
// login from the environment.
void Isql(const FirebirdServer& s, const std::string& options, const std::string& script) {
  const std::string command =
      "LC_ALL=C.UTF-8 ISC_USER=SYSDBA ISC_PASSWORD='" + s.password + "' isql-fb -q " + options + " >/dev/null";
  FILE* isql = ::popen(command.c_str(), "w");
  ASSERT_NE(isql, nullptr);
  std::fputs(script.c_str(), isql);
  ASSERT_EQ(::pclose(isql), 0) << command;
}

// The shared 2.5 server's catalogue by its alias in aliases.conf and by its
// path, and the same catalogue in the kinds of databases that 2.5 shops
// still keep: a NONE one written in Windows-1252 bytes, a dialect-1 one.
class Firebird25CatalogueTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    FirebirdServer s = FirebirdServer::FromEnv();
    if (s.port == 0 || std::filesystem::exists(s.data + "/fb25_dialect1.fdb")) return;
    const std::string fixtures = std::string(TELVORA_ROOT) + "/tests/fixtures/";
    const std::string at = "127.0.0.1/" + std::to_string(s.port) + ":" + s.data;
    // The bytes that a Windows program of the time wrote into a NONE database.
    Isql(s, "-ch NONE",
         "create database '" + at + "/fb25_none1252.fdb' default character set NONE;\ninput '" + fixtures +
             "schema.sql';\n");
    // From a file: isql reads a pipe as text of its locale and drops the
    // bytes that are not.
    const std::string bytes = s.data + "/fb25_catalogue1252.sql";
    ASSERT_EQ(std::system(("iconv -f UTF-8 -t WINDOWS-1252 '" + fixtures + "catalogue.sql' >'" + bytes + "'").c_str()),
              0);
    Isql(s, "-ch NONE -i '" + bytes + "' " + at + "/fb25_none1252.fdb", "");
    Isql(s, "-ch UTF8",
         "set sql dialect 1;\ncreate database '" + at +
             "/fb25_dialect1.fdb' default character set WIN1252;\ninput '" + fixtures + "schema.sql';\ninput '" +
             fixtures + "catalogue.sql';\n");
  }

  FirebirdServer server_ = FirebirdServer::FromEnv();
};

TEST_F(Firebird25CatalogueTest, EveryWayToTheCatalogueReadsAsTheClientLibraryAndAs3Point0Would) {
  const Read reference = Ours(server_, "catalogue", server_.user, server_.password);
  ASSERT_TRUE(reference.rows.has_value()) << reference.rows.error().message();
  ASSERT_GE(reference.rows->size(), 3u);
  EXPECT_EQ(reference.protocol, 12);
  EXPECT_EQ(reference.auth_plugin, "Legacy_Auth");
  struct Case {
    const char* name;
    std::string database;
  } cases[] = {
      {"alias", "catalogue"},
      {"alias in other letters (2.5 ignores their case)", "CataLogue"},
      {"path", server_.data + "/catalogue.fdb"},
      {"accented alias", "café"},
      {"path under accented folders", server_.data + "/Base Café été/ma base.fdb"},
      {"NONE database of Windows-1252 bytes", server_.data + "/fb25_none1252.fdb"},
      {"dialect 1", server_.data + "/fb25_dialect1.fdb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* field : {"PV1_HT", "PV2_HT", "PV3_HT"}) {
      SCOPED_TRACE(field);
      const Read ours = Ours(server_, c.database, server_.user, server_.password, field);
      ASSERT_TRUE(ours.rows.has_value()) << ours.rows.error().message();
      EXPECT_EQ(Rows(ours.rows), Rows(Oracle(server_, c.database, server_.user, server_.password, field)));
      if (std::string_view(field) == "PV1_HT") {
        EXPECT_EQ(Rows(ours.rows), Rows(reference.rows));
      }
    }
  }
}

// Logins as 2.5 knows them (only the first 8 characters of a password
// count), on a private 2.5 server: the failed logins that
// the server counts would make every client of a shared one wait.
class Firebird25LoginTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new testing::OwnFirebird(25); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static testing::OwnFirebird* server_;
};
testing::OwnFirebird* Firebird25LoginTest::server_ = nullptr;

TEST_F(Firebird25LoginTest, LegacyLoginsAndRefusalsAsTheClientLibrarys) {
  const FirebirdServer s = server_->server();
  const std::string password = s.password;  // 20 characters, of which 2.5 keeps 8
  ASSERT_GT(password.size(), 8u);
  struct Case {
    const char* name;
    std::string user, password;
    bool logs_in;
  } cases[] = {
      {"the whole password", "SYSDBA", password, true},
      {"its first 8 characters", "SYSDBA", password.substr(0, 8), true},
      {"other characters beyond the 8th", "SYSDBA", password.substr(0, 8) + "xyz", true},
      {"a lower-case user", "sysdba", password, true},
      {"a wrong password", "SYSDBA", "Wr0ng!pass", false},
      {"an unknown user", "NOBODY", password, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Read ours = Ours(s, "catalogue", c.user, c.password);
    const auto oracle = Oracle(s, "catalogue", c.user, c.password);
    EXPECT_EQ(ours.rows.has_value(), c.logs_in) << Rows(ours.rows);
    EXPECT_EQ(Rows(ours.rows), Rows(oracle));
    if (c.logs_in) {
      EXPECT_EQ(ours.auth_plugin, "Legacy_Auth");
    }
  }
}

// Wrong passwords in a row: from the fifth 2.5 answers each login about 8 s
// late, with the same refusal, and a right one still logs in.
TEST_F(Firebird25LoginTest, WrongPasswordsInARowAreRefusedAlikeThroughTheServersWait) {
  const FirebirdServer s = server_->server();
  const std::string refusal = Rows(Oracle(s, "catalogue", "SYSDBA", "Wr0ng!pass"));
  ASSERT_TRUE(refusal.starts_with("error: Your user name and password are not defined")) << refusal;
  auto longest = std::chrono::steady_clock::duration::zero();
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const auto start = std::chrono::steady_clock::now();
    const Read refused = Ours(s, "catalogue", "SYSDBA", "Wr0ng!pass");
    longest = std::max(longest, std::chrono::steady_clock::now() - start);
    EXPECT_EQ(Rows(refused.rows), refusal);
  }
  EXPECT_GE(longest, 5s);
  const Read after = Ours(s, "catalogue", "SYSDBA", s.password);
  EXPECT_TRUE(after.rows.has_value()) << after.rows.error().message();
}

}  // namespace
}  // namespace telvora::firebird::wire
