// Our Firebird wire client against the real server of the test run, with
// the client library as the oracle for the server's refusals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/fbclient/library.h"
#include "firebird/wire/connection.h"
#include "support/firebird_server.h"
#include "support/own_firebird.h"
#include "support/suite_setup.h"
#include "support/ports.h"
#include "support/wire_params.h"

namespace telvora::firebird::wire {
namespace {

using namespace std::chrono_literals;
using core::Context;
using core::ScopedContext;
using testing::FirebirdServer;

// Sent to the server as the process name and searched for by Seen() in MON$ATTACHMENTS, so both
// must use this one constant. Seen() pastes it between quotes in its SQL, so it must hold no
// single quote.
constexpr char kProgram[] = "/opt/telvora/bin/telvora-fbwire-test";

// Runs against the server of the test run. Most tests log in through Params(), then compare the
// client's own view of the connection with the server's record from Seen(), or its error with the
// library's from OracleError().
class FbWireTest : public ::testing::Test {
 protected:
  // Without a user, the login is sysdba with the run's password. Once a user is named, the
  // password goes out as given, even if empty: Params("catalogue", "SYSDBA", "wrong") keeps
  // "wrong", which the refusal cases rely on.
  ConnectParams Params(const std::string& database, std::string user = "", std::string password = "") const {
    ConnectParams p;
    p.host = server_.host;
    p.port = static_cast<uint16_t>(server_.port);
    p.database = database;
    p.user = user.empty() ? "sysdba" : user;
    p.password = password.empty() && user.empty() ? server_.password : password;
    p.os_user = "caisse";
    p.host_name = "PC-Boutique";
    p.pid = ::getpid();
    p.program = kProgram;
    return p;
  }

  // The client library's message for the same refusal.
  std::string OracleError(const std::string& database, const std::string& user, const std::string& password) {
    testing::fbclient::Target target{server_.host + "/" + std::to_string(server_.port), database, user, password};
    auto attachment = testing::fbclient::Attachment::Attach(target);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this method must
    // return a string. An attach that succeeds is reported here and yields "".
    EXPECT_FALSE(attachment.has_value());
    return attachment ? "" : attachment.error().message();
  }

  // What the server records of our attachment, seen from another one.
  std::vector<std::string> Seen() const {
    // The tests read this row by position, 0 to 9, so the order of the columns is part of the
    // contract. The last column counts the attachments with the same process name: "1" shows that
    // the connection under test is the sole one, and that rows[0] is therefore its row.
    auto rows = server_.Rows(
        "catalogue",
        "SELECT A.MON$AUTH_METHOD, A.MON$REMOTE_VERSION, A.MON$REMOTE_PID, "
        "A.MON$REMOTE_PROCESS, TRIM(A.MON$USER), C.RDB$CHARACTER_SET_NAME, A.MON$REMOTE_OS_USER, "
        "A.MON$REMOTE_HOST, A.MON$REMOTE_PROTOCOL, (SELECT COUNT(*) FROM MON$ATTACHMENTS B "
        "WHERE B.MON$REMOTE_PROCESS = A.MON$REMOTE_PROCESS) "
        "FROM MON$ATTACHMENTS A JOIN RDB$CHARACTER_SETS C ON C.RDB$CHARACTER_SET_ID = A.MON$CHARACTER_SET_ID "
        "WHERE A.MON$REMOTE_PROCESS = '" + std::string(kProgram) + "'");
    // No row means that no attachment of this program is left, which is how a test checks that a
    // detach reached the server.
    return rows.empty() ? std::vector<std::string>{} : rows[0];
  }

