#include "http/server.h"

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <list>

#include "core/text.h"
#include "http/listen.h"
#include "http/target.h"
#include "http/wire.h"
#include "http/workers.h"

namespace telvora::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;
using core::Clock;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// ---- Listener ---------------------------------------------------------------

struct Listener::Impl {
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
};

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Listener::Listener(Listener&&) noexcept = default;
Listener& Listener::operator=(Listener&&) noexcept = default;
Listener::~Listener() = default;

uint16_t Listener::port() const { return impl_->acceptor.local_endpoint().port(); }

core::Result<Listener> Listener::Listen(std::string_view address, uint16_t port) {
  auto impl = std::make_unique<Impl>();
  boost::system::error_code ec;
  auto ip = asio::ip::make_address(std::string(address), ec);
  if (ec) return core::Fail(core::Error::System("listen tcp " + std::string(address), ec));
  tcp::endpoint endpoint(ip, port);
  std::string where = "listen tcp " + std::string(address) + ":" + std::to_string(port);
  auto& acceptor = impl->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) SetListenOptions(acceptor, ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return core::Fail(core::Error::System(where, ec));
  return Listener(std::move(impl));
}

// ---- Server -----------------------------------------------------------------

namespace {

// Cancels the socket's pending operations when a deadline passes, leaving it
// open so that a reply can still be written.
class Watchdog {
 public:
  explicit Watchdog(tcp::socket& socket)
      : timer_(socket.get_executor()), state_(std::make_shared<State>()) {
    state_->socket = &socket;
  }
  ~Watchdog() { state_->socket = nullptr; }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  void Arm(Clock::time_point deadline) {
    uint64_t generation = ++state_->generation;
    timer_.expires_at(deadline);
    timer_.async_wait([state = state_, generation](boost::system::error_code ec) {
      if (ec || generation != state->generation || state->socket == nullptr) return;
      boost::system::error_code ignored;
      state->socket->cancel(ignored);
    });
  }
  void Disarm() {
    ++state_->generation;
    timer_.cancel();
  }

 private:
  struct State {
    tcp::socket* socket = nullptr;
    uint64_t generation = 0;
  };
  asio::steady_timer timer_;
  std::shared_ptr<State> state_;
};

// One request on its way through a worker thread. Shared by the session
// and the worker; the timer lives as long as the last of them.
struct Job {
  Job(asio::any_io_executor executor, core::ScopedContext s) : scope(std::move(s)), wake(std::move(executor)) {}
  Request request;
  Response response;
  core::ScopedContext scope;
  bool done = false;        // touched on the I/O thread only
  asio::steady_timer wake;  // cancelled on the I/O thread when done
};

// What a session does after one request.
enum class Next { kNextRequest, kClose };

// What the client did while its handler ran.
enum class Peer { kWaiting, kDoneSending, kGone };

}  // namespace

struct Server::Impl {
  // The open connections, oldest first; I/O thread only. One whose handler
  // is running (or whose reply is being written) is busy; the others wait
  // for a request and may be closed to make room for a new client. First,
  // so that it outlives the sessions, which the event loop ends last.
  struct Connection {
    tcp::socket* socket;
    bool busy = false;
  };
  std::list<Connection> connections;

  Impl(Listener l, Handler h, Limits lim)
      : listener(std::move(l)), handler(std::move(h)), limits(lim),
        root(core::ScopedContext::WithCancel(core::Context())), room(io()),
        workers(lim.max_workers) {}

  asio::io_context& io() { return listener.impl_->io; }

  asio::awaitable<void> AcceptLoop();
  bool MakeRoom();
  asio::awaitable<void> Session(tcp::socket socket);
  asio::awaitable<Next> ServeOne(tcp::socket& socket, Watchdog& watchdog, beast::flat_buffer& buffer,
                                 Clock::time_point start, bool& replying, bool& busy);
  asio::awaitable<Peer> RunHandler(tcp::socket& socket, std::shared_ptr<Job> job);
  asio::awaitable<void> WritePlain(tcp::socket& socket, Watchdog& watchdog, int status,
                                   std::string_view text);
  static asio::awaitable<void> CloseGently(tcp::socket& socket, Watchdog& watchdog);
  // Hands the job to a free worker thread; false when none is free.
  bool StartWorker(const std::shared_ptr<Job>& job);

