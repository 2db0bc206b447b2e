// Opening a URL in the user's default browser.
#pragma once

#include <string>

#include "core/error.h"

namespace telvora::platform {

// Asks the system to open `url` in the default browser and returns without
// waiting for it. Windows: "rundll32 url.dll,FileProtocolHandler <url>", with
// rundll32.exe of the system folder by its full path, no window, and only the
// null device inherited. Elsewhere: "xdg-open <url>", looked up in the
// absolute folders of PATH. Never a program of the current folder; standard
// streams are the null device. The result is the failure to start, if any.
[[nodiscard]] core::Status OpenBrowser(const std::string& url);

}  // namespace telvora::platform