  FirebirdServer server_ = FirebirdServer::FromEnv();
};

TEST_F(FbWireTest, OpensWithSrp256OverArc4AndTheSettingsReachTheServer) {
  auto connection = Connection::Open(Context(), Params("catalogue"));
  ASSERT_TRUE(connection.has_value()) << connection.error().message();
  Connection& c = **connection;
  EXPECT_EQ(c.auth_plugin(), "Srp256");
  EXPECT_EQ(c.crypt_plugin(), "Arc4");
  // The range, not one number, because the protocol agreed on depends on the version of the server
  // under test.
  EXPECT_GE(c.protocol(), 13);
  EXPECT_LE(c.protocol(), 19);

  auto seen = Seen();
  // ASSERT, since the lines below index up to seen[9] and Seen() may return an empty vector.
  ASSERT_EQ(seen.size(), 10u);
  EXPECT_EQ(seen[0], "Srp256");
  // The server's record of the connection ends with the protocol it accepted.
  EXPECT_TRUE(seen[1].ends_with("P" + std::to_string(c.protocol()))) << seen[1];
  EXPECT_EQ(seen[2], std::to_string(::getpid()));
  EXPECT_EQ(seen[3], kProgram);
  // Params() sends "sysdba" in lower case; an unquoted user name is folded to upper case by the
  // server.
  EXPECT_EQ(seen[4], "SYSDBA");
  // The query trims the user name but not the character set name, a blank-padded column, so just
  // its first four characters are compared.
  EXPECT_EQ(seen[5].substr(0, 4), "UTF8");
  EXPECT_EQ(seen[6], "caisse");
  EXPECT_EQ(seen[7], "pc-boutique");
  // Sent as "PC-Boutique"; the record is expected in lower case.
  EXPECT_EQ(seen[8], "TCPv4");
  EXPECT_EQ(seen[9], "1");

  // Both ways of ending a transaction are run on the one connection: commit here, rollback for the
  // second handle below.
  auto transaction = c.StartTransaction(Context(), kReadOnlyTpb);
  ASSERT_TRUE(transaction.has_value()) << transaction.error().message();
  EXPECT_TRUE(c.Commit(Context(), *transaction).has_value());
  transaction = c.StartTransaction(Context(), kReadOnlyTpb);
  ASSERT_TRUE(transaction.has_value());
  EXPECT_TRUE(c.Rollback(Context(), *transaction).has_value());
  // A handle the server never gave.
  auto stale = c.Commit(Context(), *transaction);
  // The rollback above has already ended this handle, so the server must refuse it. The refusal
  // leaves the connection usable: the detach that follows still has to succeed.
  ASSERT_FALSE(stale.has_value());
  EXPECT_NE(stale.error().message().find("invalid transaction handle"), std::string::npos) << stale.error().message();

  auto detached = c.Detach(Context());
  EXPECT_TRUE(detached.has_value()) << detached.error().message();
  // Detach() must have waited for the server to drop the attachment, as this looks for it at once,
  // without a retry.
  EXPECT_TRUE(Seen().empty());
}

TEST_F(FbWireTest, RefusalsReadAsTheClientLibrarysMessages) {
  // An empty user stands for the working login of Params(), so the last three cases are refused
  // for their database and not for their credentials.
  struct Case {
    std::string name, database, user, password, in_text;
  } cases[] = {
      {"wrong password", "catalogue", "SYSDBA", "wrong", "Your user name and password are not defined"},
      {"unknown user", "catalogue", "NOBODY", "whatever", "Your user name and password are not defined"},
      {"unknown alias", "nosuchalias", "", "", "nosuchalias"},
      {"missing file", "/nonexistent/base.fdb", "", "", "/nonexistent/base.fdb"},
      {"outside the allowed folders", "/tmp/x.fdb", "", "", "/tmp/x.fdb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectParams params = Params(c.database, c.user, c.password);
    auto connection = Connection::Open(Context(), params);
    ASSERT_FALSE(connection.has_value());
    const std::string& ours = connection.error().message();
    EXPECT_NE(ours.find(c.in_text), std::string::npos) << ours;
    // The oracle gets the user and password from params, not from c: for the cases with an empty
    // user, Params() has put the real login there, and both clients must attempt the same attach.
    EXPECT_EQ(ours, OracleError(c.database, params.user, params.password));
    EXPECT_GT(connection.error().code().value(), 0);
  }
}

TEST_F(FbWireTest, PluginsAndProtocolsOfOlderClients) {
  // A user of the legacy user manager; Legacy_Auth passwords keep 8 characters.
  std::string script = "create or alter user FBWIRE_LEGACY password 'Leg4cy!x' using plugin Legacy_UserManager;\n"
                       "commit;\n";
  // The emptied ISC_ variables keep a login in the caller's environment from playing a part next
  // to the one on the command line. The script goes in through the pipe, and what isql prints on
  // standard output is dropped.
  std::string command = "LC_ALL=C.UTF-8 ISC_USER= ISC_PASSWORD= isql-fb -q -user SYSDBA -password '" + server_.password +
                        "' 127.0.0.1/" + std::to_string(server_.port) + ":catalogue >/dev/null";
  FILE* isql = ::popen(command.c_str(), "w");
  ASSERT_NE(isql, nullptr);
  std::fputs(script.c_str(), isql);
  // pclose waits for isql to end, so the user is committed before the first case logs in.
  ASSERT_EQ(::pclose(isql), 0);

  struct Case {
    std::string name;
    std::string user, password, plugins;
    std::vector<int32_t> protocols;
    bool wire_crypt;
    // auth and crypt are what our client reports, server_auth what the server records in
    // MON$AUTH_METHOD. The legacy cases expect no cipher even with wire_crypt true, because
    // Legacy_Auth yields no session key to encrypt with.
    std::string auth, crypt, server_auth;
    int32_t protocol;  // 0: any of 13..19
  } cases[] = {
      {"srp with sha-1", "", "", "Srp", {}, true, "Srp", "Arc4", "Srp", 0},
      {"no wire encryption asked", "", "", "Srp256,Srp,Legacy_Auth", {}, false, "Srp256", "", "Srp256", 0},
      {"legacy user through the plugin list", "fbwire_legacy", "Leg4cy!x", "Srp256,Srp,Legacy_Auth", {}, true,
       "Legacy_Auth", "", "Legacy_Auth", 0},
      {"firebird 2.5 client: protocols 10 to 12", "fbwire_legacy", "Leg4cy!x", "Srp256,Srp,Legacy_Auth",
       {10, 11, 12}, true, "Legacy_Auth", "", "Legacy_Auth", 12},
      {"protocol 13 only", "", "", "Srp256,Srp,Legacy_Auth", {13}, true, "Srp256", "Arc4", "Srp256", 13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectParams params = Params("catalogue", c.user, c.password);
    params.plugins = c.plugins;
    params.protocols = c.protocols;
    params.wire_crypt = c.wire_crypt;
    auto connection = Connection::Open(Context(), params);
    ASSERT_TRUE(connection.has_value()) << connection.error().message();
    EXPECT_EQ((*connection)->auth_plugin(), c.auth);
    EXPECT_EQ((*connection)->crypt_plugin(), c.crypt);
    if (c.protocol != 0) {
      EXPECT_EQ((*connection)->protocol(), c.protocol);
    }
    auto seen = Seen();
    ASSERT_EQ(seen.size(), 10u);
    EXPECT_EQ(seen[0], c.server_auth);
    // Detached within the loop so that the next case's Seen() finds its own attachment and not
    // this one.
    EXPECT_TRUE((*connection)->Detach(Context()).has_value());
  }
}

TEST_F(FbWireTest, ValuesThatCannotBeSentAreRefusedBeforeAnyContact) {
  testing::MutePort mute;
  struct Case {
    std::string name;
    ConnectParams params;
  } cases[] = {{"nul in the password", {}}, {"database name too long", {}}, {"no known plugin", {}}};
  // The table starts with empty parameters, which are filled here with a valid login aimed at the
  // mute port. Each case then spoils one value, so that this value alone can cause the refusal.
  for (auto& c : cases) {
    c.params = Params("catalogue");
    c.params.port = mute.port();
  }
  // The length is given because a string built from the bare literal would stop at the nul and
  // hold just "a", a password that can be sent.
  cases[0].params.password = std::string("a\0b", 3);
  cases[1].params.database = std::string(5000, 'd');
  cases[2].params.plugins = "Win_Sspi";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A mute server would hold any contact until the deadline.
    ScopedContext context = ScopedContext::WithTimeout(Context(), 10s);
    auto connection = Connection::Open(context, c.params);
    ASSERT_FALSE(connection.has_value());
    // Any other message will do: it shows that Open() ended by a check of its own and not by
    // waiting on the port.
    EXPECT_NE(connection.error().message(), "context deadline exceeded");
  }
}

TEST_F(FbWireTest, ASilentListenerEndsWithTheDeadline) {
  testing::MutePort mute;
  ConnectParams params = Params("catalogue");
  params.port = mute.port();
  // The context bounds the whole of Open(), so the silence of the port must end in the context's
  // own message within this time.
  ScopedContext context = ScopedContext::WithTimeout(Context(), 300ms);
  auto connection = Connection::Open(context, params);
  ASSERT_FALSE(connection.has_value());
  EXPECT_EQ(connection.error().message(), "context deadline exceeded");
}

TEST_F(FbWireTest, ACancelledContextEndsTheLogin) {
  testing::MutePort mute;
  ConnectParams params = Params("catalogue");
  params.port = mute.port();
  ScopedContext context = ScopedContext::WithCancel(Context());
  // Cancels from a second thread while Open() blocks this one. The 100 ms give Open() time to be
  // waiting, so that the cancel has to interrupt it and is not merely found at its start.
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    context.Cancel();
  });
  auto connection = Connection::Open(context, params);
  // Joined before the first ASSERT: a failing ASSERT returns from the test, and destroying a
  // thread that is still joinable ends the whole program. The lambda also uses context by
  // reference.
  canceller.join();
  ASSERT_FALSE(connection.has_value());
  EXPECT_EQ(connection.error().message(), "context canceled");
}

// Forwards the client's bytes to the server, and only the server's first
// reply back: the server then seems to stall.
class StallingProxy {
 public:
  // Port 0 lets the system pick a free one. The acceptor is bound and listening before the thread
  // starts, so port() is valid and a client may connect as soon as the constructor returns.
  explicit StallingProxy(uint16_t server_port)
      : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}), server_port_(server_port) {
    thread_ = std::thread([this] { Run(); });
  }
  // stop() makes run() return even with reads pending; the join must follow before the members
  // that the thread uses are destroyed.
  ~StallingProxy() {
    io_.stop();
    thread_.join();
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  // Serves a single client: accepts it, connects to the server, then keeps passing the client's
  // bytes on while it reads once from the server. The sockets and ec are locals that the handlers
  // hold by reference, which works because no handler runs after io_.run() returns.
  void Run() {
    namespace asio = boost::asio;
    boost::system::error_code ec;
    asio::ip::tcp::socket client(io_), server(io_);
    acceptor_.async_accept(client, [&](boost::system::error_code e) {
      if (e) return;
      server.connect({asio::ip::make_address("127.0.0.1"), server_port_}, ec);
      if (ec) return;
      PumpClient(client, server);
      // Not started again after its first completion, and that is the stall: whatever the server
      // sends later is never read.
      server.async_read_some(asio::buffer(reply_), [&](boost::system::error_code e2, std::size_t n) {
        if (!e2) asio::write(client, asio::buffer(reply_.data(), n), ec);
      });
    });
    io_.run();
  }
  // Starts one read and, once its bytes are written on, calls itself for the next. The write
  // blocks until done, so request_ is free again before it is refilled. An error, such as the
  // client closing, ends the chain.
  void PumpClient(boost::asio::ip::tcp::socket& client, boost::asio::ip::tcp::socket& server) {
    client.async_read_some(boost::asio::buffer(request_), [&](boost::system::error_code e, std::size_t n) {
      if (e) return;
      boost::system::error_code ec;
      boost::asio::write(server, boost::asio::buffer(request_.data(), n), ec);
      PumpClient(client, server);
    });
  }

  // Declared before acceptor_, which is constructed from it and must be destroyed before it.
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  uint16_t server_port_;
  // Two buffers, as a read from the client and the read from the server are pending at the same
  // time.
  std::array<char, 65536> request_{}, reply_{};
  std::thread thread_;
};