  Listener listener;
  Handler handler;
  Limits limits;
  core::ScopedContext root;
  std::optional<core::Error> failure;  // of the accept loop; I/O thread only
  asio::steady_timer room;  // wakes the accept loop when one closes or goes idle
  // Last, so that it is destroyed first: its threads use everything above.
  WorkerPool workers;
};

Server::Server(Listener listener, Handler handler, Limits limits)
    : impl_(std::make_unique<Impl>(std::move(listener), std::move(handler), limits)) {}

Server::~Server() {
  Stop();
  impl_->root.Cancel();
}

void Server::Stop() { impl_->io().stop(); }

core::Status Server::Serve() {
  asio::co_spawn(impl_->io(), impl_->AcceptLoop(), [impl = impl_.get()](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      impl->failure = core::Error(std::string("accept: ") + ex.what());
    } catch (...) {
      impl->failure = core::Error("accept: unknown exception");
    }
    impl->io().stop();
  });
  for (;;) {
    try {
      impl_->io().run();
      break;
    } catch (const std::exception&) {
      // A handler that threw outside any coroutine: the others serve on.
    }
  }
  if (impl_->failure) return core::Fail(std::move(*impl_->failure));
  return {};
}

asio::awaitable<void> Server::Impl::AcceptLoop() {
  auto& acceptor = listener.impl_->acceptor;
  asio::steady_timer pause(acceptor.get_executor());
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(kTuple);
    if (!ec) {
      // At the cap, the new client takes the place of the one that has
      // waited longest for a request; when all are busy, it waits, unread.
      while (connections.size() >= limits.max_connections && !MakeRoom()) {
        room.expires_at(Clock::time_point::max());
        co_await room.async_wait(kTuple);
      }
      try {
        asio::co_spawn(acceptor.get_executor(), Session(std::move(socket)), [this](std::exception_ptr) {
          // What a session throws has been answered where it could be.
          room.cancel();
        });
      } catch (const std::bad_alloc&) {
        // No memory for this connection: it closes, the others go on.
      }
      continue;
    }
    // Only the listening socket's own end stops serving. Anything else
    // belongs to one connection (a reset before the accept completed) or to
    // a passing state of the system (descriptors, memory): wait, accept again.
    if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor ||
        ec == asio::error::not_socket || !acceptor.is_open()) {
      failure = core::Error::System("accept", ec);
      io().stop();
      co_return;
    }
    pause.expires_after(50ms);
    co_await pause.async_wait(kTuple);
  }
}

bool Server::Impl::StartWorker(const std::shared_ptr<Job>& job) {
  std::function<void()> work = [this, job] {
    try {
      handler(job->response, job->request);
    } catch (...) {
      // Out of memory, say: the request fails, the program serves on.
      job->response = PlainFailure(500, "500 Internal Server Error");
    }
    try {
      asio::post(io(), [job] {
        job->done = true;
        job->wake.cancel();
      });
    } catch (...) {
      // Nothing to be done: the session ends with the server.
    }
  };
  return workers.TryRun(work);
}

