#include <chrono>
#include <thread>

#include "app/handler.h"
#include "app/reply.h"

namespace telvora::app {

void Handler::quitProgram(http::Response& w, const http::Request& r) const {
  // The page asks its owner first when an action runs in any tab: quitting
  // cuts it off where it stands (batches that the cloud accepted stay).
  if (running->load() > 0 && QueryValue(r.query, "confirm") != "1") {
    errorOut(w, 409, "une action est en cours");
    return;
  }
  jsonOut(w, 200, core::json::Object{{"message", "Telvora Connector s'arrête."}});
  if (!quit) return;
  // The reply is written once this handler returns; the end comes after it.
  std::thread([end = quit] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    end();
  }).detach();
}

}  // namespace telvora::app
