// A raw HTTP/1.1 client for tests: sends bytes exactly as given and reads
// replies as a browser's network stack would, over a real TCP connection.
#pragma once

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <optional>
#include <string>

#include "support/system.h"

namespace telvora::testing {

struct Reply {
  int status = 0;
  boost::beast::http::fields headers;
  std::string body;
  bool keep_alive = true;

  std::string header(std::string_view name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : std::string(it->value());
  }
  bool has(std::string_view name) const { return headers.find(name) != headers.end(); }
};

class RawClient {
 public:
  explicit RawClient(uint16_t port, std::chrono::milliseconds read_timeout = std::chrono::seconds(10))
      : socket_(io_) {
    socket_.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    SetReceiveTimeout(socket_, read_timeout);
  }

  void Send(std::string_view bytes) { boost::asio::write(socket_, boost::asio::buffer(bytes)); }

  // The next reply, or nullopt when the connection ends (or the read times
  // out) before one arrives. `head`: the reply to a HEAD request has no body.
  std::optional<Reply> Read(bool head = false) {
    namespace http = boost::beast::http;
    http::response_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    parser.header_limit(1 << 20);
    parser.skip(head);
    boost::system::error_code ec;
    http::read(socket_, buffer_, parser, ec);
    if (ec) return std::nullopt;
    auto& res = parser.get();
    Reply reply;
    reply.status = res.result_int();
    reply.headers = res.base();
    reply.body = res.body();
    reply.keep_alive = res.keep_alive();
    return reply;
  }

  std::optional<Reply> Request(std::string_view bytes, bool head = false) {
    Send(bytes);
    return Read(head);
  }

  // True when the server closes the connection (end of stream or reset)
  // before the read times out.
  bool WaitClosed() {
    char c;
    boost::system::error_code ec;
    if (buffer_.size() > 0) return false;
    socket_.read_some(boost::asio::buffer(&c, 1), ec);
    return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
  }

  boost::asio::ip::tcp::socket& socket() { return socket_; }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

// "GET /path HTTP/1.1" with the given Host and extra header lines.
inline std::string Get(std::string_view method, std::string_view target,
                       std::string_view host = "127.0.0.1:17891", std::string_view extra = "",
                       std::string_view body = "") {
  std::string req = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  req += "Host: " + std::string(host) + "\r\n";
  req += extra;
  if (!body.empty() || method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n";
  req += body;
  return req;
}

}  // namespace telvora::testing
