#include <windows.h>

#include <mutex>
#include <vector>

#include "firebird/library.h"
#include "platform/process.h"
#include "platform/win32.h"

namespace telvora::firebird::client {
namespace {

namespace win32 = platform::win32;

constexpr char kNotFound[] = "bibliothèque cliente Firebird introuvable";
constexpr char kTooOld[] = "bibliothèque cliente Firebird 3 ou plus récente requise";

// The root folder of the machine's default Firebird instance, as its
// installer registers it; empty when none is registered.
std::wstring RegisteredRoot() {
  wchar_t value[MAX_PATH];
  DWORD size = sizeof value;
  LSTATUS rc = ::RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Firebird Project\\Firebird Server\\Instances",
                              L"DefaultInstance", RRF_RT_REG_SZ, nullptr, value, &size);
  if (rc != ERROR_SUCCESS || size < sizeof(wchar_t)) return {};
  std::wstring root(value, size / sizeof(wchar_t) - 1);
  while (!root.empty() && (root.back() == L'\\' || root.back() == L'/')) root.pop_back();
  return root;
}

// Where fbclient.dll is looked for, in order: beside the program, then in
// the registered instance (Firebird 3 and later keep it in the root, 2.5 in
// bin). Absolute paths only.
std::vector<std::wstring> Candidates() {
  std::vector<std::wstring> paths;
  std::wstring program = win32::Widen(platform::ExecutablePath());
  if (auto slash = program.find_last_of(L"\\/"); slash != std::wstring::npos) {
    paths.push_back(program.substr(0, slash + 1) + L"fbclient.dll");
  }
  if (std::wstring root = RegisteredRoot(); !root.empty()) {
    paths.push_back(root + L"\\fbclient.dll");
    paths.push_back(root + L"\\bin\\fbclient.dll");
  }
  return paths;
}

bool IsFile(const std::wstring& path) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

core::Result<Firebird::IMaster*> Load() {
  for (const std::wstring& path : Candidates()) {
    if (!IsFile(path)) continue;
    // Its own folder joins the search for the DLLs it needs (its C runtime,
    // zlib), the system folders follow; the current folder never does.
    HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr,
                                      LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (module == nullptr) {
      return core::Fail(core::Error::Wrap("bibliothèque cliente Firebird inutilisable",
                                          win32::SystemError(win32::Narrow(path), ::GetLastError())));
    }
    using Entry = Firebird::IMaster*(ISC_EXPORT*)();
    void* address = reinterpret_cast<void*>(::GetProcAddress(module, "fb_get_master_interface"));
    if (address == nullptr) {
      ::FreeLibrary(module);
      return core::Fail(kTooOld);
    }
    Firebird::IMaster* master = reinterpret_cast<Entry>(address)();
    if (master == nullptr) {
      ::FreeLibrary(module);
      return core::Fail(kTooOld);
    }
    return master;  // the module stays loaded for the life of the process
  }
  return core::Fail(kNotFound);
}

}  // namespace

core::Result<Firebird::IMaster*> LoadMaster() {
  static std::mutex mu;
  static Firebird::IMaster* master = nullptr;
  std::lock_guard lock(mu);
  if (master == nullptr) {
    ASSIGN_OR_RETURN(master, Load());
  }
  return master;
}

}  // namespace telvora::firebird::client
