// The options of a listening socket, which differ by system.
#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace telvora::http {

// Called between open and bind: a restart binds past connections of an
// earlier run that are still closing, and no second listener can take or
// share a port that one listens on (a second copy fails to bind).
void SetListenOptions(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec);

}  // namespace telvora::http
