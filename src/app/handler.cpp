#include "app/handler.h"

#include "app/reply.h"
#include "app/routes.h"
#include "http/wire.h"

namespace telvora::app {
namespace {

struct SplitHost {
  std::string_view host;
  bool split;
};

// The host part of "host:port", "[v6]:port"; a text of any other shape does
// not split and is kept whole.
SplitHost HostOf(std::string_view text) {
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return {text, false};
  std::string_view host;
  std::size_t after_host;
  if (text.front() == '[') {
    std::size_t end = text.find(']');
    if (end == std::string_view::npos || end + 1 != colon) return {text, false};
    host = text.substr(1, end - 1);
    after_host = end + 1;
  } else {
    host = text.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return {text, false};
    after_host = 0;
  }
  if (text.find('[', text.front() == '[' ? 1 : 0) != std::string_view::npos ||
      text.find(']', after_host) != std::string_view::npos) {
    return {text, false};
  }
  return {host, true};
}

bool IsLocalName(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]" || host == "::1";
}

// A browser that posts from another site says so; a client that sends
// neither header (a script) is not a browser on another site.
bool FromAnotherSite(const http::Request& r) {
  if (r.method == "GET" || r.method == "HEAD") return false;
  if (auto site = r.Get("Sec-Fetch-Site"); site && (*site == "cross-site" || *site == "same-site")) {
    return true;
  }
  if (auto origin = r.Get("Origin"); origin && *origin != "http://" + r.host) return true;
  return false;
}

}  // namespace

std::optional<std::string_view> QueryValue(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    std::size_t end = query.find('&');
    std::string_view pair = query.substr(0, end);
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
      return pair.substr(name.size() + 1);
    }
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return std::nullopt;
}

http::Handler localOnly(http::Handler next) {
  return [next = std::move(next)](http::Response& w, const http::Request& r) {
    if (!IsLocalName(HostOf(r.host).host) || FromAnotherSite(r)) {
      textOut(w, 403, "accès local uniquement");
      return;
    }
    next(w, r);
  };
}

http::Handler newHandler(const config::Manager& manager, productLoader load, cloudSender send,
                         Deadlines deadlines, std::function<void()> quit) {
  return http::WithSecurityHeaders(localOnly(Routes(Handler{.manager = manager,
                                                            .load = std::move(load),
                                                            .send = std::move(send),
                                                            .deadlines = deadlines,
                                                            .quit = std::move(quit)})));
}

http::Limits ServerLimits() {
  return http::Limits{
      .header_timeout = std::chrono::seconds(5),
      .request_timeout = std::chrono::seconds(30),
      // Counted from the moment the reply is ready, not from the request: a
      // dry run reads and uploads for up to 240 s and its reply must still
      // reach the page.
      .write_timeout = std::chrono::seconds(180),
      .idle_timeout = std::chrono::seconds(60),
      .max_header_bytes = 1 << 20,
      .max_body_bytes = 64 << 10,
      // Three buttons and a browser's six connections per host: eight long
      // actions at once is more than a shop's PC will run. Four more only
      // read (the page, the status, the settings), so that actions stuck on
      // a silent server never starve them.
      .max_workers = 12,
      .worker_wait = std::chrono::seconds(1),
      .safe_method_workers = 4,
      .max_connections = 128,
  };
}

}  // namespace telvora::app
