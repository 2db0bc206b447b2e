// The console's request handler: the local-only guard around the route table,
// and the endpoints. Each group of endpoints has a file of its own, beside
// the state it serves: routes.cpp (the page, the status), settings.cpp,
// progress.cpp, report.cpp, actions.cpp, quit.cpp; handler.cpp builds the
// console.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/progress.h"
#include "app/report.h"
#include "config/manager.h"
#include "core/context.h"
#include "firebird/reader.h"
#include "http/server.h"
#include "product/product.h"

namespace telvora::app {

// What a product read gives: the normalized items, in the database's order,
// the number of rows that normalization dropped, and those rows with their
// reasons for the report.
struct LoadedProducts {
  std::vector<product::Item> items;
  int64_t skipped = 0;
  product::Skips skips;
  // Set when rows were read and no DEPOT2 line names the depot: every item
  // then has stock 0 by default, not by the shop's count.
  std::optional<firebird::DepotLines> missing_depot;
};

// Reads and normalizes products: `limit` rows at most, 0 for all of them;
// tells `run` the rows read as it goes.
using productLoader = std::function<core::Result<LoadedProducts>(const core::Context&, config::Config,
                                                                 int64_t limit, ActionProgress& run)>;
// Uploads the items, telling `run` each delivered batch; returns the number of
// batches sent.
using cloudSender = std::function<core::Result<int64_t>(const core::Context&, config::Config,
                                                        std::span<const product::Item>, ActionProgress& run)>;

// An action's refusal: the status and message of its error reply.
struct Refusal {
  int status;
  std::string message;
};
template <class T>
using Outcome = std::expected<T, Refusal>;
// What an action replies: the body of its 200 reply, or its refusal.
using ActionReply = Outcome<core::json::Value>;

// How long each action may take, from its own start.
struct Deadlines {
  std::chrono::milliseconds test{8000};      // connection test
  std::chrono::milliseconds preview{20000};  // preview read of 50 rows
  std::chrono::milliseconds read{120000};    // full read of a dry run
  std::chrono::milliseconds upload{120000};  // upload of a dry run, after its read
};

// The program's loader: a Reader from the settings, the limited or the full
// read, normalization at the current local time, then, when rows were read,
// whether DEPOT2 names the depot at all; the Reader is closed on every path.
// Reports the rows read every few hundred rows and at the end.
core::Result<LoadedProducts> defaultProductLoader(const core::Context& context, config::Config c,
                                                  int64_t limit, ActionProgress& run);
// The program's sender: a cloud Client from the stored URL and key (also
// when there is nothing to send), then SendAll.
core::Result<int64_t> defaultCloudSender(const core::Context& context, config::Config c,
                                         std::span<const product::Item> items, ActionProgress& run);
// The console's one way of opening a Reader from the settings (untrimmed).
core::Result<firebird::Reader> open(const config::Config& c);

// The console's record, built once by newHandler and never changed: the
// endpoints share it across requests without locks (the progress registry
// it points to is thread-safe).
struct Handler {
  const config::Manager& manager;
  productLoader load;
  cloudSender send;
  Deadlines deadlines;
  std::shared_ptr<Progress> progress = std::make_shared<Progress>();
  std::shared_ptr<Reports> reports = std::make_shared<Reports>();
  // Ends the program (main.cpp's end on request); nothing when empty.
  std::function<void()> quit;
  // The actions under way, whichever tab started them.
  std::shared_ptr<std::atomic<int>> running = std::make_shared<std::atomic<int>>(0);

  // GET /api/status (routes.cpp): the same fixed reply on every call.
  void status(http::Response& w, const http::Request& r) const;
  // GET /api/config (settings.cpp): the stored settings in their JSON form
  // (never the secrets), or 500 with the store's error.
  void getConfig(http::Response& w, const http::Request& r) const;
  // GET /api/progress (progress.cpp): where the last action started stands;
  // with ?action=ID where that action stands, 404 for an id not kept.
  void getProgress(http::Response& w, const http::Request& r) const;
  // GET /api/report (report.cpp): the report of the last preview or dry
  // run whose read ended, or {"message":…,"ready":false} before any; with
  // ?action=ID the report of that action's read (app/report.h).
  void getReport(http::Response& w, const http::Request& r) const;
  // GET /api/report.xlsx: the same report as a workbook (also
  // ?action=ID); 404 with the error reply when there is none, 500 when the
  // workbook cannot be written.
  void getReportXlsx(http::Response& w, const http::Request& r) const;
  // GET /api/report.csv: the same report as a text file for programs (also
  // ?action=ID); 404 with the error reply when there is none.
  void getReportCsv(http::Response& w, const http::Request& r) const;

  // POST /api/quit (quit.cpp): {"message":"Telvora Connector s'arrête."},
  // then `quit` 100 ms later, once the reply is on its way; the program
  // ends within the second. While an action runs, only as
  // POST /api/quit?confirm=1 (the page has asked its owner), else 409
  // "une action est en cours" and nothing ends.
  void quitProgram(http::Response& w, const http::Request& r) const;

  // The three actions (actions.cpp) write nothing themselves: the routes
  // write what they return, and tell `run` how they ended.
  // POST /api/test-firebird: intake, then Test under its deadline; 502 with
  // the Reader's or the Test's error.
  ActionReply testFirebird(const http::Request& r, ActionProgress& run) const;
  // POST /api/preview: intake, then at most 50 normalized products.
  ActionReply preview(const http::Request& r, ActionProgress& run) const;
  // POST /api/dry-run: intake, full read, then upload of every item. Items
  // read for a depot that no DEPOT2 line names are refused 409 and nothing
  // is sent, unless the body's "confirm_depot" names that depot (trimmed):
  // the owner has said that it truly holds no stock yet.
  ActionReply dryRun(const http::Request& r, ActionProgress& run) const;

  // The intake of the three actions (settings.cpp): reads the form values
  // (64 KiB at most), fills empty secrets from the stored settings,
  // validates, saves. Returns exactly the saved record, or the refusal (400
  // for the form, 500 when the settings cannot be saved).
  Outcome<config::Config> input(const http::Request& r) const;
  // The intake, then the loader (actions.cpp) under the read's deadline
  // (20 s when limited, 120 s for all); a failed read is refused 502. A read
  // that ends replaces the kept report, whatever comes after it.
  Outcome<std::pair<config::Config, LoadedProducts>> products(const http::Request& r, int64_t limit,
                                                              ActionProgress& run) const;
  // The kept report that a request for a report's file names (the last, or
  // ?action=ID's), or null (report.cpp).
  std::shared_ptr<const product::Report> requestedReport(const http::Request& r) const;
};

// The whole console: every reply framed against other sites, the guard, then
// the route table over a Handler on `manager`, which must outlive it.
http::Handler newHandler(const config::Manager& manager, productLoader load, cloudSender send,
                         Deadlines deadlines = {}, std::function<void()> quit = {});

// Hands to `next` only requests that name a loopback host; others get 403
// "accès local uniquement". Requests that may change something (any method
// but GET and HEAD) are also refused when a browser marks them as coming from
// another site (Sec-Fetch-Site, Origin).
http::Handler localOnly(http::Handler next);

// The raw value of `name` in a request's query; an action id needs no
// decoding.
std::optional<std::string_view> QueryValue(std::string_view query, std::string_view name);

// The limits of the server that serves the console (the program's and the
// tests'), each stated here and only here; the intake reads at most 64 KiB
// of a body.
http::Limits ServerLimits();

}  // namespace telvora::app
