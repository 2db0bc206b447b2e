// Loopback ports for tests.
#pragma once

#include <boost/asio.hpp>
#include <vector>

namespace telvora::testing {

// A loopback port that nothing listens on: connections to it are refused.
inline uint16_t RefusedPort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return probe.local_endpoint().port();  // closed when the acceptor goes
}

// A listening socket whose accept queue is full: connections to it hang.
class SilentPort {
 public:
  SilentPort() : acceptor_(io_) {
    boost::asio::ip::tcp::endpoint at(boost::asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(at.protocol());
    acceptor_.bind(at);
    acceptor_.listen(0);
    auto target = acceptor_.local_endpoint();
    for (int i = 0; i < 4; ++i) {
      fillers_.emplace_back(io_);
      // The connection is asked for at once; the loop that would complete
      // it never runs, and the server never accepts it.
      fillers_.back().async_connect(target, [](boost::system::error_code) {});
    }
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::vector<boost::asio::ip::tcp::socket> fillers_;
};

// A port whose connections the system accepts and nothing ever answers:
// the TCP check passes, every exchange after it waits.
class MutePort {
 public:
  MutePort() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {}
  uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
};

}  // namespace telvora::testing
