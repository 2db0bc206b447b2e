// A loopback TCP proxy in front of a real server that passes the server's
// first reply of each connection to the client and then holds every later
// byte of the server: a server that answers the negotiation and goes quiet.
#pragma once

#include <boost/asio.hpp>

#include <array>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace telvora::testing {

class StallProxy {
 public:
  StallProxy(std::string upstream_host, uint16_t upstream_port)
      : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}),
        upstream_(boost::asio::ip::make_address(upstream_host), upstream_port) {
    Accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~StallProxy() {
    io_.stop();
    thread_.join();
  }
  StallProxy(const StallProxy&) = delete;
  StallProxy& operator=(const StallProxy&) = delete;

  uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  using tcp = boost::asio::ip::tcp;
  struct Pair {
    explicit Pair(boost::asio::io_context& io) : client(io), server(io) {}
    tcp::socket client, server;
    std::array<char, 16384> up{}, down{};
  };

  void Accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket client) {
      if (ec) return;
      auto pair = std::make_shared<Pair>(io_);
      pair->client = std::move(client);
      pairs_.push_back(pair);
      pair->server.async_connect(upstream_, [this, pair](boost::system::error_code ec2) {
        if (ec2) return;
        Up(pair);
        // The server's first reply only; what follows stays unread.
        pair->server.async_read_some(boost::asio::buffer(pair->down), [pair](boost::system::error_code e, std::size_t n) {
          if (!e) boost::asio::async_write(pair->client, boost::asio::buffer(pair->down, n), [pair](auto, auto) {});
        });
      });
      Accept();
    });
  }

  void Up(std::shared_ptr<Pair> pair) {
    pair->client.async_read_some(boost::asio::buffer(pair->up), [this, pair](boost::system::error_code e, std::size_t n) {
      if (e) return;
      boost::asio::async_write(pair->server, boost::asio::buffer(pair->up, n), [this, pair](boost::system::error_code e2, std::size_t) {
        if (!e2) Up(pair);
      });
    });
  }

  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
  tcp::endpoint upstream_;
  std::vector<std::shared_ptr<Pair>> pairs_;  // held open until the proxy goes
  std::thread thread_;
};

}  // namespace telvora::testing
