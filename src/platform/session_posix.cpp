#include "platform/session.h"

namespace telvora::platform {

// A terminal's or the service manager's signals end the process as they
// always have: it keeps nothing that an end at any point would lose.
void OnEndRequest(std::function<void()>) {}

}  // namespace telvora::platform
