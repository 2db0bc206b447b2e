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

// One request on its way through a worker thread. Shared by the connection
// and the worker; the timer lives as long as the last of them.
struct Job {
  Job(asio::any_io_executor executor, core::ScopedContext s) : scope(std::move(s)), wake(std::move(executor)) {}
  Request request;
  Response response;
  core::ScopedContext scope;
  // How the request came, for its reply; I/O thread only.
  unsigned version = 11;
  bool head = false;
  bool keep_alive = false;
  bool done = false;        // touched on the I/O thread only
  asio::steady_timer wake;  // cancelled on the I/O thread when done
};

// What the client did while its handler ran.
enum class Peer { kWaiting, kDoneSending, kGone };

bool SafeMethod(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE";
}

// Room for the header block, the body and one read beyond them.
constexpr std::size_t kReadSlack = 64 << 10;

}  // namespace

struct Server::Impl {
  class Connection;

  Impl(Listener l, Handler h, Limits lim)
      : listener(std::move(l)), handler(std::move(h)), limits(lim),
        root(core::ScopedContext::WithCancel(core::Context())), room(io()),
        workers(lim.max_workers, lim.safe_method_workers) {}

  asio::io_context& io() { return listener.impl_->io; }

  asio::awaitable<void> AcceptLoop();
  asio::awaitable<void> Session(tcp::socket socket);
  // Open connections not already on their way out.
  std::size_t Staying() const;
  // Closes one connection to make room for a new client and returns nullopt;
  // when none may be closed yet, the time from which one may (max() when
  // every one is running its handler).
  std::optional<Clock::time_point> MakeRoom();
  // Hands the job to a free worker thread; false when none it may take is free.
  bool StartWorker(const std::shared_ptr<Job>& job, bool safe);

  // The open connections, oldest first; I/O thread only. Declared before
  // them so that it outlives the connections, which the event loop ends last.
  std::list<Connection*> connections;
  Listener listener;
  Handler handler;
  Limits limits;
  core::ScopedContext root;
  std::optional<core::Error> failure;  // of the accept loop; I/O thread only
  asio::steady_timer room;  // wakes the accept loop when a connection may make room
  // Last, so that it is destroyed first: its threads use everything above.
  WorkerPool workers;
};

