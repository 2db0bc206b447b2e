// The product source against the real Firebird server of the test run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <map>

#include "firebird/reader.h"
#include "platform/local_time.h"
#include "platform/process.h"
#include "support/firebird_server.h"
#include "support/ports.h"
#include "support/child_process.h"
#include "support/stall_proxy.h"
#include "support/temp_dir.h"

namespace telvora::firebird {
namespace {

using namespace std::chrono_literals;
using core::Context;
using core::ScopedContext;
using testing::FirebirdServer;

// Fixture that carries the server's host, port, account and data folder. gtest constructs a new
// one for each test, so FromEnv runs again every time and the readers the tests open are locals
// that end with them.
class FirebirdTest : public ::testing::Test {
 protected:
  // An empty password stands for the server's own, so this helper cannot try a blank one. Opening
  // does not prove that the name or the password is right: the tests for a wrong password and a
  // missing database get their reader here and meet the failure in Test.
  Reader OpenReader(const std::string& database, std::string password = "") {
    if (password.empty()) password = server_.password;
    auto reader = Open(server_.host, server_.port, database, server_.user, password);
    EXPECT_TRUE(reader.has_value());
    return std::move(*reader);
  }

  // The count comes back as text and is compared with "0" after reads that succeeded, failed or
  // were cut off, to show that none of them left a transaction behind.
  std::string OpenTransactionsOfThisProcess(const std::string& database) {
    return server_.OpenTransactionsOfThisProcess(database);
  }

