// What our client tells a server of its user and of itself, at the limits
// of what each server holds, against private Firebird 3.0 and 4.0 servers of
// this binary's own (the Firebird4* suites on 4.0 and again on 5.0):
// logins of every length around 31 and 63 bytes, which a Firebird 3
// server may abort on, and a program in a folder whose path passes 255
// bytes, whose name cut inside a letter would make MON$ATTACHMENTS
// unreadable for everyone (the "seen" database refuses such a connection).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "firebird/product_read.h"
#include "firebird/wire/connection.h"
#include "firebird/wire/params.h"
#include "support/own_firebird.h"
#include "support/temp_dir.h"
#include "support/wire_params.h"

namespace telvora::firebird::wire {
namespace {

using namespace std::chrono_literals;
using core::Context;
using core::ScopedContext;
using testing::OwnFirebird;

constexpr char kProgram[] = "/opt/telvora/bin/telvora-names-test";
constexpr char kPassword[] = "Nom!long1";

std::string Repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// A login of `bytes` ASCII bytes that tells its length.
std::string LoginOf(std::size_t bytes) {
  std::string digits = std::to_string(bytes);
  return std::string(bytes - digits.size(), 'G') + digits;
}

const std::string kAccented20 = Repeat("É", 20);  // 40 bytes
const std::string kAccented32 = Repeat("É", 32);  // 64 bytes

// isql-fb (Debian 12's, 3.0; it speaks to 4.0 too) runs `script` as SYSDBA.
// It reads the script in its locale's character set: without a UTF-8 one
// (a bare environment has none) an accented name arrives empty.
void Isql(const OwnFirebird& server, const std::string& database, const std::string& script) {
  std::string command = "LC_ALL=C.UTF-8 ISC_USER= ISC_PASSWORD= isql-fb -q -ch UTF8 -user SYSDBA -password '" +
                        server.password() +
                        "' 127.0.0.1/" + std::to_string(server.port()) + ":" + database + " >/dev/null";
  FILE* isql = ::popen(command.c_str(), "w");
  ASSERT_NE(isql, nullptr);
  std::fputs(script.c_str(), isql);
  ASSERT_EQ(::pclose(isql), 0) << script;
}

// Restarts `server` with `wire_crypt` in its firebird.conf.
void ConfigureWireCrypt(OwnFirebird& server, const std::string& wire_crypt) {
  const std::string path = server.folder() + "/firebird.conf";
  std::ifstream in(path);
  std::string conf, line;
  while (std::getline(in, line)) {
    if (line.starts_with("WireCrypt ")) line = "WireCrypt = " + wire_crypt;
    conf += line + "\n";
  }
  in.close();
  std::ofstream(path) << conf;
  server.Resume();
}

// The server still answers: its process lives, and SYSDBA logs in and runs
// a statement well before a server that counted failed logins would let it
// (8 s after four).
void ExpectAnswers(const OwnFirebird& server) {
  const std::string pid = testing::ReadAll(server.folder() + "/server.pid");
  ASSERT_FALSE(pid.empty());
  EXPECT_EQ(::kill(pid_t(std::atoi(pid.c_str())), 0), 0) << "the server's process is gone";
  ScopedContext context = ScopedContext::WithTimeout(Context(), 6s);
  auto connection = Connection::Open(
      context, testing::LoopbackParams(server.port(), "catalogue", "SYSDBA", server.password(), kProgram));
  ASSERT_TRUE(connection.has_value()) << "the server no longer answers: " << connection.error().message();
  auto transaction = (*connection)->StartTransaction(context, kReadOnlyTpb);
  ASSERT_TRUE(transaction.has_value()) << transaction.error().message();
  EXPECT_TRUE(Ping(**connection, context, *transaction).has_value());
  EXPECT_TRUE((*connection)->Commit(context, *transaction).has_value());
  EXPECT_TRUE((*connection)->Detach(context).has_value());
}

struct LoginCase {
  std::string name, user;
  std::string error;  // empty: logs in
};

// Each login of `cases` on `server` under each of its wire encryption
// settings, the server checked after each.
void ExpectLogins(OwnFirebird& server, const std::vector<LoginCase>& cases) {
  for (const std::string wire_crypt : {"Enabled", "Required", "Disabled"}) {
    SCOPED_TRACE("WireCrypt = " + wire_crypt);
    ConfigureWireCrypt(server, wire_crypt);
    for (const LoginCase& c : cases) {
      SCOPED_TRACE(c.name);
      ScopedContext context = ScopedContext::WithTimeout(Context(), 20s);
      auto connection = Connection::Open(
          context, testing::LoopbackParams(server.port(), "catalogue", c.user, kPassword, kProgram));
      if (c.error.empty()) {
        ASSERT_TRUE(connection.has_value()) << connection.error().message();
        EXPECT_TRUE((*connection)->Detach(context).has_value());
      } else {
        ASSERT_FALSE(connection.has_value());
        EXPECT_EQ(connection.error().message(), c.error);
      }
      ExpectAnswers(server);
    }
  }
}

bool Continues(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A copy of reader_probe as `…/telvora` in a folder whose path passes 255
// bytes, its last 255 bytes starting `into` bytes inside a `letter`. A copy:
// the program's path is read from the system, which names no link.
std::string DeepCopy(const testing::TempDir& dir, const std::string& letter, std::size_t into) {
  const std::filesystem::path base = std::filesystem::canonical(dir.path());
  for (std::size_t pad = 0; pad < 8; ++pad) {
    std::filesystem::path folder = base / "Téléchargements";
    for (int i = 0; i < 8; ++i) folder /= Repeat(letter, 20);
    folder /= "Caisse" + std::string(pad, 'x');
    const std::string program = (folder / "telvora").string();
    std::size_t start = program.size() - 255, inside = 0;
    while (Continues(program[start - inside])) ++inside;
    if (inside != into) continue;
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(TELVORA_READER_PROBE, program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    return program;
  }
  ADD_FAILURE() << "no folder of that shape";
  return "";
}

// The program run from folders whose path passes 255 bytes, cut inside each
// kind of letter, under os users of every shape: the "seen" database, whose
// ON CONNECT trigger reads MON$ATTACHMENTS, lets it in, and records the end
// of its path and its user as whole characters.
void ExpectDeepProgramsLetIn(const OwnFirebird& server) {
  struct Case {
    std::string name, letter;
    std::size_t into;
    std::string os_user;
  } cases[] = {
      {"é cut after its first byte", "é", 1, "caisse"},
      {"€ cut after its first byte, a Latin-1 user", "€", 1, "caiss\xE9"},
      {"€ cut after its second byte, a user of 300 bytes", "€", 2, Repeat("é", 150)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string program = DeepCopy(dir, c.letter, c.into);
    ASSERT_FALSE(program.empty());
    testing::ScopedEnv user("USER", c.os_user);
    const std::string command = "'" + program + "' " + std::to_string(server.port()) + " seen SYSDBA '" +
                                server.password() + "' 2>&1";
    FILE* run = ::popen(command.c_str(), "r");
    ASSERT_NE(run, nullptr);
    std::string output;
    char buf[512];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, run)) output.append(buf, n);
    const int status = ::pclose(run);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;

    const std::string process = ProgramTail(program);
    bool seen = false;
    for (const auto& row : server.server().Rows("seen", "SELECT PROCESS, OS_USER FROM SEEN")) {
      if (row[0] != process) continue;
      seen = true;
      EXPECT_EQ(row[1], SendableHead(c.os_user, 255));
    }
    EXPECT_TRUE(seen) << "no attachment of " << process;
    EXPECT_FALSE(server.server().Rows("catalogue", "SELECT COUNT(*) FROM MON$ATTACHMENTS").empty());
  }
}

// A private server of the test's own with its users made. Made in SetUp, so
// that a server that does not start fails the test rather than skipping it.
class NamesTest : public ::testing::Test {
 protected:
  void Start(int version, const std::vector<std::string>& users) {
    server_ = std::make_unique<OwnFirebird>(version);
    std::string script;
    for (const std::string& user : users) {
      script += "create user " + user + " password '" + kPassword + "' using plugin Srp;\n";
    }
    Isql(*server_, "catalogue", script + "commit;\n");
  }
  std::unique_ptr<OwnFirebird> server_;
};

// A 3.0 server: a login beyond its 31 bytes would abort it.
class Firebird3NamesTest : public NamesTest {
 protected:
  void SetUp() override { Start(3, {LoginOf(31)}); }
};

TEST_F(Firebird3NamesTest, LoginsBeyond31BytesAreRefusedWithoutReachingTheServer) {
  auto too_long = [](std::size_t bytes) {
    return "utilisateur Firebird trop long pour ce serveur (" + std::to_string(bytes) + " octets, 31 au plus)";
  };
  auto beyond_any = [](std::size_t bytes) {
    return "utilisateur Firebird trop long (" + std::to_string(bytes) + " octets, 63 au plus)";
  };
  ExpectLogins(*server_, {
                             {"31 bytes", LoginOf(31), ""},
                             {"32 bytes", LoginOf(32), too_long(32)},
                             {"40 bytes", LoginOf(40), too_long(40)},
                             {"20 accented letters", kAccented20, too_long(40)},
                             {"63 bytes", LoginOf(63), too_long(63)},
                             {"64 bytes", LoginOf(64), beyond_any(64)},
                             {"255 bytes", LoginOf(255), beyond_any(255)},
                         });
}

TEST_F(Firebird3NamesTest, AProgramInAFolderPast255BytesIsLetIn) { ExpectDeepProgramsLetIn(*server_); }

// A 4.0 server (5.0 in that server's run), which takes logins of up to 63
// bytes.
class Firebird4NamesTest : public NamesTest {
 protected:
  void SetUp() override {
    Start(testing::NewerVersion(), {LoginOf(31), LoginOf(32), LoginOf(40), LoginOf(63), "\"" + kAccented20 + "\""});
  }
};

TEST_F(Firebird4NamesTest, LoginsUpTo63BytesLogInAndLongerOnesAreRefusedBeforeAnyContact) {
  auto beyond_any = [](std::size_t bytes) {
    return "utilisateur Firebird trop long (" + std::to_string(bytes) + " octets, 63 au plus)";
  };
  ExpectLogins(*server_, {
                             {"31 bytes", LoginOf(31), ""},
                             {"32 bytes", LoginOf(32), ""},
                             {"40 bytes", LoginOf(40), ""},
                             {"20 accented letters", kAccented20, ""},
                             {"63 bytes", LoginOf(63), ""},
                             {"32 accented letters", kAccented32, beyond_any(64)},
                             {"64 bytes", LoginOf(64), beyond_any(64)},
                             {"255 bytes", LoginOf(255), beyond_any(255)},
                         });
}

TEST_F(Firebird4NamesTest, AProgramInAFolderPast255BytesIsLetIn) { ExpectDeepProgramsLetIn(*server_); }

}  // namespace
}  // namespace telvora::firebird::wire
