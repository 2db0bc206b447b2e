/*
 * Answers through the wide Win32 calls and hands text on as UTF-8, with an empty string for a
 * failed lookup.
 */
#include <windows.h>

#include "platform/process.h"
#include "platform/win32.h"

namespace telvora::platform {

int ProcessId() { return int(::GetCurrentProcessId()); }

std::string ExecutablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    if (n == 0) return {};
    // A path that does not fit makes the call return the whole buffer size, so only a smaller
    // count means a complete path. Each retry doubles the buffer: 260, 520, 1040 characters.
    if (n < path.size()) {
      path.resize(n);
      return win32::Narrow(path);
    }
    path.resize(path.size() * 2);  // truncated: long paths reach 32767 characters
    if (path.size() > 65536) return {};
  }
}

std::string OsUser() {
  for (const wchar_t* name : {L"USER", L"USERNAME"}) {
    std::string value = win32::Environment(name);
    if (!value.empty()) return value;
  }
  return {};
}

std::string HostName() {
  wchar_t buf[256];
  DWORD size = sizeof buf / sizeof buf[0];
  if (!::GetComputerNameExW(ComputerNameDnsHostname, buf, &size)) return {};
  return win32::Narrow(std::wstring(buf, size));
}

// Windows has no such signal.
void IgnoreBrokenPipe() {}

}  // namespace telvora::platform