  FirebirdServer server_ = FirebirdServer::FromEnv();
};

TEST_F(FirebirdTest, TestSucceedsOnEveryFormOfTheDatabaseName) {
  std::string absolute = server_.data + "/catalogue.fdb";
  std::string backslashed = absolute;
  for (char& c : backslashed) c = c == '/' ? '\\' : c;
  // Four spellings of one database: its alias, the absolute path, that path without its first
  // slash, and the path with backslashes. Dropping one character relies on server_.data starting
  // with a slash.
  for (std::string database : {std::string("catalogue"), absolute, absolute.substr(1), backslashed}) {
    SCOPED_TRACE(database);
    Reader reader = OpenReader(database);
    auto status = reader.Test(Context());
    EXPECT_TRUE(status.has_value()) << status.error().message();
  }
}

// The name reaches the server as UTF-8 whatever this process's locale.
TEST_F(FirebirdTest, OpensADatabaseUnderAnAccentedFolderByPathAndByAlias) {
  // Reference rows read through the plain alias. The three accented names below must give as many
  // rows with the same barcodes at the same index, so the comparison also relies on each read
  // returning the rows in the same order.
  auto want = OpenReader("catalogue").ProductsAll(Context(), "PV1_HT", "000001");
  ASSERT_TRUE(want.has_value()) << want.error().message();
  const std::string path = server_.data + "/Base Café été/ma base.fdb";
  std::string windows_style = path;
  for (char& c : windows_style) c = c == '/' ? '\\' : c;
  for (const std::string& database : {path, windows_style, std::string("café")}) {
    SCOPED_TRACE(database);
    Reader reader = OpenReader(database);
    auto status = reader.Test(Context());
    ASSERT_TRUE(status.has_value()) << status.error().message();
    auto rows = reader.ProductsAll(Context(), "PV1_HT", "000001");
    ASSERT_TRUE(rows.has_value()) << rows.error().message();
    ASSERT_EQ(rows->size(), want->size());
    for (std::size_t i = 0; i < rows->size(); ++i) EXPECT_EQ((*rows)[i].Barcode, (*want)[i].Barcode);
  }
}

// None of these databases can be opened, so the server's error reveals the name it was asked for.
// A path without a leading slash gains one, backslashes become slashes, and "\\srv\share\x.fdb"
// loses one of its two leading separators to become "/srv/share/x.fdb". A bare word stays an
// alias, which the server quotes. The drive letter case checks only the kind of error, not the
// name.
TEST_F(FirebirdTest, ServerIsAskedForTheNameTheRulesGive) {
  struct Case {
    std::string database, in_error;
  } cases[] = {
      {"/nonexistent/base.fdb", "/nonexistent/base.fdb"},
      {"nonexistent/base.fdb", "/nonexistent/base.fdb"},
      {"\\nonexistent\\base.fdb", "/nonexistent/base.fdb"},
      {"\\\\srv\\share\\x.fdb", "/srv/share/x.fdb"},
      {"nosuchalias", "\"nosuchalias\""},
      {"D:\\VORNEX\\QUARVELT2024.FDB", "unavailable database"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.database);
    Reader reader = OpenReader(c.database);
    auto status = reader.Test(Context());
    ASSERT_FALSE(status.has_value());
    EXPECT_NE(status.error().message().find(c.in_error), std::string::npos) << status.error().message();
  }
}

TEST_F(FirebirdTest, LogsInWithSrp256OverAnEncryptedWire) {
  // The query looks up its own attachment through CURRENT_CONNECTION, which is why exactly one row
  // is expected. The process id and path compared below show that the server attributes the
  // connection to this process.
  auto rows = server_.Rows("catalogue",
                           "SELECT A.MON$AUTH_METHOD, RDB$GET_CONTEXT('SYSTEM', 'WIRE_ENCRYPTED'), "
                           "A.MON$REMOTE_PID, A.MON$REMOTE_PROCESS, A.MON$USER, C.RDB$CHARACTER_SET_NAME "
                           "FROM MON$ATTACHMENTS A JOIN RDB$CHARACTER_SETS C "
                           "ON C.RDB$CHARACTER_SET_ID = A.MON$CHARACTER_SET_ID "
                           "WHERE A.MON$ATTACHMENT_ID = CURRENT_CONNECTION");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "Srp256");
  EXPECT_EQ(rows[0][1], "TRUE");
  EXPECT_EQ(rows[0][2], std::to_string(::getpid()));
  EXPECT_EQ(rows[0][3], platform::ExecutablePath());
  // System name columns are padded with blanks, so only a prefix is compared. The blank kept after
  // SYSDBA makes seven characters and rules out a longer user name that merely starts the same
  // way.
  EXPECT_EQ(rows[0][4].substr(0, 7), "SYSDBA ");
  EXPECT_EQ(rows[0][5].substr(0, 4), "UTF8");
}

TEST_F(FirebirdTest, UserAndPasswordSurviveTheLocator) {
  // The password is made of characters that separate the parts of a URL, plus a percent sign and a
  // space. Login can succeed only if each of them reaches the server unchanged.
  auto reader = Open(server_.host, server_.port, "catalogue", "reader", "p:@/?% x");
  ASSERT_TRUE(reader.has_value());
  auto status = reader->Test(Context());
  EXPECT_TRUE(status.has_value()) << status.error().message();
}

TEST_F(FirebirdTest, LoginAndDatabaseFailuresCarryTheServersWords) {
  Reader wrong_password = OpenReader("catalogue", "wrong");
  auto status = wrong_password.Test(Context());
  ASSERT_FALSE(status.has_value());
  // The server's English sentence is searched for inside the message, so text added around it does
  // not break the test.
  EXPECT_NE(status.error().message().find("user name and password are not defined"), std::string::npos)
      << status.error().message();

  Reader missing = OpenReader(server_.data + "/missing.fdb");
  status = missing.Test(Context());
  ASSERT_FALSE(status.has_value());
  EXPECT_NE(status.error().message().find("missing.fdb"), std::string::npos) << status.error().message();
}

TEST_F(FirebirdTest, UnreachableServerFailsBeforeAnyLogin) {
  // A port that refuses: found at once.
  uint16_t refused_port = testing::RefusedPort();
  auto reader = Open("127.0.0.1", refused_port, "catalogue", "SYSDBA", "x");
  // The clock starts after Open, so the limit below measures Test alone.
  auto start = std::chrono::steady_clock::now();
  auto status = reader->Test(Context());
  ASSERT_FALSE(status.has_value());
  EXPECT_TRUE(status.error().message().starts_with("serveur Firebird indisponible: connexion à 127.0.0.1:"))
      << status.error().message();
  EXPECT_NE(status.error().message().find("refused"), std::string::npos);
  // Five seconds is how long the connection check waits for a silent port. Ending sooner shows
  // that the refusal itself was reported and not a timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  // A name that cannot be resolved.
  auto unknown = Open("no-such-host.invalid", 3050, "catalogue", "SYSDBA", "x");
  // The .invalid domain is reserved for names that do not resolve, so this case does not depend on
  // the DNS of the machine that runs it.
  status = unknown->Test(Context());
  ASSERT_FALSE(status.has_value());
  EXPECT_TRUE(status.error().message().starts_with("serveur Firebird indisponible: "));
}

// The system's own report of a failed resolution of `host`, to hold ours to.
std::string ResolveError(const std::string& host, const std::string& port) {
  // The blocking form of resolve is used, so the io_context need not be run. The wording of the
  // error varies between systems, which is why it is asked for here and not written into the
  // expectations. If the name does resolve, the word "resolved" makes the comparison fail visibly.
  boost::asio::io_context io;
  boost::asio::ip::tcp::resolver resolver(io);
  boost::system::error_code ec;
  resolver.resolve(host, port, ec);
  return ec ? ec.message() : "resolved";
}

// Our words in French around the system's cause, which stays in its own.
TEST(TcpCheck, SaysInFrenchWhatFailedWithTheSystemsCause) {
  // This port leaves a connection attempt hanging, so the case that uses it can end quickly only
  // through its cancelled context.
  testing::SilentPort silent;
  const std::string refused = std::to_string(testing::RefusedPort());
  const std::string hangs = std::to_string(silent.port());
  auto canceled = ScopedContext::WithCancel(Context());
  canceled.Cancel();
  struct Case {
    std::string name, host;
    int64_t port;
    Context context;
    std::string want;
  } cases[] = {
      {"refused", "127.0.0.1", std::stoi(refused), Context(),
       "connexion à 127.0.0.1:" + refused + " impossible: Connection refused"},
      {"a port typed into the host field", "127.0.0.1:" + refused, 3050, Context(),
       "connexion à [127.0.0.1:" + refused + "]:3050 impossible: " + ResolveError("127.0.0.1:" + refused, "3050")},
      {"a name that does not resolve", "no-such-host.invalid", 3050, Context(),
       "connexion à no-such-host.invalid:3050 impossible: " + ResolveError("no-such-host.invalid", "3050")},
      {"the action stopped before", "127.0.0.1", std::stoi(hangs), canceled.context(),
       "connexion à 127.0.0.1:" + hangs + " impossible: context canceled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = Open(c.host, c.port, "catalogue", "SYSDBA", "x");
    ASSERT_TRUE(reader.has_value());
    auto status = reader->Test(c.context);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message(), "serveur Firebird indisponible: " + c.want);
    EXPECT_EQ(status.error().message().find("dial"), std::string::npos);
  }
}

TEST_F(FirebirdTest, TcpCheckGivesUpAfterFiveSecondsOrWhenTheContextEnds) {
  testing::SilentPort silent;
  auto reader = Open("127.0.0.1", silent.port(), "catalogue", "SYSDBA", "x");

  // 300 ms is well short of the check's own five seconds, so the context ends first and the
  // message must name the deadline.
  auto deadline = ScopedContext::WithTimeout(Context(), 300ms);
  auto start = std::chrono::steady_clock::now();
  auto status = reader->Test(deadline);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "serveur Firebird indisponible: connexion à 127.0.0.1:" +
                                          std::to_string(silent.port()) + " impossible: context deadline exceeded");
  // The bound lies between the two limits: a check that ignored the context would take about 5 s
  // and fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