TEST_F(FbWireTest, AServerThatAnswersTheConnectThenStallsEndsWithTheDeadline) {
  StallingProxy proxy(static_cast<uint16_t>(server_.port));
  ConnectParams params = Params("catalogue");
  params.port = proxy.port();
  // The server's first answer gets through, so unlike with the mute port the deadline has to
  // strike in a later step of the login.
  ScopedContext context = ScopedContext::WithTimeout(Context(), 1s);
  auto connection = Connection::Open(context, params);
  ASSERT_FALSE(connection.has_value());
  EXPECT_EQ(connection.error().message(), "context deadline exceeded");
}

TEST_F(FbWireTest, AnEndedContextFailsAnExchangeAndTheConnectionIsDropped) {
  auto connection = Connection::Open(Context(), Params("catalogue"));
  ASSERT_TRUE(connection.has_value()) << connection.error().message();
  ScopedContext ended = ScopedContext::WithCancel(Context());
  // Ended before the call, so that StartTransaction() fails on entry and not in the middle of an
  // exchange, where a reply could be left unread.
  ended.Cancel();
  auto transaction = (*connection)->StartTransaction(ended, kReadOnlyTpb);
  ASSERT_FALSE(transaction.has_value());
  EXPECT_EQ(transaction.error().message(), "context canceled");
  // Nothing was sent: the connection still answers.
  transaction = (*connection)->StartTransaction(Context(), kReadOnlyTpb);
  ASSERT_TRUE(transaction.has_value()) << transaction.error().message();
  EXPECT_TRUE((*connection)->Rollback(Context(), *transaction).has_value());
  EXPECT_TRUE((*connection)->Detach(Context()).has_value());
}

}  // namespace
}  // namespace telvora::firebird::wire

