/*
 * Starts xdg-open on a URL as a separate process. OpenBrowser finds the program through
 * FindInPath, spawns it with its standard streams on the null device, and leaves a detached thread
 * to collect its exit status, so the call can return while the program still runs.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string_view>
#include <thread>

#include "platform/browser.h"

extern char** environ;

namespace telvora::platform {
namespace {

// The first executable `name` in an absolute folder of PATH.
std::optional<std::string> FindInPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest(path);
  while (!rest.empty()) {
    std::size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (dir.empty() || dir.front() != '/') continue;  // relative entries name the current folder
    std::string candidate = std::string(dir) + "/" + std::string(name);
    struct stat st;
    // A directory can pass the X_OK test as well, hence the check for a regular file.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace

core::Status OpenBrowser(const std::string& url) {
  auto program = FindInPath("xdg-open");
  if (!program) return core::Fail(R"(exec: "xdg-open": executable file not found in $PATH)");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  std::string arg0 = "xdg-open";
  // The URL is one argument of its own; no shell sees or splits it.
  char* argv[] = {arg0.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program->c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so rc and not errno goes into the failure.
  if (rc != 0) {
    return core::Fail(core::Error::System("fork/exec " + *program, {rc, std::generic_category()}));
  }
  // Not waited for by the caller; reaped aside so that it leaves no zombie.
  std::thread([pid] {
    // A signal can interrupt waitpid with EINTR, and the wait is then repeated. The pid is
    // captured by value because the thread may outlive this call.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace telvora::platform
