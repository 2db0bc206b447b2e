// What the login and the connection share: the parameters of a connection,
// the protocol's limits on what they may send and the forms they are sent in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace telvora::firebird::wire {

struct ConnectParams {
  std::string host;        // as configured (an IPv6 literal without brackets)
  uint16_t port = 3050;
  std::string database;    // the name sent in the attachment, as is
  std::string user;        // as configured; upper-cased for the server
  std::string password;
  std::string os_user;     // USER else USERNAME, read by the caller
  std::string host_name;   // the computer's host name
  int32_t pid = 0;
  std::string program;     // full path of the executable; its last 255 bytes are sent
  // The protocol versions offered, as Firebird numbers them (kMinProtocol..
  // kMaxProtocol); empty offers every one of them, those of Firebird 2.5 to 5.
  std::vector<int32_t> protocols;
  std::string plugins = "Srp256,Srp,Legacy_Auth";
  bool wire_crypt = true;
};

inline constexpr std::size_t kMaxDatabaseName = 4095;
inline constexpr std::size_t kMaxName = 255;
// The longest login (ServerLogin's bytes) that a server takes: Firebird 4 and
// later measure it against 63 bytes and refuse a longer one; 2.5 and 3.0 hold
// it in 31, and a 3.0 server may abort on a longer one.
inline constexpr std::size_t kMaxLogin = 63;
inline constexpr std::size_t kMaxLoginBefore4 = 31;
// The most bytes of one item of the login's exchange read from the server.
inline constexpr std::size_t kMaxAuthData = 16 * 1024;
inline constexpr int kMaxAuthRounds = 16;

// The login plugins of `params` that this client knows, in their order, or
// what no server can be sent: a value with a NUL byte or longer than the
// protocol allows (a login longer than kMaxLogin; the os user, the host name
// and the program are cut, not refused), a plugin list without a known
// plugin, an unknown protocol version.
[[nodiscard]] core::Result<std::vector<std::string>> CheckConnectParams(const ConnectParams& params);

// The server stores what the client tells of itself (os user, host, program)
// as UTF-8 text of at most 255 bytes, and a byte that is not part of a
// character makes every read of MON$ATTACHMENTS fail, for every user. These
// give `text` with each such byte replaced by U+FFFD, cut to `limit` bytes on
// a character boundary: its start kept (Head), or its end (Tail).
std::string SendableHead(std::string_view text, std::size_t limit);
std::string SendableTail(std::string_view text, std::size_t limit);
// The end of `program`'s path as the server can hold it: SendableTail, 255 bytes.
std::string ProgramTail(std::string_view program);
// ASCII letters upper-cased, other bytes unchanged.
std::string UpperUser(std::string_view user);
// The login as the server keeps it and measures it: a name in double or
// single quotes without them (a doubled quote inside stands for one), any
// other as it is.
std::string ServerLogin(std::string_view login);

}  // namespace telvora::firebird::wire