// One client's connection: its requests are read, dispatched to a worker and
// answered one after another, each step under its own limits. I/O thread only.
class Server::Impl::Connection {
 public:
  Connection(Impl& server, tcp::socket socket)
      : server_(server), limits_(server.limits), socket_(std::move(socket)), watchdog_(socket_),
        buffer_(limits_.max_header_bytes + limits_.max_body_bytes + kReadSlack), since_(Clock::now()) {
    self_ = server_.connections.insert(server_.connections.end(), this);
  }
  ~Connection() { server_.connections.erase(self_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  asio::awaitable<void> Run();

  bool leaving() const { return phase_ == Phase::kLeaving; }
  // From when this connection may be closed to make room: max() while its
  // handler runs.
  Clock::time_point EvictableFrom() const;
  void Evict();

 private:
  enum class Phase {
    kWaiting,   // for a request, or the rest of one
    kHandling,  // its handler runs
    kReplying,  // reply bytes may have gone out
    kLeaving,   // closed to make room
  };
  void Enter(Phase phase);

  // The next request, read whole (or its body cut at its limit or time);
  // nullptr when the connection is to close, answered (400, 431) or not.
  asio::awaitable<std::shared_ptr<Job>> ReadRequest(bool first);
  // Runs the handler on a worker while watching the client.
  asio::awaitable<Peer> Dispatch(std::shared_ptr<Job> job);
  // Writes the job's reply; false when the connection is to close.
  asio::awaitable<bool> WriteReply(Job& job, Peer peer);
  asio::awaitable<void> WritePlain(int status, std::string_view text);
  asio::awaitable<void> CloseGently();

  Impl& server_;
  const Limits& limits_;
  tcp::socket socket_;
  Watchdog watchdog_;
  beast::flat_buffer buffer_;
  Phase phase_ = Phase::kWaiting;
  Clock::time_point since_;  // the phase's start; while replying, the last progress
  std::list<Connection*>::iterator self_;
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
      // At the cap the new client waits, unread, until a connection may
      // make room for it.
      while (Staying() >= limits.max_connections) {
        auto wait_until = MakeRoom();
        if (!wait_until) break;
        room.expires_at(*wait_until);
        co_await room.async_wait(kTuple);
      }
      try {
        asio::co_spawn(acceptor.get_executor(), Session(std::move(socket)), [this](std::exception_ptr) {
          // What a connection throws has been answered where it could be.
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

asio::awaitable<void> Server::Impl::Session(tcp::socket socket) {
  Connection connection(*this, std::move(socket));
  co_await connection.Run();
}

std::size_t Server::Impl::Staying() const {
  return static_cast<std::size_t>(
      std::count_if(connections.begin(), connections.end(), [](const Connection* c) { return !c->leaving(); }));
}

std::optional<Clock::time_point> Server::Impl::MakeRoom() {
  Connection* victim = nullptr;
  Clock::time_point first = Clock::time_point::max();
  for (Connection* c : connections) {
    if (auto from = c->EvictableFrom(); from < first) {
      first = from;
      victim = c;
    }
  }
  if (victim == nullptr || first > Clock::now()) return first;
  victim->Evict();
  return std::nullopt;
}

bool Server::Impl::StartWorker(const std::shared_ptr<Job>& job, bool safe) {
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
      // Nothing to be done: the connection ends with the server.
    }
  };
  return workers.TryRun(work, safe);
}

Clock::time_point Server::Impl::Connection::EvictableFrom() const {
  switch (phase_) {
    case Phase::kWaiting:
      return since_ + limits_.request_grace;
    case Phase::kReplying:
      return since_ + limits_.stalled_reply;
    case Phase::kHandling:
    case Phase::kLeaving:
      break;
  }
  return Clock::time_point::max();
}

void Server::Impl::Connection::Evict() {
  boost::system::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.cancel(ignored);
  phase_ = Phase::kLeaving;
}

void Server::Impl::Connection::Enter(Phase phase) {
  if (phase_ == Phase::kLeaving) return;
  phase_ = phase;
  since_ = Clock::now();
  // A client waiting at the cap may take this place once it counts as idle.
  if (phase != Phase::kHandling) server_.room.cancel();
}

asio::awaitable<void> Server::Impl::Connection::Run() {
  for (bool first = true;; first = false) {
    bool go_on = false;
    bool failed = false;
    try {
      if (auto job = co_await ReadRequest(first)) {
        Peer peer = co_await Dispatch(job);
        go_on = co_await WriteReply(*job, peer);
      }
    } catch (...) {
      failed = true;
    }
    if (failed) {
      // Out of memory in the middle of a request, say: it fails alone.
      if (phase_ != Phase::kReplying && phase_ != Phase::kLeaving) {
        try {
          co_await WritePlain(500, "500 Internal Server Error");
        } catch (...) {
        }
      }
      co_return;
    }
    if (!go_on) co_return;
  }
}

asio::awaitable<std::shared_ptr<Job>> Server::Impl::Connection::ReadRequest(bool first) {
  // A connection's first request starts at the accept; a later one with its
  // first byte.
  auto start = since_;
  if (!first && buffer_.size() == 0) {
    watchdog_.Arm(Clock::now() + limits_.idle_timeout);
    auto [ec, n] = co_await socket_.async_read_some(buffer_.prepare(4096), kTuple);
    if (ec) co_return nullptr;
    buffer_.commit(n);
    start = Clock::now();
  } else if (!first) {
    start = Clock::now();
  }

  watchdog_.Arm(start + limits_.header_timeout);
  auto job = std::make_shared<Job>(socket_.get_executor(), core::ScopedContext::WithCancel(server_.root));
  Request& request = job->request;
  RequestParser parser(request, limits_);
  auto [ec, ignored] = co_await bhttp::async_read_header(socket_, buffer_, parser, kTuple);
  if (ec == bhttp::error::header_limit) {
    co_await WritePlain(431, "431 Request Header Fields Too Large");
    co_return nullptr;
  }
  if (ec) {
    // A malformed request is answered; a timeout or a closed connection is not.
    const bool malformed = ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
                           ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
    if (malformed && !leaving()) co_await WritePlain(400, "400 Bad Request");
    co_return nullptr;
  }

  if (auto host = request.Get("Host")) request.host = std::string(*host);
  boost::system::error_code peer_ec;
  auto remote = socket_.remote_endpoint(peer_ec);
  if (!peer_ec) request.peer = remote.address().to_string() + ":" + std::to_string(remote.port());
  if (!ParseTarget(request)) {
    co_await WritePlain(400, "400 Bad Request");
    co_return nullptr;
  }
  if (parser.version() >= 11 && !request.Get("Host")) {
    co_await WritePlain(400, "400 Bad Request: missing required Host header");
    co_return nullptr;
  }

  // The body, up to its limit and within the request's time.
  watchdog_.Arm(start + limits_.request_timeout);
  if (!parser.is_done()) {
    auto expect = request.Get("Expect");
    if (parser.version() >= 11 && expect && core::EqualFoldAscii(*expect, "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      co_await asio::async_write(socket_, asio::buffer(kContinue), kTuple);
    }
    auto [body_ec, n] = co_await bhttp::async_read(socket_, buffer_, parser, kTuple);
    if (body_ec == bhttp::error::buffer_overflow) {
      // Chunk framing that never ends: no body is worth holding it.
      co_await WritePlain(400, "400 Bad Request");
      co_return nullptr;
    }
    if (body_ec) request.body_complete = false;
  }
  watchdog_.Disarm();
  if (leaving()) co_return nullptr;
  job->version = parser.version();
  job->head = parser.is_head();
  job->keep_alive = parser.keep_alive() && request.body_complete;
  co_return job;
}

// Watches the client while the handler runs: end of stream (the client is
// gone, or only done sending) ends the request's context, and the reply is
// still written; a reset means nobody will read it.
asio::awaitable<Peer> Server::Impl::Connection::Dispatch(std::shared_ptr<Job> job) {
  Enter(Phase::kHandling);
  job->request.context = job->scope.context();
  // Quick requests free their thread in moments; only when none comes free
  // within the wait is the request refused. Nothing is left waiting then.
  const bool safe = SafeMethod(job->request.method);
  const auto give_up = Clock::now() + limits_.worker_wait;
  while (!server_.StartWorker(job, safe)) {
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
                           socket_.async_wait(tcp::socket::wait_read, kTuple));
    if (which.index() == 0) continue;
    // Readable while the handler runs: end of stream, a reset, or more
    // bytes (left for later).
    watching = false;
    char probe;
    boost::system::error_code ec, ignored;
    socket_.non_blocking(true, ignored);  // this peek only: async operations are unaffected
    socket_.receive(asio::buffer(&probe, 1), tcp::socket::message_peek, ec);
    socket_.non_blocking(false, ignored);
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again && ec != asio::error::interrupted) {
      peer = ec == asio::error::eof ? Peer::kDoneSending : Peer::kGone;
      job->scope.Cancel();
    }
  }
  job->scope.Cancel();
  co_return peer;
}

asio::awaitable<bool> Server::Impl::Connection::WriteReply(Job& job, Peer peer) {
  if (peer == Peer::kGone || leaving()) co_return false;
  // A client that is done sending still gets its reply, then the end.
  bool keep_alive = job.keep_alive && peer != Peer::kDoneSending;
  Response& out = job.response;
  std::string head = ReplyHead(out, job.version, out.body.size(), keep_alive);
  if (head.empty()) {
    out = PlainFailure(500, "500 Internal Server Error");
    keep_alive = false;
    head = ReplyHead(out, job.version, out.body.size(), keep_alive);
  }
  std::array<asio::const_buffer, 2> bytes{asio::buffer(head),
                                          job.head ? asio::const_buffer() : asio::buffer(out.body)};
  // Within its own time from now; each step forward keeps it from being
  // taken for stalled.
  Enter(Phase::kReplying);
  watchdog_.Arm(Clock::now() + limits_.write_timeout);
  auto progress = [this](const boost::system::error_code& ec, std::size_t) -> std::size_t {
    since_ = Clock::now();
    return ec ? 0 : 64 << 10;
  };
  auto [write_ec, written] = co_await asio::async_write(socket_, bytes, progress, kTuple);
  watchdog_.Disarm();
  if (write_ec) co_return false;
  if (!keep_alive) {
    co_await CloseGently();
    co_return false;
  }
  Enter(Phase::kWaiting);
  co_return true;
}

asio::awaitable<void> Server::Impl::Connection::WritePlain(int status, std::string_view text) {
  Response out = PlainFailure(status, text);
  out.body.pop_back();  // these carry no final newline
  std::string bytes = ReplyHead(out, 11, out.body.size(), false) + out.body;
  Enter(Phase::kReplying);
  watchdog_.Arm(Clock::now() + limits_.write_timeout);
  co_await asio::async_write(socket_, asio::buffer(bytes), kTuple);
  watchdog_.Disarm();
  co_await CloseGently();
}

// Ends the sending side, then reads and drops what the client still sends
// for a moment: closing with unread bytes would reset the connection and
// could destroy the reply before the client has read it.
asio::awaitable<void> Server::Impl::Connection::CloseGently() {
  boost::system::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  watchdog_.Arm(Clock::now() + std::chrono::milliseconds(500));
  char drain[4096];
  for (;;) {
    auto [ec, n] = co_await socket_.async_read_some(asio::buffer(drain), kTuple);
    if (ec) break;
  }
  watchdog_.Disarm();
}

}  // namespace telvora::http
