#include "app/routes.h"

#include <optional>
#include <vector>

#include "app/reply.h"
#include "http/target.h"
#include "platform/memory.h"

namespace telvora::embedded {
extern const std::string_view kIndexHtml;
extern const std::string_view kIndexHashScript;
extern const std::string_view kIndexHashStyle;
}

namespace telvora::app {
namespace {

struct Route {
  std::optional<std::string_view> method;  // none: every method
  std::string_view path;                   // "/" alone also names the whole tree
  http::Handler serve;
};

void refuseMethod(http::Response& w, const http::Request&) {
  textOut(w, 405, "méthode non autorisée");
}

// Replies that carry the settings or an action's result are kept by no cache.
http::Handler noStore(http::Handler serve) {
  return [serve = std::move(serve)](http::Response& w, const http::Request& r) {
    serve(w, r);
    w.Set("Cache-Control", "no-store");
  };
}

// Declared first in an action, so that it runs last: the action's rows, items
// and buffers are freed by then and go back to the system.
struct ReleaseMemoryAfter {
  ReleaseMemoryAfter() = default;
  ReleaseMemoryAfter(const ReleaseMemoryAfter&) = delete;
  ReleaseMemoryAfter& operator=(const ReleaseMemoryAfter&) = delete;
  ~ReleaseMemoryAfter() { platform::ReleaseFreeMemory(); }
};

// The one writer of the actions' replies: the value or the refusal, also
// kept as the action's ending in the progress registry under the id that its
// page gave it. A refusal met after the client went away is a stop.
http::Handler action(Handler h, std::string kind,
                     ActionReply (Handler::*endpoint)(const http::Request&, ActionProgress&) const) {
  return [h, kind, endpoint](http::Response& w, const http::Request& r) {
    ReleaseMemoryAfter release;
    struct Running {
      std::atomic<int>& count;
      explicit Running(std::atomic<int>& c) : count(c) { ++count; }
      ~Running() { --count; }
    } running(*h.running);
    std::shared_ptr<ActionProgress> run = h.progress->Start(kind, r.Get("Telvora-Action").value_or(""));
    ActionReply reply = (h.*endpoint)(r, *run);
    if (reply) {
      // Written once, by End, for the reply and every progress request.
      run->End(200, std::move(*reply), false);
      jsonOut(w, 200, run->Ending());
    } else {
      errorOut(w, reply.error().status, reply.error().message);
      run->End(reply.error().status, std::move(reply.error().message), r.context.Done());
    }
  };
}

// The page runs its own inline script and style and talks to its own origin;
// nothing else loads, and no other site may frame it.
std::string PagePolicy() {
  return "default-src 'none'; script-src " + std::string(embedded::kIndexHashScript) + "; style-src " +
         std::string(embedded::kIndexHashStyle) +
         "; connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

const Route* Match(const std::vector<Route>& table, const http::Request& r) {
  auto find = [&](auto&& accepts) -> const Route* {
    for (const Route& route : table) {
      if (accepts(route)) return &route;
    }
    return nullptr;
  };
  auto with_method = [&](std::string_view method) {
    return find([&](const Route& route) { return route.path == r.path && route.method == method; });
  };
  if (const Route* route = with_method(r.method)) return route;
  if (r.method == "HEAD") {
    if (const Route* route = with_method("GET")) return route;
  }
  if (const Route* route = find([&](const Route& route) { return !route.method && route.path == r.path; })) {
    return route;
  }
  return find([](const Route& route) { return !route.method && route.path == "/"; });
}

}  // namespace

void page(http::Response& w, const http::Request& r) {
  if (r.path.ends_with("/index.html")) {
    w.status = 301;
    w.Set("Location", r.query.empty() ? "./" : "./?" + r.query);
    return;
  }
  if (r.path != "/") {
    textOut(w, 404, "404 page not found");
    return;
  }
  static const std::string policy = PagePolicy();
  w.status = 200;
  w.Set("Content-Type", "text/html; charset=utf-8");
  w.Set("Content-Security-Policy", policy);
  w.Set("Referrer-Policy", "no-referrer");
  w.body = std::string(embedded::kIndexHtml);
}

void Handler::status(http::Response& w, const http::Request&) const {
  jsonOut(w, 200, core::json::Object{{"bind", "127.0.0.1:17891"}, {"ok", true}, {"version", TELVORA_VERSION}});
}

http::Handler Routes(Handler h) {
  auto bind = [h](void (Handler::*endpoint)(http::Response&, const http::Request&) const) {
    return [h, endpoint](http::Response& w, const http::Request& r) { (h.*endpoint)(w, r); };
  };
  std::vector<Route> table = {
      {std::nullopt, "/", page},
      {"GET", "/api/status", bind(&Handler::status)},
      {"GET", "/api/config", noStore(bind(&Handler::getConfig))},
      {"GET", "/api/progress", noStore(bind(&Handler::getProgress))},
      {"GET", "/api/report", noStore(bind(&Handler::getReport))},
      {"GET", "/api/report.xlsx", noStore(bind(&Handler::getReportXlsx))},
      {"GET", "/api/report.csv", noStore(bind(&Handler::getReportCsv))},
      {"POST", "/api/test-firebird", noStore(action(h, "test-firebird", &Handler::testFirebird))},
      {"POST", "/api/preview", noStore(action(h, "preview", &Handler::preview))},
      {"POST", "/api/dry-run", noStore(action(h, "dry-run", &Handler::dryRun))},
      {"POST", "/api/quit", noStore(bind(&Handler::quitProgram))},
      {std::nullopt, "/api/test-firebird", refuseMethod},
      {std::nullopt, "/api/preview", refuseMethod},
      {std::nullopt, "/api/dry-run", refuseMethod},
      {std::nullopt, "/api/quit", refuseMethod},
  };
  return [table = std::move(table)](http::Response& w, const http::Request& r) {
    if (std::string clean = http::CleanPath(r.path); clean != r.path && r.method != "CONNECT") {
      // Encoded again: the decoded path may hold a backslash or a space,
      // which a browser would read as another site or a broken header.
      std::string location = http::EscapePath(clean);
      w.status = 301;
      w.Set("Location", r.query.empty() ? location : location + "?" + r.query);
      return;
    }
    Match(table, r)->serve(w, r);
  };
}

}  // namespace telvora::app
