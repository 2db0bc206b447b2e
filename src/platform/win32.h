// Helpers shared by the Windows sources (*_windows.cpp): UTF-8 <-> UTF-16
// text and the system's messages. Windows only.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace telvora::platform::win32 {

// The program holds text as UTF-8; the wide ("W") API takes UTF-16.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// The system's message for a Windows error code, in UTF-8, without its final
// line break; "Windows error <code>" when the system has none.
std::string SystemMessage(unsigned long code);

// `context: <system message>`, keeping `code` for inspection.
core::Error SystemError(std::string_view context, unsigned long code);

// The value of an environment variable, read as the system holds it (UTF-16)
// and given as UTF-8; empty when not set.
std::string Environment(const wchar_t* name);

// The system folder (C:\Windows\System32) with `file` appended.
std::wstring SystemFile(std::wstring_view file);

}  // namespace telvora::platform::win32
