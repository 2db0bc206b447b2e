// The console's request handler: the local-only guard around the route table,
// and the endpoints.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "config/manager.h"
#include "core/context.h"
#include "firebird/reader.h"
#include "http/server.h"
#include "product/product.h"

namespace telvora::app {

// What a product read gives: the normalized items, in the database's order,
// and the number of rows that normalization dropped.
struct LoadedProducts {
  std::vector<product::Item> items;
  int64_t skipped = 0;
};

// Reads and normalizes products: `limit` rows at most, 0 for all of them.
using productLoader =
    std::function<core::Result<LoadedProducts>(const core::Context&, config::Config, int64_t limit)>;
// Uploads the items.
using cloudSender =
    std::function<core::Status(const core::Context&, config::Config, std::span<const product::Item>)>;

// How long each action may take, from its own start.
struct Deadlines {
  std::chrono::milliseconds test{8000};      // connection test
  std::chrono::milliseconds preview{20000};  // preview read of 50 rows
  std::chrono::milliseconds read{120000};    // full read of a dry run
  std::chrono::milliseconds upload{120000};  // upload of a dry run, after its read
};

// The program's loader: a Reader from the settings, the limited or the full
// read, normalization at the current local time; the Reader is closed on
// every path.
core::Result<LoadedProducts> defaultProductLoader(const core::Context& context, config::Config c,
                                                  int64_t limit);
// The program's sender: a cloud Client from the stored URL and key (also
// when there is nothing to send), then SendAll.
core::Status defaultCloudSender(const core::Context& context, config::Config c,
                                std::span<const product::Item> items);
// The console's one way of opening a Reader from the settings (untrimmed).
core::Result<firebird::Reader> open(const config::Config& c);

// The console's record, built once by newHandler and never changed: the
// endpoints share it across requests without locks.
struct Handler {
  const config::Manager& manager;
  productLoader load;
  cloudSender send;
  Deadlines deadlines;

  // GET /api/status: the same fixed reply on every call.
  void status(http::Response& w, const http::Request& r) const;
  // GET /api/config: the stored settings in their JSON form (never the
  // secrets), or 500 with the store's error.
  void getConfig(http::Response& w, const http::Request& r) const;
  // POST /api/test-firebird: intake, then Test under its deadline.
  void testFirebird(http::Response& w, const http::Request& r) const;
  // POST /api/preview: intake, then at most 50 normalized products.
  void preview(http::Response& w, const http::Request& r) const;
  // POST /api/dry-run: intake, full read, then upload of every item.
  void dryRun(http::Response& w, const http::Request& r) const;

  // The intake of the three actions: reads the form values (64 KiB at most),
  // fills empty secrets from the stored settings, validates, saves. On
  // failure it has replied and returns nothing; on success it has written
  // nothing and returns exactly the saved record.
  std::optional<config::Config> input(http::Response& w, const http::Request& r) const;
  // The intake, then the loader under the read's deadline (20 s when
  // limited, 120 s for all). On failure it has replied.
  std::optional<std::pair<config::Config, LoadedProducts>> products(http::Response& w, const http::Request& r,
                                                                    int64_t limit) const;
};

// The whole console: every reply framed against other sites, the guard, then
// the route table over a Handler on `manager`, which must outlive it.
http::Handler newHandler(const config::Manager& manager, productLoader load, cloudSender send,
                         Deadlines deadlines = {});

// Hands to `next` only requests that name a loopback host; others get 403
// "accès local uniquement". Requests that may change something (any method
// but GET and HEAD) are also refused when a browser marks them as coming from
// another site (Sec-Fetch-Site, Origin).
http::Handler localOnly(http::Handler next);

// The server limits of the console; the intake reads at most 64 KiB of a body.
http::Limits ServerLimits();

}  // namespace telvora::app
