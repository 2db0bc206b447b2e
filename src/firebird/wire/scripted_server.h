// Servers and replies for the wire tests, over a real loopback socket.
#pragma once

#include <array>
#include <boost/asio.hpp>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "firebird/wire/protocol.h"
#include "firebird/wire/statement_protocol.h"
#include "firebird/wire/xdr.h"

namespace telvora::firebird::wire {

// A server that sends every byte of its script at once, then, given `more`,
// the bytes that `more` makes, again and again until the client goes; it
// keeps what the client sends until the client closes.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<uint8_t> script, std::function<std::vector<uint8_t>()> more = {})
      : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}),
        script_(std::move(script)),
        more_(std::move(more)) {
    thread_ = std::thread([this] {
      boost::system::error_code ec;
      boost::asio::ip::tcp::socket peer(io_);
      acceptor_.accept(peer, ec);
      if (ec) return;
      // Writes on while the client reads: its requests are read meanwhile.
      std::thread writer([&] {
        boost::system::error_code failed;
        boost::asio::write(peer, boost::asio::buffer(script_), failed);
        while (more_ && !failed) boost::asio::write(peer, boost::asio::buffer(more_()), failed);
      });
      std::array<uint8_t, 4096> chunk;
      for (;;) {
        std::size_t n = peer.read_some(boost::asio::buffer(chunk), ec);
        if (ec) break;
        received_.insert(received_.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
      }
      peer.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
      writer.join();
    });
  }
  // What the client sent, once it has closed.
  const std::vector<uint8_t>& Received() {
    if (thread_.joinable()) thread_.join();
    return received_;
  }
  ~ScriptedServer() {
    if (thread_.joinable()) thread_.join();
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::vector<uint8_t> script_;
  std::function<std::vector<uint8_t>()> more_;
  std::vector<uint8_t> received_;
  std::thread thread_;
};

// The server's accept of the connect, in form `op`, for protocol `version`.
inline void Accept(XdrOut& out, int32_t op, int32_t version) {
  out.Int32(op);
  out.Int32(version);
  out.Int32(kArchGeneric);
  out.Int32(kPtypeLazySend);
}

// A successful op_response giving `object`, with `data`.
inline void Success(XdrOut& out, int32_t object, std::span<const uint8_t> data = {}) {
  out.Int32(op_response);
  out.Int32(object);
  out.Int64(0);
  out.Bytes(data);
  out.Int32(isc_arg_gds);
  out.Int32(0);
  out.Int32(isc_arg_end);
}

// An information reply built item by item, as the server writes it.
class InfoReply {
 public:
  InfoReply& Tag(uint8_t tag) {
    bytes_.push_back(tag);
    return *this;
  }
  InfoReply& Number(uint8_t tag, int32_t value) {
    bytes_.insert(bytes_.end(), {tag, 4, 0});
    for (int i = 0; i < 4; ++i) bytes_.push_back(uint8_t(uint32_t(value) >> (8 * i)));
    return *this;
  }
  InfoReply& Text(uint8_t tag, std::string_view text) {
    bytes_.insert(bytes_.end(), {tag, uint8_t(text.size()), uint8_t(text.size() >> 8)});
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
  }
  InfoReply& Var(int32_t index, int32_t type, int32_t sub_type, int32_t scale, int32_t length,
                 std::string_view name) {
    return Number(kInfoSqlSqldaSeq, index)
        .Number(kInfoSqlType, type)
        .Number(kInfoSqlSubType, sub_type)
        .Number(kInfoSqlScale, scale)
        .Number(kInfoSqlLength, length)
        .Text(kInfoSqlField, name)
        .Text(kInfoSqlRelation, "PRODUIT")
        .Text(kInfoSqlAlias, name)
        .Tag(kInfoSqlDescribeEnd);
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace telvora::firebird::wire
