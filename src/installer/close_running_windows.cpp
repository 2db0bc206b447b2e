// The installer's step before any file is touched: a connector of this
// session that runs holds telvora.exe in use, and Windows Installer would put
// the new file in place only at the next reboot, so that the next start ran
// the old version. Each such copy is asked to end as at the session's end
// (platform/session.h) and waited for, 10 s at most; whatever happens, the
// installation goes on.
#include <windows.h>

#include <vector>

#include "platform/session.h"

extern "C" __declspec(dllexport) UINT __stdcall CloseRunningConnector(unsigned long /*MSIHANDLE*/) {
  std::vector<HANDLE> copies;
  for (HWND window = nullptr;
       (window = ::FindWindowExW(nullptr, window, telvora::platform::kSessionWindowClass, nullptr)) != nullptr;) {
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) continue;
    if (copies.size() < MAXIMUM_WAIT_OBJECTS && ::PostMessageW(window, WM_CLOSE, 0, 0)) {
      copies.push_back(process);
    } else {
      ::CloseHandle(process);
    }
  }
  if (!copies.empty()) ::WaitForMultipleObjects(DWORD(copies.size()), copies.data(), TRUE, 10000);
  for (HANDLE process : copies) ::CloseHandle(process);
  return ERROR_SUCCESS;
}