namespace telvora::firebird::wire {
namespace {

// A private server of our own whose firebird.conf each case rewrites.
class ServerConfigurationTest : public ::testing::Test {
 protected:
  // The server is made once for the suite, and SetUp() consults the outcome before every test.
  static void SetUpTestSuite() { made_.Make(MakeServer); }
  void SetUp() override { made_.Check(); }
  inline static testing::SuiteSetUp made_;

  static void MakeServer() {
    // Stored before the first ASSERT, so that TearDownTestSuite() deletes the server even if
    // making the user fails.
    server_ = new testing::OwnFirebird();
    // A user of the legacy user manager, made while the server still allows it.
    std::string command = "LC_ALL=C.UTF-8 ISC_USER= ISC_PASSWORD= isql-fb -q -user SYSDBA -password '" + server_->password() +
                          "' 127.0.0.1/" + std::to_string(server_->port()) + ":catalogue >/dev/null";
    FILE* isql = ::popen(command.c_str(), "w");
    ASSERT_NE(isql, nullptr);
    // A plain create is enough here, with no "or alter", because the private server is new and has
    // no such user yet.
    std::fputs("create user FBWIRE_LEGACY password 'Leg4cy!x' using plugin Legacy_UserManager;\ncommit;\n", isql);
    ASSERT_EQ(::pclose(isql), 0);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // Restarts the server with `auth` and `crypt` in its configuration.
  void Configure(const std::string& auth, const std::string& crypt) {
    // Replaces the two settings and copies every other line as it is. Nothing is added, so the
    // file must already have lines that begin with AuthServer and WireCrypt. Both are rewritten at
    // each call, so no value of an earlier case stays behind.
    std::string path = server_->folder() + "/firebird.conf";
    std::ifstream in(path);
    std::string conf, line;
    while (std::getline(in, line)) {
      if (line.starts_with("AuthServer")) line = "AuthServer = " + auth;
      if (line.starts_with("WireCrypt")) line = "WireCrypt = " + crypt;
      conf += line + "\n";
    }
    in.close();
    // The stream is a temporary, destroyed at the end of this statement: the text is flushed and
    // the file closed before Resume() starts the server on it.
    std::ofstream(path) << conf;
    server_->Resume();
  }

  ConnectParams Params(const std::string& user, const std::string& password) const {
    return testing::LoopbackParams(server_->port(), "catalogue", user, password, kProgram);
  }

  static testing::OwnFirebird* server_;
};

testing::OwnFirebird* ServerConfigurationTest::server_ = nullptr;

TEST_F(ServerConfigurationTest, LogsInOrRefusesAsTheServersSettingsSay) {
  // legacy_user selects the login and wire_crypt what the client asks for; auth and crypt are the
  // server's side. A case with logged_in_with fills crypt_plugin and leaves refusal empty, a
  // refused one the reverse.
  struct Case {
    std::string name, auth, crypt;
    bool legacy_user, wire_crypt;
    std::string logged_in_with, crypt_plugin;  // empty logged_in_with: refused
    std::string refusal;                       // part of the refusal's text
  } cases[] = {
      {"Srp256 with encryption required", "Srp256", "Required", false, true, "Srp256", "Arc4", ""},
      {"encryption required, client without", "Srp256", "Required", false, false, "", "",
       "Incompatible wire encryption levels requested on client and server"},
      {"Srp alone", "Srp", "Enabled", false, true, "Srp", "Arc4", ""},
      // Firebird 3's own login with encryption off: the key goes in the attach block.
      {"Srp alone with encryption disabled", "Srp", "Disabled", false, true, "Srp", "", ""},
      {"Srp256 with encryption disabled", "Srp256", "Disabled", false, true, "Srp256", "", ""},
      {"Legacy_Auth alone", "Legacy_Auth", "Enabled", true, true, "Legacy_Auth", "", ""},
      {"Legacy_Auth where encryption is required", "Legacy_Auth", "Required", true, true, "", "",
       "encryption"},
      {"mixed, legacy user", "Srp256, Legacy_Auth", "Enabled", true, true, "Legacy_Auth", "", ""},
      {"mixed, SRP user", "Srp, Legacy_Auth", "Enabled", false, true, "Srp", "Arc4", ""},
      {"SRP only, legacy user", "Srp256, Srp", "Enabled", true, true, "", "",
       "Your user name and password are not defined"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Configure(c.auth, c.crypt);
    ConnectParams params = c.legacy_user ? Params("fbwire_legacy", "Leg4cy!x") : Params("SYSDBA", server_->password());
    params.wire_crypt = c.wire_crypt;
    // Made after Configure(), so the time of the restart does not count against it. It covers the
    // login, the transaction and the detach of one case.
    ScopedContext context = ScopedContext::WithTimeout(Context(), 20s);
    auto connection = Connection::Open(context, params);
    if (c.logged_in_with.empty()) {
      ASSERT_FALSE(connection.has_value());
      EXPECT_NE(connection.error().message().find(c.refusal), std::string::npos) << connection.error().message();
      // A refused case has no connection to go on with.
      continue;
    }
    ASSERT_TRUE(connection.has_value()) << connection.error().message();
    EXPECT_EQ((*connection)->auth_plugin(), c.logged_in_with);
    EXPECT_EQ((*connection)->crypt_plugin(), c.crypt_plugin);
    // A login alone does not show that both sides agree on the encryption; a transaction started
    // and committed afterwards does.
    auto transaction = (*connection)->StartTransaction(context, kReadOnlyTpb);
    ASSERT_TRUE(transaction.has_value()) << transaction.error().message();
    EXPECT_TRUE((*connection)->Commit(context, *transaction).has_value());
    EXPECT_TRUE((*connection)->Detach(context).has_value());
  }
}

}  // namespace
}  // namespace telvora::firebird::wire

namespace telvora::firebird::wire {
namespace {

// Refusals that only a server in a particular state gives, on a private
// server of our own, each read through our client and the client library.
class ServerMessagesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new testing::OwnFirebird(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // Our refusal and the library's, for the same attach.
  static std::pair<std::string, std::string> Refusals(const std::string& database) {
    // Both attaches meet the server in the same state, so a test must set that state up before the
    // call and undo it after. EXPECT is used as the function returns a value; a side that attaches
    // gives "" and so also fails the caller's check of the text.
    auto connection =
        Connection::Open(Context(), testing::LoopbackParams(server_->port(), database, "SYSDBA", server_->password(),
                                                            kProgram));
    EXPECT_FALSE(connection.has_value());
    testing::fbclient::Target target{"127.0.0.1/" + std::to_string(server_->port()), database, "SYSDBA",
                                     server_->password()};
    auto attachment = testing::fbclient::Attachment::Attach(target);
    EXPECT_FALSE(attachment.has_value());
    return {connection ? "" : connection.error().message(), attachment ? "" : attachment.error().message()};
  }

  // Runs `sql` in isql as SYSDBA, without the database's triggers.
  static void Isql(const std::string& sql) {
    // -nodbtriggers is what lets isql attach while a failing connect trigger is in place; without
    // it the trigger could not be dropped again.
    std::string command = "LC_ALL=C.UTF-8 ISC_USER= ISC_PASSWORD= isql-fb -q -nodbtriggers -user SYSDBA -password '" +
                          server_->password() + "' 127.0.0.1/" + std::to_string(server_->port()) +
                          ":catalogue >/dev/null";
    FILE* isql = ::popen(command.c_str(), "w");
    ASSERT_NE(isql, nullptr);
    std::fputs(sql.c_str(), isql);
    ASSERT_EQ(::pclose(isql), 0);
  }

  static testing::OwnFirebird* server_;
};

testing::OwnFirebird* ServerMessagesTest::server_ = nullptr;

TEST_F(ServerMessagesTest, AnAccentedNameOnAServerWithoutUtf8Locale) {
  ::setenv("TELVORA_FB_SERVER_LOCALE", "C", 1);
  // The variable is set around this one start, so the next Resume() brings the server back without
  // it.
  server_->Resume();
  ::unsetenv("TELVORA_FB_SERVER_LOCALE");
  auto [ours, library] = Refusals("café");
  // Restored right after the two attaches, since the other test of the suite shares this server.
  server_->Resume();
  EXPECT_TRUE(ours.starts_with("Invalid connection string -Cannot transliterate character between character sets"))
      << ours;
  EXPECT_EQ(ours, library);
}

TEST_F(ServerMessagesTest, AnOnConnectTriggerThatFails) {
  // A process name cut inside a character makes every read of
  // MON$ATTACHMENTS fail, and with it the trigger that reads it. Our client
  // never sends one; the library sends what it is given.
  auto malformed = testing::fbclient::Attachment::Attach({"127.0.0.1/" + std::to_string(server_->port()), "catalogue",
                                                          "SYSDBA", server_->password(), "/opt/caf\xC3"});
  // This attachment has to stay open until both refusals are read: its row in MON$ATTACHMENTS, and
  // the failure with it, lasts as long as it does. The name ends in \xC3, the first byte of a
  // two-byte UTF-8 character such as é (C3 A9), with the second missing.
  ASSERT_TRUE(malformed.has_value()) << malformed.error().message();
  // "set term" makes ^ the end of a statement, so that the semicolons inside the trigger's body do
  // not cut it short.
  Isql(
      "set term ^;\n"
      "create trigger GUARD on connect as declare n integer; begin select count(*) from mon$attachments into n; "
      "end^\n"
      "set term ;^\ncommit;\n");
  auto [ours, library] = Refusals("catalogue");
  // Dropped before the checks, as the trigger would refuse every later ordinary attach for as long
  // as the malformed row is there.
  Isql("drop trigger GUARD;\ncommit;\n");
  malformed->reset();
  EXPECT_TRUE(ours.starts_with("Malformed string -At trigger 'GUARD'")) << ours;
  EXPECT_EQ(ours, library);
}

}  // namespace
}  // namespace telvora::firebird::wire
