// The product read through our wire client against the real server of the
// test run, row by row against the client library's read as the oracle.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "core/text.h"
#include "firebird/query.h"
#include "firebird/wire/connection.h"
#include "firebird/product_read.h"
#include "firebird/reader.h"
#include "firebird/text_cast.h"
#include "firebird/wire/statement.h"
#include "support/fbclient/oracle.h"
#include "support/firebird_server.h"
#include "support/fixture_databases.h"
#include "support/suite_setup.h"
#include "support/temp_dir.h"

namespace telvora::firebird::wire {
namespace {

using core::Context;
using testing::FirebirdServer;

// Account that SetUpTestSuite makes with Legacy_UserManager and lets read the two product tables.
// The tests log in with it when the highest protocol they offer is below 13.
constexpr char kLegacyUser[] = "FBSTMT_LEGACY";
constexpr char kLegacyPassword[] = "Stmt0ld!";

// Flattens a row into one string, so that a single comparison covers the fields listed here and a
// failure prints both rows whole. A field left out here goes unchecked in the row by row tests.
std::string RowText(const product::Row& r) {
  // Keeps an absent time apart from a present one, and the offset beside the instant: two times at
  // the same instant under different offsets give different text.
  auto day = [](const std::optional<core::ZonedTime>& t) {
    if (!t) return std::string("absent");
    return std::to_string(t->instant.time_since_epoch().count()) + "@" + std::to_string(t->offset.count());
  };
  // Room to spare: a double in %.17g takes at most 24 characters and a long long 20, so three
  // doubles, the stock, three bars and the final zero need 96 at most.
  char numbers[160];
  // Seventeen significant digits tell any two different finite doubles apart, so a price that came
  // through a float (12.98999977...) never prints like 12.99.
  std::snprintf(numbers, sizeof numbers, "%.17g|%lld|%.17g|%.17g", r.Price, static_cast<long long>(r.Stock),
                r.Promo, r.SalePrice);
  return r.Barcode + "|" + r.Reference + "|" + r.Name + "|" + numbers + "|" + day(r.SaleFrom) + "|" + day(r.SaleTo);
}

class FbWireStatementTest : public ::testing::Test {
 protected:
  // Databases made here once per run with isql-fb, as the fixture script
  // makes its own: the catalogue in NONE and UTF8 databases, the values that
  // the decoder mends, a catalogue of several batches, a legacy user.
  static void SetUpTestSuite() { made_.Make(MakeFixtures); }
  void SetUp() override { made_.Check(); }
  inline static testing::SuiteSetUp made_;