// Runs the handler on a worker while watching the client: end of stream
// (the client is gone, or only done sending) ends the request's context,
// and the reply is still written; a reset means nobody will read it.
asio::awaitable<Peer> Server::Impl::RunHandler(tcp::socket& socket, std::shared_ptr<Job> job) {
  // Quick requests free their thread in moments; only when none comes free
  // within the wait is the request refused. Nothing is left waiting then.
  const auto give_up = Clock::now() + limits.worker_wait;
  while (!StartWorker(job)) {
    if (Clock::now() >= give_up) {
      job->response = PlainFailure(503, "503 Service Unavailable");
      co_return Peer::kWaiting;
    }
    job->wake.expires_after(5ms);
    co_await job->wake.async_wait(kTuple);
  }
  job->wake.expires_at(Clock::time_point::max());
  Peer peer = Peer::kWaiting;
  bool watching = true;
  while (!job->done) {
    if (!watching) {
      co_await job->wake.async_wait(kTuple);
      continue;
    }
    auto which = co_await (job->wake.async_wait(kTuple) ||
                           socket.async_wait(tcp::socket::wait_read, kTuple));
    if (which.index() == 0) continue;
    // Readable while the handler runs: end of stream, a reset, or more
    // bytes (left for later).
    watching = false;
    char probe;
    boost::system::error_code ec, ignored;
    socket.non_blocking(true, ignored);  // this peek only: async operations are unaffected
    socket.receive(asio::buffer(&probe, 1), tcp::socket::message_peek, ec);
    socket.non_blocking(false, ignored);
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again && ec != asio::error::interrupted) {
      peer = ec == asio::error::eof ? Peer::kDoneSending : Peer::kGone;
      job->scope.Cancel();
    }
  }
  co_return peer;
}

asio::awaitable<void> Server::Impl::WritePlain(tcp::socket& socket, Watchdog& watchdog, int status,
                                               std::string_view text) {
  Response out = PlainFailure(status, text);
  out.body.pop_back();  // these carry no final newline
  std::string bytes = ReplyHead(out, 11, out.body.size(), false) + out.body;
  watchdog.Arm(Clock::now() + limits.write_timeout);
  co_await asio::async_write(socket, asio::buffer(bytes), kTuple);
  watchdog.Disarm();
  co_await CloseGently(socket, watchdog);
}

// Ends the sending side, then reads and drops what the client still sends
// for a moment: closing with unread bytes would reset the connection and
// could destroy the reply before the client has read it.
asio::awaitable<void> Server::Impl::CloseGently(tcp::socket& socket, Watchdog& watchdog) {
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  watchdog.Arm(Clock::now() + std::chrono::milliseconds(500));
  char drain[4096];
  for (;;) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(drain), kTuple);
    if (ec) break;
  }
  watchdog.Disarm();
}

// Closes the connection that has waited longest for a request, so that a
// flood of silent connections never locks a new client out. False when
// every connection is busy.
bool Server::Impl::MakeRoom() {
  for (Connection& c : connections) {
    if (c.busy) continue;
    boost::system::error_code ignored;
    c.socket->shutdown(tcp::socket::shutdown_both, ignored);
    c.socket->cancel(ignored);
    c.busy = true;  // on its way out: never chosen twice
    return true;
  }
  return false;
}

asio::awaitable<void> Server::Impl::Session(tcp::socket socket) {
  auto self = connections.insert(connections.end(), Connection{&socket});
  struct Leave {
    std::list<Connection>& list;
    std::list<Connection>::iterator at;
    ~Leave() { list.erase(at); }
  } leave{connections, self};
  Watchdog watchdog(socket);
  beast::flat_buffer buffer;
  auto start = Clock::now();
  bool first = true;
  for (;;) {
    if (!first && buffer.size() == 0) {
      // Idle between requests: the next one starts with its first byte.
      watchdog.Arm(Clock::now() + limits.idle_timeout);
      auto [ec, n] = co_await socket.async_read_some(buffer.prepare(4096), kTuple);
      if (ec) co_return;
      buffer.commit(n);
      start = Clock::now();
    } else if (!first) {
      start = Clock::now();
    }
    first = false;

    bool replying = false;  // reply bytes may have gone out
    bool failed = false;
    Next next = Next::kClose;
    try {
      next = co_await ServeOne(socket, watchdog, buffer, start, replying, self->busy);
    } catch (...) {
      failed = true;
    }
    if (failed) {
      // Out of memory in the middle of a request, say: it fails alone.
      if (!replying) {
        try {
          co_await WritePlain(socket, watchdog, 500, "500 Internal Server Error");
        } catch (...) {
        }
      }
      co_return;
    }
    if (next == Next::kClose) co_return;
  }
}

