// Test helper: databases that a suite makes on the test server with isql-fb,
// once per server however many of its tests run at once. POSIX only.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/firebird_server.h"
#include "support/temp_dir.h"

namespace telvora::testing {

class FixtureDatabases {
 public:
  // Holds the server's lock `lock` (a file of its data folder) for its life:
  // each test runs in a process of its own, several at once, and one makes
  // the databases while the others wait.
  FixtureDatabases(const FirebirdServer& server, const std::string& lock)
      : server_(server), fd_(::open((server.data + "/" + lock).c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600)) {
    EXPECT_GE(fd_, 0) << lock;
    EXPECT_TRUE(fd_ < 0 || ::flock(fd_, LOCK_EX) == 0) << lock;
  }
  ~FixtureDatabases() {
    if (fd_ >= 0) ::close(fd_);
  }
  FixtureDatabases(const FixtureDatabases&) = delete;
  FixtureDatabases& operator=(const FixtureDatabases&) = delete;

  // `script` through isql-fb, on `database` when one is named. The login
  // comes from the environment: given in a create statement, isql-fb first
  // tries without one, a failed login that 2.5 counts (and every fourth, its
  // 8 s wait). The script is read as UTF-8 whatever the test's locale.
  bool Isql(const std::string& database, const std::string& script, bool may_fail = false) const {
    std::string command = "LC_ALL=C.UTF-8 ISC_USER=SYSDBA ISC_PASSWORD='" + server_.password +
                          "' isql-fb -q -ch UTF8 >/dev/null 2>&1";
    if (!database.empty()) command += " 127.0.0.1/" + std::to_string(server_.port) + ":" + database;
    FILE* p = ::popen(command.c_str(), "w");
    if (p == nullptr) {
      ADD_FAILURE() << "isql-fb does not start";
      return false;
    }
    std::fputs(script.c_str(), p);
    const int status = ::pclose(p);
    if (!may_fail && status != 0) {
      ADD_FAILURE() << "isql-fb failed (" << status << ") on " << database << ": " << script.substr(0, 200);
      return false;
    }
    return true;
  }

  // The database at `path` in `charset`, made by `script` unless its mark
  // says it is whole: one that an earlier making left without it is made
  // again (and fails again).
  void Create(const std::string& path, const std::string& charset, const std::string& script) const {
    if (std::filesystem::exists(path + ".made")) return;
    std::filesystem::remove(path);
    if (Isql("", "create database '127.0.0.1/" + std::to_string(server_.port) + ":" + path +
                     "' default character set " + charset + ";\ncommit;\n") &&
        Isql(path, script)) {
      WriteAll(path + ".made", "");
    }
  }

  // The text of tests/fixtures/`name`, each marker replaced by its value;
  // a marker that the text does not hold fails the test.
  static std::string Fixture(const std::string& name,
                             const std::vector<std::pair<std::string, std::string>>& values = {}) {
    std::string text = ReadAll(std::string(TELVORA_ROOT) + "/tests/fixtures/" + name);
    EXPECT_FALSE(text.empty()) << name;
    for (const auto& [marker, value] : values) {
      EXPECT_NE(text.find(marker), std::string::npos) << marker << " in " << name;
      for (std::size_t at = 0; (at = text.find(marker, at)) != std::string::npos; at += value.size()) {
        text.replace(at, marker.size(), value);
      }
    }
    return text;
  }

  // The application's tables of schema.sql with the reference's and the
  // name's columns of the types given.
  static std::string Tables(const std::string& reference, const std::string& name) {
    return Fixture("schema.sql", {{"REF_PRODUIT VARCHAR(20) CHARACTER SET NONE,", "REF_PRODUIT " + reference + ","},
                                  {"PRODUIT     CHAR(60),", "PRODUIT     " + name + ","}});
  }

 private:
  const FirebirdServer& server_;
  int fd_;
};

}  // namespace telvora::testing