  static void MakeFixtures() {
    FirebirdServer s = FirebirdServer::FromEnv();
    if (s.port == 0) return;
    testing::FixtureDatabases db(s, "fbstmt.lock");
    const std::string fixtures = std::string(TELVORA_ROOT) + "/tests/fixtures/";
    auto create = [&](const std::string& name, const std::string& charset, const std::vector<std::string>& inputs,
                      const std::string& extra = "") {
      std::string script;
      for (const auto& input : inputs) script += "input '" + fixtures + input + "';\n";
      db.Create(s.data + "/fbstmt_" + name + ".fdb", charset, script + extra);
    };
    create("none", "NONE", {"schema.sql", "catalogue.sql"});
    create("utf8", "UTF8", {"schema.sql", "catalogue.sql"});
    create("mends", "WIN1252", {},
           "CREATE TABLE PRODUIT (CODE_BARRE DOUBLE PRECISION, REF_PRODUIT BIGINT, PRODUIT VARCHAR(20),\n"
           "  PV1_HT FLOAT, PV2_HT NUMERIC(18,3), PV3_HT DOUBLE PRECISION, PV4_HT FLOAT, PV5_HT FLOAT, PV6_HT FLOAT,\n"
           "  PROMO FLOAT, D1 DATE, D2 TIMESTAMP, PP1_HT FLOAT);\n"
           "CREATE TABLE DEPOT2 (CODE_BARRE DOUBLE PRECISION, CODE_DEPOT VARCHAR(10), STOCK DOUBLE PRECISION);\n"
           "COMMIT;\n"
           "INSERT INTO PRODUIT VALUES (3760001000011, 3760001000012, 'A', 12.99, 3760001000011.5, 0.1, 0, 0, 0,\n"
           "  1, '1900-01-01', '9999-12-31 23:59:59.9999', 7.3);\n"
           "INSERT INTO PRODUIT VALUES (0.5, -42, 'B', 1.5, -0.125, 2, 0, 0, 0, 0, NULL, NULL, 0.1);\n"
           "INSERT INTO DEPOT2 VALUES (3760001000011, '000001', 12.7);\n"
           "COMMIT;\n");
    const auto fixture = testing::FixtureDatabases::Fixture;
    const auto tables = testing::FixtureDatabases::Tables;
    const std::string blob = "BLOB SUB_TYPE TEXT";
    const std::string many = fixture("large.sql", {{"@COUNT@", "2345"}});
    create("many", "WIN1252", {"schema.sql"}, many);
    // Names in the database's character set, references in another one; the
    // longest name of the UTF8 one at the cap, of the other two beyond a reply.
    const std::string cap = std::to_string(kMaxBlobBytes), long_name = "70000";
    auto blobs = [&](const std::string& other, const std::string& cap_bytes) {
      return tables(blob + " CHARACTER SET " + other, blob) +
             fixture("blobs.sql", {{"@OTHER@", other}, {"@CAP@", cap_bytes}});
    };
    create("blobs_none", "NONE", {}, blobs("WIN1252", long_name));
    create("blobs_win1252", "WIN1252", {}, blobs("UTF8", long_name));
    create("blobs_utf8", "UTF8", {}, blobs("NONE", cap));
    create("blobs_over", "UTF8", {}, blobs("UTF8", std::to_string(kMaxBlobBytes + 1)));
    // Texts that the server casts: the reference and the name each in its own
    // set, with the texts that only that set holds; then the same with one
    // text near the end longer than its cast or the message's VARCHAR.
    const std::string mixed_bytes = "x'436166E9206372C3A86D65'";  // "Café" in Windows-1252, "crème" in UTF-8
    const std::string beyond_latin = "'Ελληνικά € 中文 😀'";
    struct Casts {
      std::string name, ref, extra, late;
    } casts[] = {
        {"NONE", "WIN1252", "INSERT INTO PRODUIT VALUES ('X1', 'Œuvre € ž', " + mixed_bytes + ", 6, 0, 0, 0, 0, 0, 0, NULL, NULL, NULL);",
         "LPAD(CAST('' AS BLOB SUB_TYPE TEXT CHARACTER SET NONE), 40000, 'a')"},
        {"WIN1252", "UTF8", "INSERT INTO PRODUIT VALUES ('X1', " + beyond_latin + ", 'Œuvre € ž', 6, 0, 0, 0, 0, 0, 0, NULL, NULL, NULL);\n"
         "INSERT INTO PRODUIT VALUES ('X2', 'R', LPAD(CAST('' AS BLOB SUB_TYPE TEXT CHARACTER SET WIN1252), 8191, '€'), 6, 0, 0, 0, 0, 0, 0, NULL, NULL, NULL);",
         "LPAD(CAST('' AS BLOB SUB_TYPE TEXT CHARACTER SET WIN1252), 9000, 'é')"},
        {"UTF8", "NONE", "INSERT INTO PRODUIT VALUES ('X1', " + mixed_bytes + ", " + beyond_latin + ", 6, 0, 0, 0, 0, 0, 0, NULL, NULL, NULL);",
         "LPAD(CAST('' AS BLOB SUB_TYPE TEXT CHARACTER SET UTF8), 9000, 'ü')"},
    };
    for (const Casts& c : casts) {
      std::string lower = c.name;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
      const std::vector<std::pair<std::string, std::string>> sets = {{"@NAME@", c.name}, {"@REF@", c.ref}, {"@EXTRA@", c.extra}};
      auto with_late = sets;
      with_late.emplace_back("@LATE@", "");
      const std::string cast_tables = tables(blob + " CHARACTER SET " + c.ref, blob + " CHARACTER SET " + c.name);
      create("casts_" + lower, "UTF8", {}, cast_tables + fixture("blob_casts.sql", with_late));
      with_late.back().second =
          "INSERT INTO PRODUIT VALUES ('L1', 'Long', " + c.late + ", 7, 0, 0, 0, 0, 0, 0, NULL, NULL, NULL);";
      create("casts_late_" + lower, "WIN1252", {}, cast_tables + fixture("blob_casts.sql", with_late));
    }
    if (s.version == 25) {
      // 2.5 knows one kind of user and no CREATE OR ALTER USER: made once.
      db.Isql("catalogue", std::string("create user ") + kLegacyUser + " password '" + kLegacyPassword + "';\n", true);
    } else {
      db.Isql("catalogue", std::string("create or alter user ") + kLegacyUser + " password '" + kLegacyPassword +
                            "' using plugin Legacy_UserManager;\ncommit;\n");
    }
    for (const char* database : {"catalogue", "types"}) {
      db.Isql(database, std::string("grant select on PRODUIT to ") + kLegacyUser + ";\ngrant select on DEPOT2 to " +
                         kLegacyUser + ";\ncommit;\n");
    }
  }

