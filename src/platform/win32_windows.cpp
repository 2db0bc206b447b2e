/*
 * Converts text between UTF-8 and UTF-16 and builds on that to read system messages, environment
 * variables and the system folder. The conversions and the environment lookup call the API twice,
 * first to measure and then to fill.
 */
#include <windows.h>

#include "platform/win32.h"

namespace telvora::platform::win32 {

std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  // The length is passed explicitly, so the view needs no terminator and none is counted in n.
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring out(size_t(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), int(utf16.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), int(utf16.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string SystemMessage(unsigned long code) {
  wchar_t* text = nullptr;
  // No arguments are supplied, so placeholders such as %1 must stay as they are instead of being
  // filled in.
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (n != 0 && text != nullptr) message = Narrow(std::wstring_view(text, n));
  // The system allocated this buffer, so it is released here, after Narrow has copied the text.
  if (text != nullptr) ::LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  if (message.empty()) message = "Windows error " + std::to_string(code);
  return message;
}

core::Error SystemError(std::string_view context, unsigned long code) {
  std::string message = SystemMessage(code);
  return core::Error(context.empty() ? message : std::string(context) + ": " + message,
                     std::error_code(int(code), std::system_category()));
}

std::string Environment(const wchar_t* name) {
  DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring value(n, L'\0');
  // The measuring call counts the terminator and this one does not: "abc" gives 4, then 3, and the
  // resize drops the spare character.
  n = ::GetEnvironmentVariableW(name, value.data(), n);
  value.resize(n);
  return Narrow(value);
}

std::wstring SystemFile(std::wstring_view file) {
  wchar_t folder[MAX_PATH];
  UINT n = ::GetSystemDirectoryW(folder, MAX_PATH);
  // A result of MAX_PATH or more is a needed size, not a length, and counts as a failure.
  std::wstring path(folder, n > 0 && n < MAX_PATH ? n : 0);
  if (path.empty()) path = L"C:\\Windows\\System32";
  path += L'\\';
  path += file;
  return path;
}

}  // namespace telvora::platform::win32
