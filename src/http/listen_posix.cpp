#include "http/listen.h"

namespace telvora::http {

// Here address reuse only lets a bind pass connections in TIME_WAIT; it never
// lets two sockets listen on one port.
void SetListenOptions(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
  acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true), ec);
}

}  // namespace telvora::http
