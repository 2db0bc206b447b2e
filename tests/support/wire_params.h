// The settings with which a test's own client of our wire library reaches a
// server on loopback: the operating-system user, host and process as a
// shop's till would send them.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <string>

#include "firebird/wire/connection.h"

namespace telvora::testing {

inline firebird::wire::ConnectParams LoopbackParams(int64_t port, std::string database, std::string user,
                                                    std::string password, std::string program) {
  firebird::wire::ConnectParams p;
  p.host = "127.0.0.1";
  p.port = static_cast<uint16_t>(port);
  p.database = std::move(database);
  p.user = std::move(user);
  p.password = std::move(password);
  p.os_user = "caisse";
  p.host_name = "pc";
  p.pid = ::getpid();
  p.program = std::move(program);
  return p;
}

}  // namespace telvora::testing
