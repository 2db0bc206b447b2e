// The console's request handler: the local-only guard around the route table,
// and the endpoints.
#pragma once

#include "config/manager.h"
#include "http/server.h"

namespace telvora::app {

// The console's record, built once by newHandler and never changed: the
// endpoints share it across requests without locks.
struct Handler {
  const config::Manager& manager;

  // GET /api/status: the same fixed reply on every call.
  void status(http::Response& w, const http::Request& r) const;
  // GET /api/config: the stored settings in their JSON form (never the
  // secrets), or 500 with the store's error.
  void getConfig(http::Response& w, const http::Request& r) const;
};

// The whole console: every reply framed against other sites, the guard, then
// the route table over a Handler on `manager`, which must outlive it.
http::Handler newHandler(const config::Manager& manager);

// Hands to `next` only requests that name a loopback host; others get 403
// "accès local uniquement". Requests that may change something (any method
// but GET and HEAD) are also refused when a browser marks them as coming from
// another site (Sec-Fetch-Site, Origin).
http::Handler localOnly(http::Handler next);

// The server limits of the console; the intake reads at most 64 KiB of a body.
http::Limits ServerLimits();

}  // namespace telvora::app