  // Only a bare name with the fbstmt_ prefix is expanded: "fbstmt_mends" becomes the data folder
  // plus "/fbstmt_mends.fdb", while "catalogue" goes to the server unchanged. The prefix must
  // match the one that create puts in its file names.
  std::string Path(const std::string& name) const {
    return name.find('/') == std::string::npos && name.starts_with("fbstmt_") ? server_.data + "/" + name + ".fdb"
                                                                             : name;
  }

  ConnectParams Params(const std::string& database) const {
    ConnectParams p;
    p.host = server_.host;
    p.port = static_cast<uint16_t>(server_.port);
    p.database = Path(database);
    p.user = server_.user;
    p.password = server_.password;
    p.os_user = "caisse";
    p.host_name = "PC-Boutique";
    p.pid = ::getpid();
    p.program = "/opt/telvora/bin/telvora-fbstmt-test";
    return p;
  }

  // The rows of the full read through our client, or its error; `restarts`
  // counts the times the read started over.
  core::Result<std::vector<product::Row>> Ours(const ConnectParams& params, std::string_view price_field,
                                               std::string_view depot, int* restarts = nullptr) {
    ASSIGN_OR_RETURN(std::string sql, ProductQueryAll(price_field));
    ASSIGN_OR_RETURN(auto connection, Connection::Open(Context(), params));
    ASSIGN_OR_RETURN(int32_t transaction, connection->StartTransaction(Context(), kReadOnlyTpb));
    std::vector<product::Row> rows;
    auto read = ReadProducts(*connection, Context(), transaction, sql, core::TrimSpace(depot),
                             [&](const product::Row& r) { rows.push_back(r); }, {}, [&] {
                               rows.clear();
                               if (restarts != nullptr) ++*restarts;
                             });
    if (!read) return core::Fail(read.error());
    RETURN_IF_ERROR(connection->Commit(Context(), transaction));
    RETURN_IF_ERROR(connection->Detach(Context()));
    return rows;
  }

