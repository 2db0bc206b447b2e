#include "cloud/tunnel_windows.h"

#include <winsock2.h>
#include <windows.h>

#include <iphlpapi.h>

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/base64.h"
#include "core/text.h"

namespace telvora::cloud {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kMaxHead = 64 * 1024;

// One I/O thread for every relay, for the life of the process.
asio::io_context& Io() {
  static asio::io_context* io = [] {
    auto* context = new asio::io_context(1);
    new asio::executor_work_guard<asio::io_context::executor_type>(context->get_executor());
    std::thread([context] { context->run(); }).detach();
    return context;
  }();
  return *io;
}

// Who holds the connection's other end. Wine lists a connection in its table
// a moment after it was accepted, at times.
enum class Owner { kThisProcess, kOther, kNotListed };

Owner OwnerOf(const tcp::socket& socket) {
  boost::system::error_code ec;
  tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec || !peer.address().is_v4()) return Owner::kOther;
  tcp::endpoint local = socket.local_endpoint(ec);
  if (ec) return Owner::kOther;
  std::vector<char> table;
  for (int tries = 0; tries < 4; ++tries) {
    ULONG size = ULONG(table.size());
    DWORD got = ::GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE, AF_INET,
                                      TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    if (got == NO_ERROR) break;
    if (got != ERROR_INSUFFICIENT_BUFFER) return Owner::kNotListed;
    table.assign(size, 0);
  }
  if (table.empty()) return Owner::kNotListed;
  const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
  const DWORD peer_address = ::htonl(peer.address().to_v4().to_uint());
  for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = rows->table[i];
    if (row.dwLocalAddr == peer_address && ::ntohs(u_short(row.dwLocalPort)) == peer.port() &&
        ::ntohs(u_short(row.dwRemotePort)) == local.port()) {
      return row.dwOwningPid == ::GetCurrentProcessId() ? Owner::kThisProcess : Owner::kOther;
    }
  }
  return Owner::kNotListed;
}

// Whether the connection's other end is a socket of this process: the relay
// lends the proxy's credentials, so no other program may use it. A
// connection not yet listed is looked for again, for up to half a second.
asio::awaitable<bool> FromThisProcess(tcp::socket& socket) {
  Owner owner = OwnerOf(socket);
  for (int tries = 0; owner == Owner::kNotListed && tries < 50; ++tries) {
    asio::steady_timer pause(socket.get_executor(), std::chrono::milliseconds(10));
    co_await pause.async_wait(kTuple);
    owner = OwnerOf(socket);
  }
  co_return owner == Owner::kThisProcess;
}

// Reads up to the end of a header block into `head`; what follows it stays
// in `head` after the block. False on error or an oversized block.
asio::awaitable<bool> ReadHead(tcp::socket& socket, std::string& head, std::size_t& end) {
  std::array<char, 4096> chunk;
  for (;;) {
    if (auto at = head.find("\r\n\r\n"); at != std::string::npos) {
      end = at + 4;
      co_return true;
    }
    if (head.size() > kMaxHead) co_return false;
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(chunk), kTuple);
    if (ec) co_return false;
    head.append(chunk.data(), n);
  }
}

asio::awaitable<void> Pump(tcp::socket& from, tcp::socket& to) {
  std::array<char, 16384> buffer;
  for (;;) {
    auto [ec, n] = co_await from.async_read_some(asio::buffer(buffer), kTuple);
    if (ec) co_return;
    auto [wec, written] = co_await asio::async_write(to, asio::buffer(buffer.data(), n), kTuple);
    if (wec) co_return;
  }
}

std::string Cause(const boost::system::error_code& ec) {
  if (ec == asio::error::connection_refused) return "connection refused";
  if (ec == asio::error::timed_out) return "timed out";
  if (ec == asio::error::host_unreachable || ec == asio::error::network_unreachable) return "host unreachable";
  if (ec == asio::error::host_not_found || ec == asio::error::host_not_found_try_again) return "no such host";
  return ec.message();
}

class ProxyRelay : public Relay {
 public:
  ProxyRelay(const Proxy& proxy, const std::string& host, uint16_t port) : proxy_(proxy), acceptor_(Io()) {
    target_ = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
    connect_ = "CONNECT " + target_ + " HTTP/1.1\r\nHost: " + target_ +
               "\r\nUser-Agent: TelvoraConnector/" TELVORA_VERSION "\r\n";
    if (!proxy.user.empty()) {
      connect_ += "Proxy-Authorization: Basic " + core::Base64Encode(proxy.user + ":" + proxy.password) + "\r\n";
    }
    connect_ += "\r\n";
  }

