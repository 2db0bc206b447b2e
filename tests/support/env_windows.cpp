#include <windows.h>

#include <cstdlib>

#include "platform/win32.h"
#include "support/temp_dir.h"

namespace telvora::testing {

// Both copies of the environment: the C runtime's, which getenv reads, then
// the system's, which the program reads (set last: the runtime would pass
// the value through the code page).
void SetEnv(const char* name, const std::optional<std::string>& value) {
  ::_putenv_s(name, value ? value->c_str() : "");
  std::wstring wide = platform::win32::Widen(name);
  ::SetEnvironmentVariableW(wide.c_str(), value ? platform::win32::Widen(*value).c_str() : nullptr);
}

}  // namespace telvora::testing
