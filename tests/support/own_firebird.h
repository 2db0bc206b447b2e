// A Firebird server of one test alone, which it may kill, freeze and start
// again without touching the server that the other tests share: Firebird
// 3.0, or 4.0 when asked (scripts/firebird-test-server.sh). Needs
// TELVORA_ROOT (the source folder) defined for the test binary. Kill, Freeze
// and Thaw may be called from any thread (a reader's row sink, say); the rest
// from the test's own.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "support/firebird_server.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace telvora::testing {

// The version of the newer server that this run reads, 4 or 5: the suites
// named Firebird4 run against 4.0 and again against 5.0 (tests/CMakeLists.txt),
// each time beside private servers of that same version.
inline int NewerVersion() {
  const char* version = std::getenv("TELVORA_FB_VERSION");
  return version != nullptr && std::string_view(version) == "5" ? 5 : 4;
}

class OwnFirebird {
 public:
  explicit OwnFirebird(int version = 3) : version_(version) {
    port_ = RefusedPort();
    Script("start " + std::to_string(port_));
    env_ = ReadAll(dir_ / "firebird/env.sh");
  }
  ~OwnFirebird() {
    Thaw();  // a stopped server would not hear the stop
    Script("stop");
  }
  OwnFirebird(const OwnFirebird&) = delete;
  OwnFirebird& operator=(const OwnFirebird&) = delete;

  void Kill() { Signal(SIGKILL); }
  // The whole server stops where it is, as a server PC going to sleep: its
  // sockets stay open and the system still completes new connections.
  void Freeze() { Signal(SIGSTOP); }
  void Thaw() { Signal(SIGCONT); }
  void Resume() { Script("resume"); }
  // Adds a generated catalogue of `count` products under `alias`.
  void AddLarge(const std::string& alias, int count) {
    Script("large " + alias + " " + std::to_string(count));
  }

  int64_t port() const { return port_; }
  // The server's folder: its firebird.conf, env.sh and databases.
  std::string folder() const { return dir_ / "firebird"; }
  std::string password() const {
    std::size_t at = env_.find("TELVORA_FB_PASSWORD=") + 20;
    return env_.substr(at, env_.find('\n', at) - at);
  }
  // The same server seen through the shared server's helpers.
  FirebirdServer server() const {
    FirebirdServer s;
    s.port = port_;
    s.user = "SYSDBA";
    s.password = password();
    s.data = dir_ / "firebird/data";
    return s;
  }

 private:
  // Only the server's own process: never a group or every process.
  void Signal(int sig) const {
    const std::string text = ReadAll(dir_ / "firebird/server.pid");
    const pid_t pid = text.empty() ? 0 : pid_t(std::atoi(text.c_str()));
    if (pid > 1) ::kill(pid, sig);
  }
  void Script(const std::string& args) {
    // "start PORT" and "large ALIAS COUNT" take the folder first; the others alone.
    std::string folder = this->folder();
    std::size_t space = args.find(' ');
    std::string command = "TELVORA_FB_VERSION=" + std::to_string(version_) + " " + std::string(TELVORA_ROOT) +
                          "/scripts/firebird-test-server.sh " +
                          (space == std::string::npos ? args + " " + folder
                                                      : args.substr(0, space) + " " + folder + args.substr(space));
    ASSERT_EQ(std::system((command + " >/dev/null").c_str()), 0) << command;
  }

  TempDir dir_;
  int version_;
  int64_t port_ = 0;
  std::string env_;
};

}  // namespace telvora::testing
