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
    if (n < path.size()) {
      path.resize(n);
      return win32::Narrow(path);
    }
    path.resize(path.size() * 2);  // truncated: long paths reach 32767 characters
    if (path.size() > 65536) return {};
  }
}

// Windows has no such signals: the process ends when it is told to.
void RestoreTerminationSignals() {}
void IgnoreBrokenPipe() {}

}  // namespace telvora::platform