  start = std::chrono::steady_clock::now();
  // Without a deadline the check's own limit applies, and the cause is then in French because it
  // is ours and not the system's.
  status = reader->Test(Context());
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "serveur Firebird indisponible: connexion à 127.0.0.1:" +
                                          std::to_string(silent.port()) + " impossible: pas de réponse en 5 s");
  // The lower bound allows 100 ms of slack under the nominal five seconds; the upper one leaves 2
  // s for a loaded machine.
  EXPECT_GE(waited, 4900ms);
  EXPECT_LT(waited, 7s);
}

TEST_F(FirebirdTest, LoginToASilentServerEndsWithTheDeadline) {
  // The port answers TCP, so the 5 s check passes; the handshake never does.
  testing::MutePort mute;
  auto reader = Open("127.0.0.1", mute.port(), "catalogue", "SYSDBA", "x");
  auto deadline = ScopedContext::WithTimeout(Context(), 4500ms);
  auto start = std::chrono::steady_clock::now();
  auto status = reader->Test(deadline);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(status.has_value());
  // The bare context error, without the "serveur Firebird indisponible" prefix, shows that the
  // action got past the TCP check and ended during the login.
  EXPECT_EQ(status.error().message(), "context deadline exceeded");
  // The deadline, and at most the grace given to a server that was asked to
  // cancel; nothing before it.
  EXPECT_GE(took, 4500ms);
  // 4.5 s of deadline plus 1 s of grace gives 5.5 s.
  EXPECT_LT(took, 5500ms);

  start = std::chrono::steady_clock::now();
  // The temporary context lives until the end of the full expression, so its deadline covers the
  // whole call. The bound below follows the same sum: 1.5 s plus 1 s of grace is 2.5 s.
  auto rows = reader->Products(ScopedContext::WithTimeout(Context(), 1500ms), "PV1_HT", "000001", 5);
  ASSERT_FALSE(rows.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
}

TEST_F(FirebirdTest, EndedContextStopsTheTestBeforeThePing) {
  Reader reader = OpenReader("catalogue");
  auto ended = ScopedContext::WithCancel(Context());
  ended.Cancel();
  auto status = reader.Test(ended);
  ASSERT_FALSE(status.has_value());
  // The server is reachable here, yet the prefix is that of the connection check: an ended context
  // is noticed at that first step, before any login.
  EXPECT_TRUE(status.error().message().starts_with("serveur Firebird indisponible: "));
}

TEST_F(FirebirdTest, ValidationFailuresMakeNoNetworkContact) {
  boost::asio::io_context io;
  // Port 0 lets the system pick a free port. The acceptor listens from here on, so the kernel
  // would queue a connection attempt even though nothing accepts it yet, and the single accept at
  // the end would find it.
  boost::asio::ip::tcp::acceptor watcher(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  // Without this the final accept would wait forever in the very case the test hopes for, that of
  // no visitor.
  watcher.non_blocking(true);
  auto reader = Open("127.0.0.1", watcher.local_endpoint().port(), "catalogue", "SYSDBA", "x");
  // The cases also fix the order of the checks. The last one is wrong in depot, price field and
  // limit at once, and must report the depot. The limits 0 and 501 lie just outside the accepted
  // range, and the price field is case-sensitive.
  struct Case {
    std::string price, depot;
    int64_t limit;
    std::string error;
  } cases[] = {
      {"PV1_HT", "   ", 50, "dépôt invalide"},
      {"PV1_HT", std::string(33, 'x'), 50, "dépôt invalide"},
      {"pv1_ht", "000001", 50, "champ de prix non autorisé"},
      {"PV1_HT", "000001", 0, "limite invalide"},
      {"PV1_HT", "000001", 501, "limite invalide"},
      {"PV7_HT", "", 0, "dépôt invalide"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto rows = reader->Products(Context(), c.price, c.depot, c.limit);
    ASSERT_FALSE(rows.has_value());
    EXPECT_EQ(rows.error().message(), c.error);
  }
  // The full read takes no limit but checks the price field as well.
  auto all = reader->ProductsAll(Context(), "PV0_HT", "000001");
  EXPECT_EQ(all.error().message(), "champ de prix non autorisé");
  boost::system::error_code ec;
  watcher.accept(ec);
  EXPECT_EQ(ec, boost::asio::error::would_block);  // nobody knocked
}

// Gives a date as text that can stand in a table of expectations, with a word for a missing one.
// The year is padded to four digits, so year 1 prints as "0001-01-01"; ten characters and the
// terminator fit the buffer.
std::string Day(const std::optional<core::ZonedTime>& t) {
  if (!t) return "absent";
  std::chrono::year_month_day d(product::dateOnly(*t));
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
  return buf;
}

TEST_F(FirebirdTest, ReadsEveryFixtureRowAsStored) {
  Reader reader = OpenReader("catalogue");
  // The blanks around the depot are deliberate: the read must still find the stock of depot
  // 000001, such as the 12 units of the first product.
  auto rows = reader.ProductsAll(Context(), "PV1_HT", "  000001  ");
  ASSERT_TRUE(rows.has_value()) << rows.error().message();
  ASSERT_EQ(rows->size(), 9u);

  // The dates are in the form Day returns. Values are expected as stored, without judging them:
  // the promotion that ended in 2001 still has its flag, dates and sale price.
  struct Want {
    std::string barcode, reference, name;
    double price;
    int64_t stock;
    double promo;
    std::string from, to;
    double sale_price;
  } want[] = {
      {"3560070000011", "REF-001", "Crème brûlée", 12.5, 12, 1, "2000-01-01", "2999-12-31", 9.99},
      {"  123  ", "", "Œuf € – spécial", 1.999, -3, 0, "absent", "absent", 0},
      {"", "REF-003", "Sans code-barres", 5, 0, 0, "absent", "absent", 1},
      {"4000000000004", "REF-004", "", 4, 0, 0, "absent", "absent", 0},
      {"5000000000005", "REF-005", "Sans prix", 0, 0, 0, "absent", "absent", 0},
      {"6000000000006", "RéF€", "Promo passée", 3.5, 0, 1, "2001-01-01", "2001-12-31", 2},
      {"7000000000007", "Réf-7", "Dates extrêmes", 7.25, 0, 1, "0001-01-01", "9999-12-31", 6.5},
      {"8000000000008", "REF-008", "Promo sans fin", 8, 0, 1, "2020-01-01", "absent", 4},
      {"9000000000009", "REF-009", "", 9, 0, 0, "absent", "absent", 0},
  };
  // Neither field identifies a row alone, since two names are empty and one barcode is too, so the
  // key joins both. The map points into rows, which must stay alive and unchanged while it is
  // used. With nine rows read and nine distinct keys found, no row goes unchecked.
  std::map<std::string, const product::Row*> by_name;
  for (const auto& r : *rows) by_name[r.Name + "|" + r.Barcode] = &r;
  for (const auto& w : want) {
    SCOPED_TRACE(w.name + "|" + w.barcode);
    auto it = by_name.find(w.name + "|" + w.barcode);
    ASSERT_NE(it, by_name.end());
    const product::Row& r = *it->second;
    EXPECT_EQ(r.Reference, w.reference);
    // The comparison is exact: a price such as 1.999 must arrive as the same double that the
    // literal gives, with no tolerance.
    EXPECT_EQ(r.Price, w.price);
    EXPECT_EQ(r.Stock, w.stock);
    EXPECT_EQ(r.Promo, w.promo);
    EXPECT_EQ(Day(r.SaleFrom), w.from);
    EXPECT_EQ(Day(r.SaleTo), w.to);
    EXPECT_EQ(r.SalePrice, w.sale_price);
  }
}

TEST_F(FirebirdTest, ReadsTheChosenPriceColumnAndDepot) {
  Reader reader = OpenReader("catalogue");
  // The price follows the field and the stock follows the depot, each independently of the other.
  // In depot 000003 the product is still listed, with a stock of 0.
  struct Case {
    std::string field, depot;
    double price;
    int64_t stock;
  } cases[] = {
      {"PV1_HT", "000001", 12.5, 12},
      {"PV2_HT", "000002", 13, 100},
      {"PV3_HT", "000001", 14.25, 12},
      {"PV4_HT", "000003", 15, 0},
      {"PV5_HT", "000001", 16.5, 12},
      {"PV6_HT", "000001", 17, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field + " " + c.depot);
    auto rows = reader.ProductsAll(Context(), c.field, c.depot);
    ASSERT_TRUE(rows.has_value()) << rows.error().message();
    auto it = std::find_if(rows->begin(), rows->end(), [](auto& r) { return r.Barcode == "3560070000011"; });
    ASSERT_NE(it, rows->end());
    EXPECT_EQ(it->Price, c.price);
    EXPECT_EQ(it->Stock, c.stock);
  }
}

TEST_F(FirebirdTest, DatesAreLocalCalendarDaysInAnyZone) {
  // POSIX zone strings count westward: EST+5 is five hours behind UTC and XYZ-14 fourteen hours
  // ahead. Together with UTC they cover both directions in which a day could slip.
  for (const char* zone : {"UTC0", "EST+5", "XYZ-14"}) {
    SCOPED_TRACE(zone);
    testing::ScopedEnv tz("TZ", std::string(zone));
    ::tzset();
    Reader reader = OpenReader("catalogue");
    auto rows = reader.Products(Context(), "PV1_HT", "000001", 1);
    ASSERT_TRUE(rows.has_value()) << rows.error().message();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(Day((*rows)[0].SaleFrom), "2000-01-01");
    // The instant must be local midnight. A date taken as midnight UTC would, under EST+5, fall at
    // 19:00 on 1999-12-31 and show the wrong day.
    EXPECT_EQ((*rows)[0].SaleFrom->instant,
              platform::LocalTime(std::chrono::year(2000) / 1 / 1, std::chrono::seconds(0)).instant);
  }
  ::tzset();
}

TEST_F(FirebirdTest, LimitedReadStopsAtItsLimit) {
  Reader reader = OpenReader("catalogue");
  // The catalogue has nine rows: 1 and 3 cut it short, 9 fits exactly, and 50 and 500 ask for more
  // than there is. 500 is also the highest limit that Products accepts.
  for (int64_t limit : {1, 3, 9, 50, 500}) {
    auto rows = reader.Products(Context(), "PV1_HT", "000001", limit);
    ASSERT_TRUE(rows.has_value()) << rows.error().message();
    EXPECT_EQ(int64_t(rows->size()), std::min<int64_t>(limit, 9));
  }
}

TEST_F(FirebirdTest, EmptyCatalogueIsAnEmptyList) {
  Reader reader = OpenReader("empty");
  auto rows = reader.ProductsAll(Context(), "PV1_HT", "000001");
  ASSERT_TRUE(rows.has_value()) << rows.error().message();
  EXPECT_TRUE(rows->empty());
  EXPECT_EQ(OpenTransactionsOfThisProcess("empty"), "0");
}

TEST_F(FirebirdTest, StatementErrorsAreTheServers) {
  Reader reader = OpenReader("bare");
  // Zero is only a marker for the full read here, because Products would refuse it as a limit
  // before reaching the server.
  for (int64_t limit : {0, 50}) {
    auto rows = limit == 0 ? reader.ProductsAll(Context(), "PV1_HT", "000001")
                           : reader.Products(Context(), "PV1_HT", "000001", limit);
    ASSERT_FALSE(rows.has_value());
    const std::string& message = rows.error().message();
    EXPECT_NE(message.find("Table unknown"), std::string::npos) << message;
    EXPECT_NE(message.find("PRODUIT"), std::string::npos) << message;
  }
  EXPECT_EQ(OpenTransactionsOfThisProcess("bare"), "0");
}

// Shops' databases declare the columns in other types than the application
// does; every one that holds a value of the right kind reads.
TEST_F(FirebirdTest, ReadsEveryColumnTypeThatHoldsTheValue) {
  Reader reader = OpenReader("types");
  auto rows = reader.ProductsAll(Context(), "PV1_HT", "  000001 ");
  ASSERT_TRUE(rows.has_value()) << rows.error().message();
  ASSERT_EQ(rows->size(), 2u);
  // Sizes are in bytes. The first row's barcode has 17, the other's 16000 (8000 letters of two
  // bytes), so any threshold between them tells the rows apart whatever order they arrive in.
  auto first = std::find_if(rows->begin(), rows->end(), [](auto& r) { return r.Barcode.size() < 100; });
  ASSERT_NE(first, rows->end());
  const product::Row& r = *first;
  const product::Row& other = *(first == rows->begin() ? rows->begin() + 1 : rows->begin());

  std::string euros;
  // A euro sign takes one byte in WIN1252 and three in UTF-8, so room measured by the column's
  // declared length would be too small for the converted text.
  for (int i = 0; i < 8000; ++i) euros += "€";
  std::string name = "Nom très long ";
  for (int i = 0; i < 300; ++i) name += "é";
  EXPECT_EQ(r.Barcode, "  9000000000001  ");
  EXPECT_EQ(r.Reference, euros);  // VARCHAR(16000) WIN1252, 24000 bytes in UTF-8
  EXPECT_EQ(r.Name, name);        // BLOB SUB_TYPE TEXT, whole
  EXPECT_EQ(r.Price, 12.5);       // VARCHAR '12.5'
  // The fraction is lost on the way to an integer. Cutting and rounding both turn 3.25 into 3, so
  // this line does not settle which is used.
  EXPECT_EQ(r.Stock, 3);          // NUMERIC(18,4) sum 3.25
  EXPECT_EQ(r.Promo, 1);          // CHAR(1) '1'
  EXPECT_EQ(r.SalePrice, 4.25);
  ASSERT_TRUE(r.SaleFrom.has_value());
  // The time of day is kept here, 10:30 local, and not reduced to midnight.
  EXPECT_EQ(r.SaleFrom->instant,
            platform::LocalTime(std::chrono::year(2025) / 1 / 2, std::chrono::hours(10) + std::chrono::minutes(30))
                .instant);
  EXPECT_EQ(Day(r.SaleTo), "2999-12-31");

  std::string umlauts;
  for (int i = 0; i < 8000; ++i) umlauts += "ü";
  EXPECT_EQ(other.Barcode, umlauts);  // VARCHAR(8000) UTF8
  EXPECT_EQ(other.Reference, "");
  EXPECT_EQ(other.Name, "");
  EXPECT_EQ(other.Price, 0);
  EXPECT_EQ(other.Promo, 0);  // CHAR(1) '0'

  // Above 2^53, which is 9007199254740992, doubles are two apart, so 2^53 + 1 rounds back to 2^53.
  // The NUMERIC limit is the largest 64-bit integer divided by 10000; doubles of that size are an
  // eighth apart, so the literal itself becomes a value ending in .625 and the read must give that
  // same double.
  struct Case {
    std::string field;
    double price;
  } cases[] = {
      {"PV2_HT", 9007199254740992.0},    // BIGINT beyond 2^53: the nearest double
      {"PV3_HT", 1.5},                   // FLOAT
      {"PV4_HT", 922337203685477.5807},  // NUMERIC(18,4) at its limit
      {"PV5_HT", 7},                     // CHAR(10) '  7 '
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    auto read = reader.ProductsAll(Context(), c.field, "000001");
    ASSERT_TRUE(read.has_value()) << read.error().message();
    auto it = std::find_if(read->begin(), read->end(), [](auto& r) { return r.Barcode.size() < 100; });
    ASSERT_NE(it, read->end());
    EXPECT_EQ(it->Price, c.price);
  }

  // A text that is no number fails the whole read with the server's words.
  auto bad = reader.ProductsAll(Context(), "PV6_HT", "000001");
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().message().find("conversion error from string \"n/a\""), std::string::npos)
      << bad.error().message();
  EXPECT_EQ(OpenTransactionsOfThisProcess("types"), "0");
}

TEST_F(FirebirdTest, CancelledReadEndsPromptlyAndLeavesNothingOpen) {
  Reader reader = OpenReader("large");
  // The two limits stop the read at different moments of its work; the outcome must be the same
  // for both.
  for (auto limit : {50ms, 400ms}) {
    SCOPED_TRACE(limit.count());
    auto deadline = ScopedContext::WithTimeout(Context(), limit);
    auto start = std::chrono::steady_clock::now();
    auto rows = reader.ProductsAll(deadline, "PV1_HT", "000001");
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(rows.has_value());
    EXPECT_EQ(rows.error().message(), "context deadline exceeded");
    EXPECT_LT(took, limit + 1500ms);
    // Asked immediately after the read returns, so the transaction must already be closed on the
    // server by then.
    EXPECT_EQ(OpenTransactionsOfThisProcess("large"), "0");
  }
  // The reader is still usable afterwards.
  auto rows = reader.Products(Context(), "PV1_HT", "000001", 5);
  ASSERT_TRUE(rows.has_value()) << rows.error().message();
  EXPECT_EQ(rows->size(), 5u);
}

TEST_F(FirebirdTest, CancelReachesAStatementStillRunningInTheServer) {
  // The server computes for seconds before the first row arrives, so no
  // check between fetched rows can end this read: only the cancel sent to
  // the server does.
  Reader reader = OpenReader("slow");
  auto deadline = ScopedContext::WithTimeout(Context(), 300ms);
  auto start = std::chrono::steady_clock::now();
  auto rows = reader.ProductsAll(deadline, "PV1_HT", "000001");
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error().message(), "context deadline exceeded");
  // 300 ms of deadline plus 1 s of grace is 1.3 s, which leaves 200 ms to spare.
  EXPECT_LT(took, 1500ms);
  EXPECT_EQ(OpenTransactionsOfThisProcess("slow"), "0");
}

TEST_F(FirebirdTest, ReadsALargeCatalogueWhole) {
  Reader reader = OpenReader("large");
  auto rows = reader.ProductsAll(Context(), "PV1_HT", "000001");
  ASSERT_TRUE(rows.has_value()) << rows.error().message();
  // Far more rows than the 500 that Products allows: the full read has no such cap.
  EXPECT_EQ(rows->size(), 100000u);
  EXPECT_EQ(OpenTransactionsOfThisProcess("large"), "0");
}

TEST_F(FirebirdTest, CloseEndsEveryConnection) {
  Reader reader = OpenReader("catalogue");
  ASSERT_TRUE(reader.Test(Context()).has_value());
  // Counts this process's connections to the database, leaving out the one that runs the count,
  // since it may carry the same process id.
  std::string ours = "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$REMOTE_PID = " +
                     std::to_string(::getpid()) + " AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION";
  EXPECT_EQ(server_.Scalar("catalogue", ours), "1");  // kept for reuse
  ASSERT_TRUE(reader.Products(Context(), "PV1_HT", "000001", 1).has_value());
  EXPECT_EQ(server_.Scalar("catalogue", ours), "1");  // and reused
  (void)reader.Close();
  // The count follows Close directly, so the connection must be gone from the server by the time
  // Close returns.
  EXPECT_EQ(server_.Scalar("catalogue", ours), "0");
}

// Servers that stop answering at some step of an action. Every action ends
// at its deadline, plus at most the grace given to a server asked to cancel,
// with the context's error; the margin is for a loaded machine.
constexpr auto kActionDeadline = 1500ms;
constexpr auto kCancelGrace = 1s;
constexpr auto kLoadMargin = 1500ms;

// Gives the reader's calls one signature so that the same loops can run them all. The name is more
// than a label: the slow statement test skips an action by it.
struct Action {
  std::string name;
  std::function<core::Status(Reader&, const Context&)> run;
};

const Action kActions[] = {
    {"Test", [](Reader& r, const Context& c) { return r.Test(c); }},
    {"Products",
     [](Reader& r, const Context& c) -> core::Status {
       // Only the error matters, so the rows are dropped. The lambda names its return type because
       // an empty brace list gives the compiler nothing to deduce one from.
       RETURN_IF_ERROR(r.Products(c, "PV1_HT", "000001", 50));
       return {};
     }},
    {"ProductsAll",
     [](Reader& r, const Context& c) -> core::Status {
       RETURN_IF_ERROR(r.ProductsAll(c, "PV1_HT", "000001"));
       return {};
     }},
};

// Runs `action` under kActionDeadline and checks how and when it ended.
void ExpectEndsAtTheDeadline(const std::function<core::Status(const Context&)>& action,
                             const std::string& error = "context deadline exceeded") {
  auto start = std::chrono::steady_clock::now();  // before the deadline's own start
  auto deadline = ScopedContext::WithTimeout(Context(), kActionDeadline);
  auto status = action(deadline);
  auto took = std::chrono::steady_clock::now() - start;
  // A failed ASSERT returns from this helper only, so the calling loop goes on with its next
  // action.
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), error);
  // Ending early would be wrong too: it would mean that something other than the deadline stopped
  // the action.
  EXPECT_GE(took, kActionDeadline);
  // The constants add up to 4 s: 1.5 s of deadline, 1 s of grace and 1.5 s of margin.
  EXPECT_LT(took, kActionDeadline + kCancelGrace + kLoadMargin);
}

