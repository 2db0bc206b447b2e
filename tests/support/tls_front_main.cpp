// tls_front CERT KEY: the TLS end of the proxy tests' tunnels. Each
// connection first names its upstream in one plain line, "UPSTREAM <port>\n"
// (the tests' recording proxy writes it), then speaks TLS with CERT; the
// decrypted bytes go to and from 127.0.0.1:<port>, the ingestion stand-in,
// so the stand-in receives what came through the tunnel. Prints its port and
// serves until it is ended (scripts/tls-front.sh).
#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ssl.hpp>

#include <array>
#include <cstdio>
#include <string>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

template <typename From, typename To>
asio::awaitable<void> Pump(From& from, To& to) {
  std::array<char, 16384> chunk;
  for (;;) {
    auto [ec, n] = co_await from.async_read_some(asio::buffer(chunk), kTuple);
    if (ec) co_return;
    auto [wec, written] = co_await asio::async_write(to, asio::buffer(chunk.data(), n), kTuple);
    if (wec) co_return;
  }
}

asio::awaitable<void> Serve(tcp::socket client, asio::ssl::context& tls) {
  std::string line;
  char c = 0;
  while (line.size() < 64) {
    auto [ec, n] = co_await asio::async_read(client, asio::buffer(&c, 1), kTuple);
    if (ec) co_return;
    if (c == '\n') break;
    line += c;
  }
  if (!line.starts_with("UPSTREAM ")) co_return;
  tcp::socket upstream(client.get_executor());
  auto [cec] = co_await upstream.async_connect(
      {asio::ip::make_address("127.0.0.1"), uint16_t(std::stoi(line.substr(9)))}, kTuple);
  if (cec) co_return;
  asio::ssl::stream<tcp::socket&> secure(client, tls);
  auto [hec] = co_await secure.async_handshake(asio::ssl::stream_base::server, kTuple);
  if (hec) co_return;
  co_await (Pump(secure, upstream) || Pump(upstream, secure));
}

asio::awaitable<void> Accept(tcp::acceptor& acceptor, asio::ssl::context& tls) {
  for (;;) {
    auto [ec, client] = co_await acceptor.async_accept(kTuple);
    if (ec) co_return;
    asio::co_spawn(acceptor.get_executor(), Serve(std::move(client), tls), asio::detached);
  }
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tls_front CERT KEY\n");
    return 2;
  }
  asio::ssl::context tls(asio::ssl::context::tls_server);
  tls.use_certificate_chain_file(argv[1]);
  tls.use_private_key_file(argv[2], asio::ssl::context::pem);
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  asio::co_spawn(io, Accept(acceptor, tls), asio::detached);
  std::printf("%u\n", unsigned(acceptor.local_endpoint().port()));
  std::fflush(stdout);
  io.run();
  return 0;
}
