// The Data Protection API in the scope of the current Windows user.
#include <windows.h>

#include <dpapi.h>

#include <mutex>

#include "config/protector.h"
#include "core/base64.h"
#include "platform/win32.h"

namespace telvora::config {
namespace {

using CryptCall = BOOL(WINAPI*)(DATA_BLOB*, LPCWSTR, DATA_BLOB*, PVOID, CRYPTPROTECT_PROMPTSTRUCT*, DWORD,
                                DATA_BLOB*);
using UnprotectCall = BOOL(WINAPI*)(DATA_BLOB*, LPWSTR*, DATA_BLOB*, PVOID, CRYPTPROTECT_PROMPTSTRUCT*, DWORD,
                                    DATA_BLOB*);

// crypt32.dll from the system folder only, loaded on the first call of
// either operation and kept for the life of the process; each procedure
// looked up by name on its first call. Safe when first calls overlap.
class Crypt32 {
 public:
  static Crypt32& Instance() {
    static Crypt32 library;
    return library;
  }
  core::Result<CryptCall> Protect() { return Bind(protect_, "CryptProtectData"); }
  core::Result<UnprotectCall> Unprotect() { return Bind(unprotect_, "CryptUnprotectData"); }

 private:
  template <class Call>
  core::Result<Call> Bind(Call& slot, const char* name) {
    std::lock_guard lock(mu_);
    if (slot != nullptr) return slot;
    if (module_ == nullptr) {
      module_ = ::LoadLibraryExW(L"crypt32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
      if (module_ == nullptr) return core::Fail(platform::win32::SystemError("crypt32.dll", ::GetLastError()));
    }
    // Through void*: a direct cast between function types is refused.
    void* address = reinterpret_cast<void*>(::GetProcAddress(module_, name));
    if (address == nullptr) return core::Fail(platform::win32::SystemError(name, ::GetLastError()));
    slot = reinterpret_cast<Call>(address);
    return slot;
  }

  std::mutex mu_;
  HMODULE module_ = nullptr;
  CryptCall protect_ = nullptr;
  UnprotectCall unprotect_ = nullptr;
};

// The system's output buffer, released on every path.
struct OutputBlob {
  DATA_BLOB blob{};
  ~OutputBlob() {
    if (blob.pbData != nullptr) ::LocalFree(blob.pbData);
  }
  std::string_view bytes() const { return {reinterpret_cast<const char*>(blob.pbData), blob.cbData}; }
};

DATA_BLOB Input(std::string_view bytes) {
  return {DWORD(bytes.size()), bytes.empty() ? nullptr : reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

class dpapiProtector : public Protector {
 public:
  core::Result<std::string> Protect(std::string_view secret) const override {
    if (secret.empty()) return std::string();
    auto call = Crypt32::Instance().Protect();
    if (!call) return core::Fail(core::Error::Wrap("DPAPI protection", call.error()));
    DATA_BLOB in = Input(secret);
    OutputBlob out;
    if (!(*call)(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob)) {
      return core::Fail(core::Error::Wrap("DPAPI protection", platform::win32::SystemError("", ::GetLastError())));
    }
    return core::Base64Encode(out.bytes());
  }

  core::Result<std::string> Unprotect(std::string_view text) const override {
    if (text.empty()) return std::string();
    ASSIGN_OR_RETURN(std::string sealed, core::Base64Decode(text));
    auto call = Crypt32::Instance().Unprotect();
    if (!call) return core::Fail(core::Error::Wrap("DPAPI déchiffrement", call.error()));
    DATA_BLOB in = Input(sealed);
    OutputBlob out;
    if (!(*call)(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob)) {
      return core::Fail(
          core::Error::Wrap("DPAPI déchiffrement", platform::win32::SystemError("", ::GetLastError())));
    }
    std::string secret(out.bytes());
    ::SecureZeroMemory(out.blob.pbData, out.blob.cbData);
    return secret;
  }
};

}  // namespace

std::shared_ptr<const Protector> DefaultProtector(const std::string&) {
  return std::make_shared<dpapiProtector>();
}

}  // namespace telvora::config
