// Telvora Connector: serves the local console on 127.0.0.1:17891 and opens it
// in the browser. No arguments, no output: its only face is the page.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "app/handler.h"
#include "app/running_copy.h"
#include "config/manager.h"
#include "http/server.h"
#include "platform/browser.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "platform/session.h"

namespace {

constexpr char kAddress[] = "127.0.0.1";
constexpr uint16_t kPort = 17891;
constexpr char kConsoleURL[] = "http://127.0.0.1:17891";

}  // namespace

int main() {
  using namespace telvora;

  platform::IgnoreBrokenPipe();
  platform::LimitAllocatorPools();
  auto manager = config::NewManager();
  if (!manager) return 0;  // no settings folder: nothing to serve
  // Listening before the browser opens, so its first request waits in the
  // queue. A port already taken by a copy that is serving: leave it be, and
  // open its console, which the user who started this one is looking for;
  // taken by anything else: end silently.
  auto listener = http::Listener::Listen(kAddress, kPort);
  if (!listener) {
    if (app::IsRunningCopy(kAddress, kPort, std::chrono::seconds(2))) (void)platform::OpenBrowser(kConsoleURL);
    return 0;
  }

  // Asked to end (by the console's quit, the session's end, an installer
  // replacing the program): the server stops, every request's context ends
  // (a Firebird read asks its server to cancel and detaches), and the
  // process ends once the handlers have returned, or after 800 ms whatever
  // they do.
  std::optional<http::Server> server;
  std::atomic<bool> asked_to_end = false;
  auto end = [&server, &asked_to_end] {
    if (asked_to_end.exchange(true)) return;
    std::thread([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(800));
      std::_Exit(0);
    }).detach();
    server->Stop();
  };
  server.emplace(std::move(*listener),
                 app::newHandler(*manager, app::defaultProductLoader, app::defaultCloudSender, {}, end),
                 app::ServerLimits());
  platform::OnEndRequest(end);
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    (void)platform::OpenBrowser(kConsoleURL);
  }).detach();
  (void)server->Serve();
  if (asked_to_end) server.reset();  // waits for the handlers
  // Accepting failed for good: end now, cutting off requests in progress.
  std::_Exit(0);
}