TEST_F(FirebirdTest, ActionsEndAtTheDeadlineWhenTheServerGoesQuietDuringTheLogin) {
  // One accepts and never says a word; the other is the real server whose
  // answer to the connect request arrives and nothing after it.
  testing::MutePort mute;
  testing::StallProxy stalled(server_.host, uint16_t(server_.port));
  for (auto [kind, port] : {std::pair<std::string, uint16_t>{"mute", mute.port()}, {"stalled", stalled.port()}}) {
    for (const Action& action : kActions) {
      SCOPED_TRACE(kind + " " + action.name);
      // A new reader for each action, so that every one has to go through the login and cannot
      // reuse an earlier connection. The account is the real one, which leaves the silence as the
      // only reason to fail.
      auto reader = Open("127.0.0.1", port, "catalogue", server_.user, server_.password);
      ASSERT_TRUE(reader.has_value());
      ExpectEndsAtTheDeadline([&](const Context& c) { return action.run(*reader, c); });
    }
  }
}

TEST_F(FirebirdTest, SlowStatementEndsAtTheDeadline) {
  for (const Action& action : kActions) {
    if (action.name == "Test") continue;  // its statement is not the products'
    SCOPED_TRACE(action.name);
    Reader reader = OpenReader("slow");
    ExpectEndsAtTheDeadline([&](const Context& c) { return action.run(reader, c); });
  }
  EXPECT_EQ(OpenTransactionsOfThisProcess("slow"), "0");
}

TEST_F(FirebirdTest, TerminationSignalsStillEndTheProgram) {
  for (int sig : {SIGTERM, SIGINT}) {
    // Run as a separate program because the signal would otherwise end the test runner. The
    // signal's number is its argument; the port and password travel in the environment.
    testing::Process p(TELVORA_SIGNAL_PROBE, {std::to_string(sig)},
                       {{"TELVORA_FB_PORT", std::to_string(server_.port)},
                        {"TELVORA_FB_PASSWORD", server_.password}});
    // The shell's convention for a death by signal: 143 for SIGTERM, which is 15, and 130 for
    // SIGINT, which is 2.
    EXPECT_EQ(p.WaitExit(10s), 128 + sig);
  }
}

}  // namespace
}  // namespace telvora::firebird
