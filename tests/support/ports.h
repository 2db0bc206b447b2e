// Loopback ports for tests.
#pragma once

#include <boost/asio.hpp>

namespace telvora::testing {

// A loopback port that nothing listens on: connections to it are refused.
inline uint16_t RefusedPort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return probe.local_endpoint().port();  // closed when the acceptor goes
}

}  // namespace telvora::testing
