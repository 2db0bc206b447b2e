// The system's request that the program end: the user's session ending
// (log-off, shut-down, restart) or a program that closes it as Windows closes
// programs (its installer, replacing it).
#pragma once

#include <functional>

namespace telvora::platform {

// The class of the hidden top-level window through which Windows reaches the
// program; the installer finds a running copy by it. Windows only.
inline constexpr wchar_t kSessionWindowClass[] = L"TelvoraConnector";

// Calls `end` once, on a thread of its own, when the system asks the program
// to end; `end` must make the process end. Windows: a hidden window answers
// the session's end (WM_QUERYENDSESSION yes, then WM_ENDSESSION, which waits
// up to 5 s for the process to end, since Windows ends it on return) and
// WM_CLOSE. Elsewhere nothing: the process ends by its signals as before.
// Returns at once; call it once.
void OnEndRequest(std::function<void()> end);

}  // namespace telvora::platform
