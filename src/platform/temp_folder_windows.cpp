/*
 * Makes a folder under the user's temporary folder and finds a spelling of its path that narrow C
 * functions can open. The folder comes first, under a random name; its long name is then tried in
 * the system's code page, and its short name after that. The short name can only be asked for once
 * the folder exists.
 */
#include <windows.h>

#include <optional>
#include <random>

#include "platform/temp_folder.h"
#include "platform/win32.h"

namespace telvora::platform {
namespace {

// `wide` in the system's code page, or nothing when a letter has no place
// there (a best fit would name another file).
std::optional<std::string> InCodePage(const std::wstring& wide) {
  BOOL lossy = FALSE;
  int n = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), int(wide.size()), nullptr, 0, nullptr,
                                &lossy);
  if (n <= 0 || lossy) return std::nullopt;
  std::string out(std::size_t(n), '\0');
  ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), int(wide.size()), out.data(), n, nullptr,
                        &lossy);
  return out;
}

std::unexpected<core::Error> Failed(std::string_view context, DWORD code = ::GetLastError()) {
  return core::Fail(core::Error::Wrap("dossier temporaire impossible", win32::SystemError(context, code)));
}

}  // namespace

core::Result<TempFolder> TempFolder::Make() {
  wchar_t base[MAX_PATH + 1];
  DWORD n = ::GetTempPathW(MAX_PATH + 1, base);
  // When the buffer is too small GetTempPathW returns the size it needs, so a larger n is not the
  // length of a path.
  if (n == 0 || n > MAX_PATH) return Failed("GetTempPath");
  static thread_local std::mt19937_64 random{std::random_device{}()};
  std::wstring path;
  for (int attempt = 0;; ++attempt) {
    path = std::wstring(base, n) + L"telvora-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
           std::to_wstring(random() % 1000000000);
    // The user's temporary folder's access list, inherited: the user's alone.
    if (::CreateDirectoryW(path.c_str(), nullptr)) break;
    // Only a name already taken is worth another draw, and attempt 9 is the tenth and last.
    if (::GetLastError() != ERROR_ALREADY_EXISTS || attempt == 9) return Failed("mkdir " + win32::Narrow(path));
  }
  // From here the object owns the folder, so the failure below removes it again.
  TempFolder folder(win32::Narrow(path), {});
  std::optional<std::string> narrow = InCodePage(path);
  if (!narrow) {
    wchar_t short_path[MAX_PATH + 1];
    DWORD m = ::GetShortPathNameW(path.c_str(), short_path, MAX_PATH + 1);
    if (m > 0 && m <= MAX_PATH) narrow = InCodePage(std::wstring(short_path, m));
  }
  if (!narrow) {
    return core::Fail(core::Error::Wrap("dossier temporaire impossible",
                                        core::Error(folder.Path() + " : nom hors de la page de code du système")));
  }
  folder.narrow_ = std::move(*narrow);
  return folder;
}

}  // namespace telvora::platform
