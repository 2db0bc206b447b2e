#include "support/system.h"

#include <windows.h>

#include <cstdlib>

#include "platform/win32.h"

namespace telvora::testing {

// Both copies of the environment: the C runtime's, which getenv reads, then
// the system's, which the program reads (set last: the runtime would pass
// the value through the code page).
void SetEnv(const char* name, const std::optional<std::string>& value) {
  ::_putenv_s(name, value ? value->c_str() : "");
  std::wstring wide = platform::win32::Widen(name);
  ::SetEnvironmentVariableW(wide.c_str(), value ? platform::win32::Widen(*value).c_str() : nullptr);
}

bool ZoneFollowsTz() { return false; }

void SetReceiveTimeout(boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds timeout) {
  DWORD ms = DWORD(timeout.count());
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

}  // namespace telvora::testing