  // The preview's rows through our client, BLOB texts by the BLOB protocol
  // alone, or its error.
  core::Result<std::vector<product::Row>> Preview(const ConnectParams& params) {
    ASSIGN_OR_RETURN(std::string sql, ProductQuery("PV1_HT", 50));
    ASSIGN_OR_RETURN(auto connection, Connection::Open(Context(), params));
    ASSIGN_OR_RETURN(int32_t transaction, connection->StartTransaction(Context(), kReadOnlyTpb));
    std::vector<product::Row> rows;
    RETURN_IF_ERROR(ReadProducts(*connection, Context(), transaction, sql, "000001",
                                 [&](const product::Row& r) { rows.push_back(r); },
                                 {.rows = 50, .bytes = kPreviewByteBudget}));
    RETURN_IF_ERROR(connection->Commit(Context(), transaction));
    RETURN_IF_ERROR(connection->Detach(Context()));
    return rows;
  }

  core::Result<std::vector<product::Row>> Oracle(const std::string& database, std::string_view price_field,
                                                 std::string_view depot) {
    ASSIGN_OR_RETURN(std::string sql, ProductQueryAll(price_field));
    return testing::fbclient::OracleProducts(server_.Target(Path(database)), sql, depot);
  }

  // Read anew for each test object; the static setup runs before any such object exists and so
  // makes its own copy.
  FirebirdServer server_ = FirebirdServer::FromEnv();
};

// Every fixture database, every price column, two depots, three zones: the
// same rows, or the same error, as the client library's.
TEST_F(FbWireStatementTest, RowsEqualTheClientLibrarysOnEveryFixture) {
  // "fbstmt_mends" is left out because its values are meant to differ from the library's; it has
  // its own test.
  const char* databases[] = {"catalogue", "empty", "types", "fbstmt_none", "fbstmt_utf8", "fbstmt_many"};
  const char* fields[] = {"PV1_HT", "PV2_HT", "PV3_HT", "PV4_HT", "PV5_HT", "PV6_HT"};
  int compared = 0;
  // POSIX offsets count westward: EST+5 is five hours behind UTC and XYZ-14 fourteen hours ahead,
  // so midnight of the same date falls at instants up to 19 hours apart.
  for (const char* zone : {"UTC0", "EST+5", "XYZ-14"}) {
    // tzset makes the C library take up the new TZ at once. The call after the loops does the same
    // once the last of these objects is gone.
    testing::ScopedEnv tz("TZ", std::string(zone));
    ::tzset();
    for (const char* database : databases) {
      for (const char* field : fields) {
        for (const char* depot : {"000001", "  000002 "}) {
          SCOPED_TRACE(std::string(zone) + " " + database + " " + field + " [" + depot + "]");
          auto oracle = Oracle(database, field, depot);
          auto ours = Ours(Params(database), field, depot);
          // A refusal counts as agreement only when both sides refuse with the same text; it adds
          // nothing to the count of compared rows.
          if (!oracle) {
            ASSERT_FALSE(ours.has_value());
            EXPECT_EQ(ours.error().message(), oracle.error().message());
            continue;
          }
          ASSERT_TRUE(ours.has_value()) << ours.error().message();
          ASSERT_EQ(ours->size(), oracle->size());
          for (std::size_t i = 0; i < ours->size(); ++i) {
            ASSERT_EQ(RowText((*ours)[i]), RowText((*oracle)[i])) << "row " << i;
            ++compared;
          }
        }
      }
    }
  }
  ::tzset();
  // A floor of 14070 rows, so that the test can't pass on refusals and empty results alone.
  EXPECT_GT(compared, 2345 * 6);
}

// The old message form (each value followed by its null indicator), read by
// a client that offers only Firebird 2.5's protocols.
TEST_F(FbWireStatementTest, RowsOfProtocol12EqualThoseOfTheNewestProtocol) {
  for (const char* database : {"catalogue", "types"}) {
    SCOPED_TRACE(database);
    ConnectParams old = Params(database);
    old.user = kLegacyUser;
    old.password = kLegacyPassword;
    old.protocols = {10, 11, 12};
    auto connection = Connection::Open(Context(), old);
    ASSERT_TRUE(connection.has_value()) << connection.error().message();
    // Ours doesn't show which protocol it got, so this first connection proves that the same
    // parameters lead to 12 before the rows are compared.
    ASSERT_EQ((*connection)->protocol(), 12);
    ASSERT_TRUE((*connection)->Detach(Context()).has_value());
    auto before = Ours(old, "PV1_HT", "000001");
    auto newest = Ours(Params(database), "PV1_HT", "000001");
    ASSERT_TRUE(before.has_value()) << before.error().message();
    ASSERT_TRUE(newest.has_value()) << newest.error().message();
    ASSERT_EQ(before->size(), newest->size());
    for (std::size_t i = 0; i < before->size(); ++i) EXPECT_EQ(RowText((*before)[i]), RowText((*newest)[i]));
  }
}

// The decoder's mends, where the client library's read differs: numbers in
// text columns read as their digits, FLOAT numbers as their shortest decimal.
TEST_F(FbWireStatementTest, MendedValuesDifferFromTheClientLibrarysOnlyAsDocumented) {
  testing::ScopedEnv tz("TZ", std::string("UTC0"));
  ::tzset();
  auto oracle = Oracle("fbstmt_mends", "PV1_HT", "000001");
  auto ours = Ours(Params("fbstmt_mends"), "PV1_HT", "000001");
  ASSERT_TRUE(oracle.has_value()) << oracle.error().message();
  ASSERT_TRUE(ours.has_value()) << ours.error().message();
  ASSERT_EQ(ours->size(), 2u);
  ASSERT_EQ(oracle->size(), 2u);
  const product::Row& a = (*ours)[0];
  const product::Row& b = (*ours)[1];
  EXPECT_EQ(a.Barcode, "3760001000011");  // DOUBLE PRECISION
  EXPECT_EQ(a.Reference, "3760001000012");  // BIGINT
  // The stored float is about 12.98999977; the decoder returns the double of the shortest decimal
  // that leads back to that float, 12.99.
  EXPECT_EQ(a.Price, 12.99);                // FLOAT
  EXPECT_EQ(a.SalePrice, 7.3);
  // The stock of 12.7 is cut to 12, not rounded to 13.
  EXPECT_EQ(a.Stock, 12);
  EXPECT_EQ(b.Barcode, "0.5");
  EXPECT_EQ(b.Reference, "-42");
  EXPECT_EQ(b.SalePrice, 0.1);
  // What the library gives for the same values.
  EXPECT_NE((*oracle)[0].Barcode, a.Barcode) << (*oracle)[0].Barcode;
  EXPECT_NE((*oracle)[0].Price, a.Price);
  EXPECT_EQ((*oracle)[0].Price, double(12.99f));
  // Everything else is the same.
  for (std::size_t i = 0; i < 2; ++i) {
    // Copies, because the fields known to differ are blanked on both sides before the rest is
    // compared.
    product::Row mine = (*ours)[i], theirs = (*oracle)[i];
    mine.Barcode = theirs.Barcode = "";
    mine.Price = theirs.Price = 0;
    mine.SalePrice = theirs.SalePrice = 0;
    // Only the second row's reference, -42, may differ. The first row's 3760001000012 has to read
    // the same through both clients.
    if (i == 1) mine.Reference = theirs.Reference = "";
    EXPECT_EQ(RowText(mine), RowText(theirs));
  }
  for (const char* field : {"PV2_HT", "PV3_HT"}) {  // NUMERIC(18,3) and DOUBLE PRECISION: no mend
    SCOPED_TRACE(field);
    auto o = Oracle("fbstmt_mends", field, "000001");
    auto m = Ours(Params("fbstmt_mends"), field, "000001");
    ASSERT_TRUE(o.has_value() && m.has_value());
    EXPECT_EQ((*m)[0].Price, (*o)[0].Price);
    EXPECT_EQ((*m)[1].Price, (*o)[1].Price);
  }
  ::tzset();
}

TEST_F(FbWireStatementTest, RefusalsCarryTheServersWords) {
  struct Case {
    std::string database, field;
  } cases[] = {{"bare", "PV1_HT"}, {"types", "PV6_HT"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.database + " " + c.field);
    auto oracle = Oracle(c.database, c.field, "000001");
    auto ours = Ours(Params(c.database), c.field, "000001");
    ASSERT_FALSE(oracle.has_value());
    ASSERT_FALSE(ours.has_value());
    EXPECT_EQ(ours.error().message(), oracle.error().message());
  }
  // In the "types" case Ours starts its transaction before the read fails, so this shows that the
  // early return leaves none open.
  EXPECT_EQ(server_.OpenTransactionsOfThisProcess("types"), "0");
}

// Names and references as BLOB texts in three character sets, empty, NULL,
// of several replies, of exactly the most a text may hold, over several
// batches: the same rows as the client library's.
TEST_F(FbWireStatementTest, BlobTextsEqualTheClientLibrarys) {
  for (const char* database : {"fbstmt_blobs_none", "fbstmt_blobs_win1252", "fbstmt_blobs_utf8"}) {
    SCOPED_TRACE(database);
    auto oracle = Oracle(database, "PV1_HT", "000001");
    auto ours = Ours(Params(database), "PV1_HT", "000001");
    ASSERT_TRUE(oracle.has_value()) << oracle.error().message();
    ASSERT_TRUE(ours.has_value()) << ours.error().message();
    ASSERT_EQ(ours->size(), oracle->size());
    ASSERT_GT(ours->size(), std::size_t(2 * kFetchBatch));
    std::size_t longest = 0;
    for (std::size_t i = 0; i < ours->size(); ++i) {
      ASSERT_TRUE(RowText((*ours)[i]) == RowText((*oracle)[i])) << "row " << i << ": " << (*ours)[i].Barcode;
      longest = std::max(longest, (*ours)[i].Name.size());
    }
    if (std::string_view(database).ends_with("utf8")) {
      EXPECT_EQ(longest, kMaxBlobBytes);
    } else {
      EXPECT_GT(longest, std::size_t(65535));  // more than one reply
    }
  }
}

// Names and references as BLOB texts that the server casts, in NONE,
// WIN1252 and UTF8 columns: the same rows as the client library's read of
// every BLOB. Where one text near the end is longer than its cast or than
// the message's VARCHAR (of the connection's UTF8: 8 191 characters, a
// WIN1252 text's too), the read starts over by the BLOB protocol, once, and
// its rows are the library's again; so are those of a text at the most a
// text may hold.
TEST_F(FbWireStatementTest, CastBlobTextsEqualTheClientLibrarysBlobs) {
  struct Case {
    const char* database;
    int restarts;
  } cases[] = {
      {"fbstmt_casts_none", 0},      {"fbstmt_casts_win1252", 0},      {"fbstmt_casts_utf8", 0},
      {"fbstmt_casts_late_none", 1}, {"fbstmt_casts_late_win1252", 1}, {"fbstmt_casts_late_utf8", 1},
      {"fbstmt_blobs_utf8", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.database);
    auto oracle = Oracle(c.database, "PV1_HT", "000001");
    int restarts = 0;
    auto ours = Ours(Params(c.database), "PV1_HT", "000001", &restarts);
    ASSERT_TRUE(oracle.has_value()) << oracle.error().message();
    ASSERT_TRUE(ours.has_value()) << ours.error().message();
    EXPECT_EQ(restarts, c.restarts);
    ASSERT_EQ(ours->size(), oracle->size());
    ASSERT_GT(ours->size(), std::size_t(2 * kFetchBatch));
    for (std::size_t i = 0; i < ours->size(); ++i) {
      ASSERT_TRUE(RowText((*ours)[i]) == RowText((*oracle)[i]))
          << "row " << i << ": " << (*ours)[i].Barcode << " " << (*ours)[i].Name.substr(0, 40) << " / "
          << (*oracle)[i].Name.substr(0, 40);
    }
    // The reader's whole read and its preview keep only the last pass's rows.
    auto reader = Open(server_.host, server_.port, Path(c.database), server_.user, server_.password);
    ASSERT_TRUE(reader.has_value()) << reader.error().message();
    auto all = reader->ProductsAll(Context(), "PV1_HT", "000001");
    auto preview = reader->Products(Context(), "PV1_HT", "000001", 50);
    (void)reader->Close();
    ASSERT_TRUE(all.has_value()) << all.error().message();
    ASSERT_EQ(all->size(), oracle->size());
    for (std::size_t i = 0; i < all->size(); ++i) ASSERT_EQ(RowText((*all)[i]), RowText((*oracle)[i])) << i;
    // The preview as the BLOB protocol alone reads it: its first 50 rows,
    // or the 16 MiB name over its budget.
    auto blobs_only = Preview(Params(c.database));
    ASSERT_EQ(preview.has_value(), blobs_only.has_value());
    if (!preview) {
      EXPECT_EQ(preview.error().message(), blobs_only.error().message());
      continue;
    }
    ASSERT_EQ(preview->size(), 50u);
    ASSERT_EQ(blobs_only->size(), 50u);
    for (std::size_t i = 0; i < preview->size(); ++i) ASSERT_EQ(RowText((*preview)[i]), RowText((*blobs_only)[i]));
  }
}

// Every character set that a cast may name is the server's own of that id,
// of one byte a character but UTF8's four.
TEST_F(FbWireStatementTest, TheSetsThatACastNamesAreTheServersOwn) {
  auto connection = Connection::Open(Context(), Params("catalogue"));
  ASSERT_TRUE(connection.has_value()) << connection.error().message();
  auto transaction = (*connection)->StartTransaction(Context(), kReadOnlyTpb);
  ASSERT_TRUE(transaction.has_value());
  std::vector<product::Row> sets;
  auto read = ReadProducts(
      **connection, Context(), *transaction,
      "SELECT TRIM(C.RDB$CHARACTER_SET_NAME), C.RDB$CHARACTER_SET_ID, C.RDB$BYTES_PER_CHARACTER, 0, "
      "COALESCE((SELECT 1 FROM RDB$DATABASE WHERE CAST(? AS VARCHAR(32)) = ''), 0), 0, CAST(NULL AS DATE), "
      "CAST(NULL AS DATE), 0 FROM RDB$CHARACTER_SETS C",
      "000001", [&](product::Row&& row) { sets.push_back(std::move(row)); });
  ASSERT_TRUE(read.has_value()) << read.error().message();
  int named = 0;
  for (const product::Row& set : sets) {
    SCOPED_TRACE(set.Barcode + " " + set.Reference);
    auto cast = CastSetOf(std::stoi(set.Reference));
    if (!cast) continue;
    ++named;
    EXPECT_EQ(cast->name, set.Barcode);
    EXPECT_EQ(set.Name, cast->name == "UTF8" ? "4" : "1");
  }
  EXPECT_EQ(named, 43);
  EXPECT_TRUE((*connection)->Commit(Context(), *transaction).has_value());
  EXPECT_TRUE((*connection)->Detach(Context()).has_value());
}

// One byte beyond the most a text may hold: the client library reads it, we
// refuse it.
TEST_F(FbWireStatementTest, ABlobTextBeyondTheMostATextHoldsEndsTheRead) {
  auto oracle = Oracle("fbstmt_blobs_over", "PV1_HT", "000001");
  ASSERT_TRUE(oracle.has_value()) << oracle.error().message();
  std::size_t longest = 0;
  for (const product::Row& row : *oracle) longest = std::max(longest, row.Name.size());
  EXPECT_EQ(longest, kMaxBlobBytes + 1);
  auto ours = Ours(Params("fbstmt_blobs_over"), "PV1_HT", "000001");
  ASSERT_FALSE(ours.has_value());
  EXPECT_EQ(ours.error().message(), "texte BLOB de plus de " + std::to_string(kMaxBlobBytes) + " octets");
}

// A reply room too small for the description makes the client ask again
// until every column is there.
TEST_F(FbWireStatementTest, TruncatedDescriptionIsAskedAgain) {
  auto sql = ProductQueryAll("PV1_HT");
  ASSERT_TRUE(sql.has_value());
  auto connection = Connection::Open(Context(), Params("catalogue"));
  ASSERT_TRUE(connection.has_value()) << connection.error().message();
  Connection& c = **connection;
  auto transaction = c.StartTransaction(Context(), kReadOnlyTpb);
  ASSERT_TRUE(transaction.has_value());
  auto whole = Statement::Prepare(c, Context(), *transaction, *sql);
  ASSERT_TRUE(whole.has_value()) << whole.error().message();
  // The default room gives the reference, and each smaller one has to end in the same description,
  // column by column.
  for (int32_t room : {128, 200, 300}) {
    SCOPED_TRACE(room);
    auto cut = Statement::Prepare(c, Context(), *transaction, *sql, room);
    ASSERT_TRUE(cut.has_value()) << cut.error().message();
    const auto& a = whole->description();
    const auto& b = cut->description();
    // Nine columns, and one parameter below: the price field is written into the SQL text, while
    // the depot is passed apart from it.
    EXPECT_EQ(b.select.count, 9);
    ASSERT_EQ(a.select.items.size(), b.select.items.size());
    for (std::size_t i = 0; i < a.select.items.size(); ++i) {
      EXPECT_EQ(b.select.items[i].type, a.select.items[i].type);
      EXPECT_EQ(b.select.items[i].length, a.select.items[i].length);
      EXPECT_EQ(b.select.items[i].charset, a.select.items[i].charset);
      EXPECT_EQ(b.select.items[i].alias, a.select.items[i].alias);
    }
    EXPECT_EQ(b.bind.count, 1);
    // Each cut statement is freed before the next is prepared; the reference one stays until the
    // loop is done with its description.
    ASSERT_TRUE(cut->Free(Context()).has_value());
  }
  ASSERT_TRUE(whole->Free(Context()).has_value());
  EXPECT_TRUE(c.Commit(Context(), *transaction).has_value());
  EXPECT_TRUE(c.Detach(Context()).has_value());
}

TEST_F(FbWireStatementTest, PingAnswersOnEveryProtocol) {
  for (std::vector<int32_t> protocols : {std::vector<int32_t>{}, std::vector<int32_t>{13}, {10, 11, 12}}) {
    SCOPED_TRACE(protocols.size());
    ConnectParams params = Params("catalogue");
    if (!protocols.empty() && protocols.back() < 13) {
      params.user = kLegacyUser;
      params.password = kLegacyPassword;
    }
    params.protocols = protocols;
    auto connection = Connection::Open(Context(), params);
    if (server_.version == 25 && !protocols.empty() && protocols.front() >= 13) {
      // 2.5 speaks no protocol beyond 12.
      ASSERT_FALSE(connection.has_value());
      EXPECT_EQ(connection.error().message(), "connection rejected by remote interface");
      continue;
    }
    ASSERT_TRUE(connection.has_value()) << connection.error().message();
    auto transaction = (*connection)->StartTransaction(Context(), kReadOnlyTpb);
    ASSERT_TRUE(transaction.has_value());
    auto ping = Ping(**connection, Context(), *transaction);
    EXPECT_TRUE(ping.has_value()) << ping.error().message();
    EXPECT_TRUE((*connection)->Rollback(Context(), *transaction).has_value());
    EXPECT_TRUE((*connection)->Detach(Context()).has_value());
  }
}

}  // namespace
}  // namespace telvora::firebird::wire
