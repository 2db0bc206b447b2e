#include <winsock2.h>

#include "http/listen.h"

namespace telvora::http {

// On Windows SO_REUSEADDR would let another socket bind the same port and
// take its connections; the exclusive option refuses any second bind.
// Windows needs no option to rebind past closing connections.
void SetListenOptions(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
  using Exclusive = boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
  acceptor.set_option(Exclusive(true), ec);
}

}  // namespace telvora::http
