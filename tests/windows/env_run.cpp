// env_run [NAME=VALUE | -NAME]... -- PROGRAM [ARG]...
// Runs PROGRAM with these environment changes and ends with its exit status.
// Wine sets LOCALAPPDATA and the like itself, over what the Linux side
// passes: the tests set or remove them here, inside Windows.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  int i = 1;
  for (; i < argc && std::wstring(argv[i]) != L"--"; ++i) {
    std::wstring change = argv[i];
    if (change.starts_with(L"-")) {
      ::SetEnvironmentVariableW(change.substr(1).c_str(), nullptr);
    } else if (auto eq = change.find(L'='); eq != std::wstring::npos) {
      ::SetEnvironmentVariableW(change.substr(0, eq).c_str(), change.substr(eq + 1).c_str());
    }
  }
  if (++i >= argc) return 2;
  std::wstring command;
  for (int j = i; j < argc; ++j) command += (j > i ? L" \"" : L"\"") + std::wstring(argv[j]) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  if (!::CreateProcessW(argv[i], command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child)) {
    return 3;
  }
  ::WaitForSingleObject(child.hProcess, INFINITE);
  DWORD status = 1;
  ::GetExitCodeProcess(child.hProcess, &status);
  return int(status);
}
