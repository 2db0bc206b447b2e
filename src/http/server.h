// A small HTTP/1.1 server for the local console: every request is read under
// the limits below, handed to one handler on a worker thread of its own, and
// answered with what the handler wrote. Knows nothing of the connector.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace telvora::http {

// What a server allows its clients. The defaults serve a server that states
// none (a test's stand-in); a program states its own, in one place (the
// console's: app::ServerLimits).
struct Limits {
  // The header block must arrive within this time from the request's first
  // byte (from the accept, for a connection's first request); else the
  // connection is closed without a reply.
  std::chrono::milliseconds header_timeout = std::chrono::seconds(10);
  // The whole request, body included, within this time from the same start.
  // A body still arriving then is cut off and the handler sees it incomplete.
  std::chrono::milliseconds request_timeout = std::chrono::seconds(60);
  // The reply must be written within this time from the moment the handler
  // has it ready.
  std::chrono::milliseconds write_timeout = std::chrono::seconds(60);
  // A kept-alive connection with no new request for this long is closed.
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(60);
  // A larger header block is answered 431 and the connection closed; so is
  // one with more fields than `max_header_fields`, or whose fields, as kept
  // for the handler, would cost more than this.
  std::size_t max_header_bytes = 64 << 10;
  std::size_t max_header_fields = 256;
  // At most this much of a body is read before the handler runs; when the
  // body is longer the rest stays unread and the connection is closed after
  // the reply. A connection never holds more than the header limit, this
  // limit and a read's worth of unread bytes: chunk framing (an extension,
  // a size or a trailer) that would need more is answered 400 at once and
  // the connection closed.
  std::size_t max_body_bytes = 1 << 20;
  // Handlers run on this many threads; a request that finds none free
  // within `worker_wait` is answered 503.
  std::size_t max_workers = 4;
  std::chrono::milliseconds worker_wait = std::chrono::seconds(1);
  // Of those threads, this many serve only requests with a safe method (GET,
  // HEAD, OPTIONS, TRACE): however long the other requests take, reading
  // stays served. Requests with other methods share the rest (at least one).
  std::size_t safe_method_workers = 0;
  // At most this many connections are open. At the cap, a new client takes
  // the place of one that has waited `request_grace` for its request (the
  // longest waiting first), or of one whose reply has not progressed for
  // `stalled_reply`; until then it waits in the system's queue. A connection
  // whose handler is running is never closed for room.
  std::size_t max_connections = 64;
  std::chrono::milliseconds request_grace = std::chrono::seconds(1);
  std::chrono::milliseconds stalled_reply = std::chrono::seconds(5);
};

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method;
  std::string target;  // as sent
  std::string path;    // decoded
  std::string query;   // raw text after "?", without it
  // The host that the request names: the host of an absolute-form target,
  // else the Host header (empty when there is none).
  std::string host;
  std::string peer;  // the client's address and port
  std::vector<Header> headers;
  std::string body;  // at most Limits::max_body_bytes
  // False when the body went on beyond what was read, or could not be read.
  bool body_complete = true;
  // Ends when the handler returns or the client goes away.
  core::Context context;

  // The first value of the header `name` (any letter case), if present.
  std::optional<std::string_view> Get(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::vector<Header> headers;
  std::string body;

  // Replaces every earlier value of `name`.
  void Set(std::string_view name, std::string_view value);
  void Remove(std::string_view name);
  std::optional<std::string_view> Get(std::string_view name) const;
};

// Writes the reply to one request. Runs on a worker thread; may block.
using Handler = std::function<void(Response&, const Request&)>;

// A bound, listening TCP socket and the event loop that will serve it.
class Listener {
 public:
  // Binds `address`:`port` (0 for any free port) and listens. The error keeps
  // the system's code (address in use, access refused).
  [[nodiscard]] static core::Result<Listener> Listen(std::string_view address, uint16_t port);

  Listener(Listener&&) noexcept;
  Listener& operator=(Listener&&) noexcept;
  ~Listener();
  uint16_t port() const;

 private:
  friend class Server;
  struct Impl;
  explicit Listener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Serves a Listener. Connections are served at once, the requests of one
// connection one after another; handlers run on a fixed pool of threads.
// A reply is written only when every header line is sound (no CR or LF in a
// name or value); otherwise the client gets 500 instead.
class Server {
 public:
  Server(Listener listener, Handler handler, Limits limits = {});
  // Stops serving, ends every request's context and waits for running
  // handlers to return.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves on the calling thread until Stop() or until accepting fails for
  // good (the listening socket itself closed or cancelled, or an exception in
  // the accept loop); then returns that failure, if any. An accept error of
  // one connection, or of a passing shortage, never stops it.
  core::Status Serve();
  // Makes Serve() return. Safe from any thread.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace telvora::http
