#include <windows.h>

#include <random>

#include "platform/files.h"
#include "platform/win32.h"

namespace telvora::platform {
namespace {

// Closes a handle on every path.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  bool Close() {
    bool ok = !valid() || ::CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE h_;
};

std::unexpected<core::Error> Failed(std::string_view op, const std::string& path, DWORD code = ::GetLastError()) {
  return core::Fail(win32::SystemError(std::string(op) + " " + path, code));
}

// A name beside `path` that no other writer picks.
std::string TempName(const std::string& path) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  return path + ".tmp-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(random());
}

// Writes `data` to a new temporary file beside `path` and hands it to
// `publish`, which moves it into place; the temporary file never survives. A
// failure of `publish` is reported under the name `op`.
core::Status WriteThenPublish(const std::string& path, std::string_view data, std::string_view op,
                              BOOL (*publish)(const wchar_t* from, const wchar_t* to)) {
  std::string temp = TempName(path);
  std::wstring wide_temp = win32::Widen(temp);
  // Permission bits set no access list here: the file takes the folder's.
  Handle file(::CreateFileW(wide_temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return Failed("open", path);
  auto fail = [&](std::string_view op) {
    DWORD code = ::GetLastError();
    file.Close();
    ::DeleteFileW(wide_temp.c_str());
    return Failed(op, path, code);
  };
  while (!data.empty()) {
    DWORD chunk = DWORD(std::min<std::size_t>(data.size(), 1 << 30));
    DWORD written = 0;
    if (!::WriteFile(file.get(), data.data(), chunk, &written, nullptr)) return fail("write");
    data.remove_prefix(written);
  }
  if (!::FlushFileBuffers(file.get())) return fail("sync");
  if (!file.Close()) return fail("close");
  if (!publish(wide_temp.c_str(), win32::Widen(path).c_str())) return fail(op);
  return {};
}

// Antivirus, indexing and backup tools open a freshly written file for a
// moment, and the replacement is refused while any handle is open on it.
constexpr int kReplaceAttempts = 10;
constexpr DWORD kReplacePauseMs = 50;

BOOL Replace(const wchar_t* from, const wchar_t* to) {
  for (int attempt = 1;; ++attempt) {
    if (::MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return TRUE;
    DWORD code = ::GetLastError();
    bool busy = code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED || code == ERROR_LOCK_VIOLATION;
    if (!busy || attempt == kReplaceAttempts) {
      ::SetLastError(code);
      return FALSE;
    }
    ::Sleep(kReplacePauseMs);
  }
}

// Refuses an existing target, so of two racing creators one wins; the
// temporary name is gone either way.
BOOL CreateOnce(const wchar_t* from, const wchar_t* to) {
  if (::MoveFileExW(from, to, MOVEFILE_WRITE_THROUGH)) return TRUE;
  DWORD code = ::GetLastError();
  ::DeleteFileW(from);
  ::SetLastError(code);
  return FALSE;
}

}  // namespace

std::optional<std::string> UserDataRoot() {
  std::string local = win32::Environment(L"LOCALAPPDATA");
  if (local.empty()) return std::nullopt;
  return local;
}

core::Result<std::string> ReadFile(const std::string& path) {
  Handle file(::CreateFileW(win32::Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return Failed("open", path);
  std::string data;
  char buf[16384];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.get(), buf, sizeof buf, &n, nullptr)) return Failed("read", path);
    if (n == 0) break;
    data.append(buf, n);
  }
  return data;
}

core::Status MakeDirs(const std::string& path, unsigned) {
  std::filesystem::path current;
  for (const auto& part : PathFromUtf8(path)) {
    current /= part;
    // "C:" and "\" alone are no folders to create.
    if (!current.has_relative_path()) continue;
    std::wstring wide = current.wstring();
    if (::CreateDirectoryW(wide.c_str(), nullptr)) continue;
    DWORD code = ::GetLastError();
    if (code == ERROR_ALREADY_EXISTS) {
      DWORD attributes = ::GetFileAttributesW(wide.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
      return core::Fail(core::Error::System("mkdir " + PathToUtf8(current),
                                            std::make_error_code(std::errc::not_a_directory)));
    }
    return Failed("mkdir", PathToUtf8(current), code);
  }
  return {};
}

core::Status WriteFileAtomic(const std::string& path, std::string_view data, unsigned) {
  // Checked first: Wine replaces a read-only file without a word, and Windows
  // would refuse it only after the temporary file was written.
  DWORD attributes = ::GetFileAttributesW(win32::Widen(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
      !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return core::Fail(ReadOnlyError(path));
  }
  return WriteThenPublish(path, data, "replace", Replace);
}

core::Status CreateFileExclusive(const std::string& path, std::string_view data, unsigned) {
  return WriteThenPublish(path, data, "create", CreateOnce);
}

}  // namespace telvora::platform
