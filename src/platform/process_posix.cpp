/*
 * Asks the kernel and the environment through POSIX calls and turns a failed lookup into an empty
 * string, so callers have no error to handle.
 */
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "platform/process.h"

namespace telvora::platform {

int ProcessId() { return int(::getpid()); }

std::string ExecutablePath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  // readlink writes no terminator, so the count it returns sets the string's length.
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

std::string OsUser() {
  for (const char* name : {"USER", "USERNAME"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

std::string HostName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace telvora::platform
