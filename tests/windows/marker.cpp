// A stand-in program that leaves a trace: it writes its command line to the
// file named by TELVORA_MARKER. Planted as rundll32.exe where the program
// must never look for it.
#include <windows.h>

int wmain() {
  wchar_t path[MAX_PATH];
  if (::GetEnvironmentVariableW(L"TELVORA_MARKER", path, MAX_PATH) == 0) return 1;
  HANDLE file = ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  const wchar_t* line = ::GetCommandLineW();
  DWORD written = 0;
  ::WriteFile(file, line, DWORD(::lstrlenW(line) * sizeof(wchar_t)), &written, nullptr);
  ::CloseHandle(file);
  return 0;
}
