#include <windows.h>

#include <vector>

#include "platform/browser.h"
#include "platform/win32.h"

namespace telvora::platform {

core::Status OpenBrowser(const std::string& url) {
  // By absolute path from the system folder: a rundll32.exe in the current
  // folder or on the search path is never the one run.
  std::wstring program = win32::SystemFile(L"rundll32.exe");
  std::wstring command = L"\"" + program + L"\" url.dll,FileProtocolHandler " + win32::Widen(url);

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE null_in = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, nullptr);
  HANDLE null_out = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                  OPEN_EXISTING, 0, nullptr);
  // The child inherits the two null handles and nothing else: sockets are
  // inheritable by default, and a browser started through it must not keep
  // the console's port.
  HANDLE inherited[] = {null_in, null_out};
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> attributes(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  BOOL ready = ::InitializeProcThreadAttributeList(list, 1, 0, &size) &&
               ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                           sizeof inherited, nullptr, nullptr);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_in;
  startup.StartupInfo.hStdOutput = null_out;
  startup.StartupInfo.hStdError = null_out;
  startup.lpAttributeList = list;
  PROCESS_INFORMATION child{};
  BOOL started = ready && null_in != INVALID_HANDLE_VALUE && null_out != INVALID_HANDLE_VALUE &&
                 ::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                                  CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                  &startup.StartupInfo, &child);
  DWORD code = ::GetLastError();
  if (ready) ::DeleteProcThreadAttributeList(list);
  for (HANDLE h : {null_in, null_out}) {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
  if (!started) return core::Fail(win32::SystemError("fork/exec " + win32::Narrow(program), code));
  // Not waited for: the handles are all this process keeps of it.
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
  return {};
}

}  // namespace telvora::platform