  core::Status Listen() {
    boost::system::error_code ec;
    tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(at.protocol(), ec);
    if (!ec) {
      // No other socket may share the port.
      BOOL exclusive = TRUE;
      ::setsockopt(acceptor_.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
      acceptor_.bind(at, ec);
    }
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return core::Fail("relais du proxy impossible: " + ec.message());
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(Io(), Accept(), [](std::exception_ptr) {});
    return {};
  }

  uint16_t port() const override { return port_; }

  uint64_t Mark() const override {
    std::lock_guard lock(mu_);
    return failures_;
  }

  std::optional<std::string> FailureSince(uint64_t mark) const override {
    std::lock_guard lock(mu_);
    if (failures_ > mark) return last_failure_;
    if (waiting_ > 0) return ProxySilent(proxy_);
    return std::nullopt;
  }

 private:
  asio::awaitable<void> Accept() {
    for (;;) {
      auto [ec, client] = co_await acceptor_.async_accept(kTuple);
      if (ec) {
        if (ec == asio::error::operation_aborted) co_return;
        continue;  // one connection's failure, not the relay's
      }
      asio::co_spawn(Io(), Serve(std::move(client)), [](std::exception_ptr) {});
    }
  }

  // The part of one connection that waits for the proxy: counted, so that a
  // transport that gives up meanwhile can tell the proxy stayed silent.
  struct Waiting {
    explicit Waiting(const ProxyRelay& relay) : relay(relay) {
      std::lock_guard lock(relay.mu_);
      ++relay.waiting_;
    }
    void End() {
      if (ended) return;
      ended = true;
      std::lock_guard lock(relay.mu_);
      --relay.waiting_;
    }
    ~Waiting() { End(); }
    const ProxyRelay& relay;
    bool ended = false;
  };

  asio::awaitable<void> Serve(tcp::socket client) {
    if (!co_await FromThisProcess(client)) co_return;
    std::string head;
    std::size_t end = 0;
    if (!co_await ReadHead(client, head, end)) co_return;
    // WinHTTP's own CONNECT, which may hold the request's headers, ends here.
    std::string_view line = std::string_view(head).substr(0, head.find("\r\n"));
    if (!core::EqualFoldAscii(line, "CONNECT " + target_ + " HTTP/1.1") &&
        !core::EqualFoldAscii(line, "CONNECT " + target_ + " HTTP/1.0")) {
      co_await asio::async_write(client, asio::buffer(std::string_view("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")), kTuple);
      co_return;
    }
    if (head.size() > end) co_return;  // nothing may come before the tunnel's answer

    auto up = std::make_shared<tcp::socket>(Io());
    auto open = std::make_shared<bool>(false);
    auto gone = std::make_shared<bool>(false);
    // A transport that gives up before the proxy answers closes its side:
    // the wait for the proxy ends with it.
    client.async_wait(tcp::socket::wait_read, [up, open, gone](boost::system::error_code) {
      if (*open) return;
      *gone = true;
      boost::system::error_code ignored;
      up->close(ignored);
    });
    Waiting waiting(*this);
    auto fail = [&](std::string cause) {
      waiting.End();
      if (*gone) return;  // nobody waits for this answer any more
      std::lock_guard lock(mu_);
      ++failures_;
      last_failure_ = std::move(cause);
    };

    tcp::resolver resolver(Io());
    auto [rec, endpoints] = co_await resolver.async_resolve(proxy_.host, std::to_string(proxy_.port), kTuple);
    if (rec) {
      fail(ProxyUnreachable(proxy_, Cause(rec)));
      co_return;
    }
    auto [cec, ignored_endpoint] = co_await asio::async_connect(*up, endpoints, kTuple);
    if (cec) {
      fail(ProxyUnreachable(proxy_, Cause(cec)));
      co_return;
    }
    auto [wec, w] = co_await asio::async_write(*up, asio::buffer(connect_), kTuple);
    std::string answer;
    std::size_t answer_end = 0;
    if (wec || !co_await ReadHead(*up, answer, answer_end)) {
      fail(ProxyUnreachable(proxy_, "connexion fermée sans réponse"));
      co_return;
    }
    // "HTTP/1.1 407 Proxy Authentication Required": the status and its words.
    std::string_view status = StatusWords(answer);
    if (!answer.starts_with("HTTP/1.") || !status.starts_with("2")) {
      fail(ProxyRefused(proxy_, status.empty() ? std::string_view(answer).substr(0, answer.find("\r\n")) : status));
      co_return;
    }
    *open = true;
    waiting.End();
    if (*gone) co_return;
    std::string reply = "HTTP/1.1 200 Connection established\r\n\r\n" + answer.substr(answer_end);
    auto [rwec, rw] = co_await asio::async_write(client, asio::buffer(reply), kTuple);
    if (rwec) co_return;
    co_await (Pump(client, *up) || Pump(*up, client));
  }

  Proxy proxy_;
  std::string target_;
  std::string connect_;
  tcp::acceptor acceptor_;
  uint16_t port_ = 0;
  mutable std::mutex mu_;
  mutable int waiting_ = 0;
  uint64_t failures_ = 0;
  std::string last_failure_;
};

}  // namespace

core::Result<Relay*> Relay::For(const Proxy& proxy, const std::string& host, uint16_t port) {
  static std::mutex mu;
  static auto* relays = new std::map<std::string, std::unique_ptr<ProxyRelay>>();
  const std::string key = proxy.scheme + '\n' + proxy.Name() + '\n' + proxy.user + '\n' + proxy.password + '\n' +
                          core::LowerAscii(host) + '\n' + std::to_string(port);
  std::lock_guard lock(mu);
  if (auto found = relays->find(key); found != relays->end()) return found->second.get();
  auto relay = std::make_unique<ProxyRelay>(proxy, host, port);
  RETURN_IF_ERROR(relay->Listen());
  return relays->emplace(key, std::move(relay)).first->second.get();
}

}  // namespace telvora::cloud
