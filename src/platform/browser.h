// Opening a URL in the user's default browser.
#pragma once

#include <string>

#include "core/error.h"

namespace telvora::platform {

// Asks the system to open `url` in the default browser and returns without
// waiting for it. Windows: "rundll32 url.dll,FileProtocolHandler <url>".
// Elsewhere: "xdg-open <url>". The program is looked up in the absolute
// folders of PATH only (never the current folder); its standard streams are
// the null device. The result is the failure to start, if any.
[[nodiscard]] core::Status OpenBrowser(const std::string& url);

}  // namespace telvora::platform