asio::awaitable<Next> Server::Impl::ServeOne(tcp::socket& socket, Watchdog& watchdog, beast::flat_buffer& buffer,
                                             Clock::time_point start, bool& replying, bool& busy) {
  watchdog.Arm(start + limits.header_timeout);
  auto job = std::make_shared<Job>(socket.get_executor(), core::ScopedContext::WithCancel(root));
  Request& request = job->request;
  RequestParser parser(request, limits.max_body_bytes);
  parser.header_limit(static_cast<uint32_t>(limits.max_header_bytes));
  parser.body_limit(boost::none);
  auto [ec, ignored] = co_await bhttp::async_read_header(socket, buffer, parser, kTuple);
  if (ec == bhttp::error::header_limit) {
    co_await WritePlain(socket, watchdog, 431, "431 Request Header Fields Too Large");
    co_return Next::kClose;
  }
  if (ec) {
    // A malformed request is answered; a timeout or a closed connection is not.
    const bool malformed = ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
                           ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
    if (malformed) co_await WritePlain(socket, watchdog, 400, "400 Bad Request");
    co_return Next::kClose;
  }

  if (auto host = request.Get("Host")) request.host = std::string(*host);
  boost::system::error_code peer_ec;
  auto remote = socket.remote_endpoint(peer_ec);
  if (!peer_ec) request.peer = remote.address().to_string() + ":" + std::to_string(remote.port());
  if (!ParseTarget(request)) {
    co_await WritePlain(socket, watchdog, 400, "400 Bad Request");
    co_return Next::kClose;
  }
  if (parser.version() >= 11 && !request.Get("Host")) {
    co_await WritePlain(socket, watchdog, 400, "400 Bad Request: missing required Host header");
    co_return Next::kClose;
  }

  // The body, up to its limit and within the request's time.
  watchdog.Arm(start + limits.request_timeout);
  if (!parser.is_done()) {
    auto expect = request.Get("Expect");
    if (parser.version() >= 11 && expect && core::EqualFoldAscii(*expect, "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      co_await asio::async_write(socket, asio::buffer(kContinue), kTuple);
    }
    auto [body_ec, n] = co_await bhttp::async_read(socket, buffer, parser, kTuple);
    if (body_ec) request.body_complete = false;
  }
  const bool head_request = parser.is_head();
  const unsigned version = parser.version();
  bool keep_alive = parser.keep_alive() && request.body_complete;
  watchdog.Disarm();

  request.context = job->scope.context();
  busy = true;
  const Peer peer = co_await RunHandler(socket, job);
  job->scope.Cancel();
  if (peer == Peer::kGone) co_return Next::kClose;
  // A client that is done sending still gets its reply, then the end.
  if (peer == Peer::kDoneSending) keep_alive = false;

  // The reply, within its own time from now.
  Response& out = job->response;
  std::string head = ReplyHead(out, version, out.body.size(), keep_alive);
  if (head.empty()) {
    out = PlainFailure(500, "500 Internal Server Error");
    keep_alive = false;
    head = ReplyHead(out, version, out.body.size(), keep_alive);
  }
  std::array<asio::const_buffer, 2> bytes{asio::buffer(head),
                                          head_request ? asio::const_buffer() : asio::buffer(out.body)};
  replying = true;
  watchdog.Arm(Clock::now() + limits.write_timeout);
  auto [write_ec, written] = co_await asio::async_write(socket, bytes, kTuple);
  watchdog.Disarm();
  if (write_ec) co_return Next::kClose;
  if (!keep_alive) {
    co_await CloseGently(socket, watchdog);
    co_return Next::kClose;
  }
  busy = false;
  room.cancel();  // a client waiting at the cap may take this one's place now
  co_return Next::kNextRequest;
}

}  // namespace telvora::http
