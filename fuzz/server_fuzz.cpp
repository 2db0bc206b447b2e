// The whole console fed raw bytes over a real connection: every reply is
// well-formed HTTP, no header holds CR or LF (a split header would show as a
// header of its own, such as Set-Cookie), every Location stays on this
// origin, and nothing crashes, hangs or leaks.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "app/handler.h"
#include "config/manager.h"

namespace {

using namespace telvora;

struct Console {
  Console() {
    char pattern[] = "/tmp/telvora-fuzz-server-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    folder = pattern;
    manager.emplace(std::string(pattern) + "/Telvora/config.json", config::DefaultProtector(std::string(pattern) + "/Telvora"));
    auto listener = http::Listener::Listen("127.0.0.1", 0);
    if (!listener) std::abort();
    port = listener->port();
    // Actions end at once: no database, nothing uploaded.
    auto load = [](const core::Context&, config::Config, int64_t,
                   app::ActionProgress&) -> core::Result<app::LoadedProducts> { return core::Fail("pas de base"); };
    auto send = [](const core::Context&, config::Config, std::span<const product::Item>,
                   app::ActionProgress&) -> core::Result<int64_t> { return 0; };
    http::Limits limits = app::ServerLimits();
    limits.header_timeout = limits.idle_timeout = std::chrono::milliseconds(300);
    limits.request_timeout = std::chrono::milliseconds(600);
    server.emplace(std::move(*listener), app::newHandler(*manager, load, send), limits);
    thread = std::thread([this] { (void)server->Serve(); });
  }
  std::string folder;
  std::optional<config::Manager> manager;
  std::optional<http::Server> server;
  std::thread thread;
  uint16_t port = 0;
};

std::string Exchange(uint16_t port, std::string_view request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0) std::abort();
  if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    // libFuzzer's timer may interrupt the connect, which then goes on alone.
    if (errno != EINTR) std::abort();
    pollfd p{fd, POLLOUT, 0};
    while (::poll(&p, 1, 60000) < 0 && errno == EINTR) {
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) std::abort();
  }
  linger no_wait{1, 0};  // no TIME_WAIT left behind by each run
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &no_wait, sizeof no_wait);
  std::size_t sent = 0;
  while (sent < request.size()) {
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may close early, after a 400 say
    sent += std::size_t(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string replies;
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // A hang shows as libFuzzer's own timeout (-timeout=10 in scripts/fuzz.sh);
    // this is only the last resort. libFuzzer's timer interrupts the wait.
    int ready = ::poll(&p, 1, 60000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready != 1) std::abort();
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    replies.append(buf, std::size_t(n));
  }
  ::close(fd);
  return replies;
}

void Check(std::string_view replies) {
  namespace bhttp = boost::beast::http;
  while (!replies.empty()) {
    bhttp::response_parser<bhttp::string_body> parser;
    parser.eager(true);
    parser.header_limit(4 << 20);
    parser.body_limit(64 << 20);
    boost::system::error_code ec;
    std::size_t used = parser.put(boost::asio::buffer(replies.data(), replies.size()), ec);
    if (ec || !parser.is_done()) std::abort();  // not one well-formed reply
    replies.remove_prefix(used);
    const auto& res = parser.get();
    if (res.find(bhttp::field::set_cookie) != res.end()) std::abort();
    for (const auto& field : res) {
      if (field.value().find_first_of("\r\n") != std::string_view::npos) std::abort();
    }
    if (auto location = res.find(bhttp::field::location); location != res.end()) {
      // Where it leads is its path; the query after "?" goes along as sent.
      std::string_view l = location->value().substr(0, location->value().find('?'));
      const bool here = (l.starts_with("/") && !l.starts_with("//")) || l.starts_with("./");
      if (!here || l.find('\\') != std::string_view::npos) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Console* console = [] {
    auto* c = new Console();  // serves for the whole run
    static std::string folder = c->folder;
    std::atexit([] { std::filesystem::remove_all(folder); });
    return c;
  }();
  std::string request(reinterpret_cast<const char*>(data), size);
  // A reply to HEAD has no body for its length: not to be told apart here.
  for (std::size_t at = request.find("HEAD"); at != std::string::npos; at = request.find("HEAD", at)) {
    request.replace(at, 4, "PUTS");
  }
  Check(Exchange(console->port, request));
  return 0;
}
