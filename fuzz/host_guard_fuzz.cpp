// The guard against its rule written the plainest way: the named host, once
// a port is split off, must be one of the four loopback names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/handler.h"

namespace {

bool LoopbackName(std::string_view h) { return h == "localhost" || h == "127.0.0.1" || h == "[::1]" || h == "::1"; }

// "name:port" or "[name]:port", the port free of ':', '[' and ']'.
bool Allowed(std::string_view text) {
  if (LoopbackName(text)) return true;
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view host = text.substr(0, colon), port = text.substr(colon + 1);
  if (port.find_first_of("[]") != std::string_view::npos) return false;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    if (host.find_first_of("[]") != std::string_view::npos) return false;
    return LoopbackName(host);
  }
  if (host.find_first_of(":[]") != std::string_view::npos) return false;
  return LoopbackName(host);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace telvora;
  static const http::Handler guard = app::localOnly([](http::Response& w, const http::Request&) { w.status = 299; });
  http::Request r;
  r.method = "GET";
  r.path = "/";
  r.host.assign(reinterpret_cast<const char*>(data), size);
  http::Response w;
  guard(w, r);
  const bool passed = w.status == 299;
  if (!passed && w.status != 403) std::abort();
  if (passed != Allowed(r.host)) std::abort();
  return 0;
}
