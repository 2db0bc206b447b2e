// Servers and replies for the wire tests and benchmarks, over a real
// loopback socket.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <boost/asio.hpp>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "firebird/testing/test_bytes.h"
#include "firebird/wire/connection.h"
#include "firebird/wire/internal/protocol.h"
#include "firebird/wire/statement_protocol.h"
#include "firebird/wire/xdr.h"

namespace telvora::firebird::wire {

// A server that sends every byte of its script at once, then, given `more`,
// the bytes that `more` makes, again and again until the client goes; it
// keeps what the client sends until the client closes (or, `hang_up`,
// ends its side once the script is sent, as a server that goes). It serves
// `connections` connections so, one after another, each the same way (a
// Reader's TCP check takes one); Received() is the last one's,
// ReceivedByEach() every one's.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<uint8_t> script, std::function<std::vector<uint8_t>()> more = {},
                          int connections = 1, bool hang_up = false)
      : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}),
        script_(std::move(script)),
        more_(std::move(more)),
        hang_up_(hang_up) {
    thread_ = std::thread([this, connections] {
      for (int i = 0; i < connections; ++i) {
        received_.clear();
        if (!Serve()) return;
        each_.push_back(received_);
      }
    });
  }
  // What the client sent, once it has closed.
  const std::vector<uint8_t>& Received() {
    if (thread_.joinable()) thread_.join();
    return received_;
  }
  const std::vector<std::vector<uint8_t>>& ReceivedByEach() {
    if (thread_.joinable()) thread_.join();
    return each_;
  }
  ~ScriptedServer() {
    if (thread_.joinable()) thread_.join();
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  bool Serve() {
    boost::system::error_code ec;
    boost::asio::ip::tcp::socket peer(io_);
    acceptor_.accept(peer, ec);
    if (ec) return false;
    // Writes on while the client reads: its requests are read meanwhile.
    std::thread writer([&] {
      boost::system::error_code failed;
      boost::asio::write(peer, boost::asio::buffer(script_), failed);
      while (more_ && !failed) boost::asio::write(peer, boost::asio::buffer(more_()), failed);
      if (hang_up_) peer.shutdown(boost::asio::ip::tcp::socket::shutdown_send, failed);
    });
    std::array<uint8_t, 4096> chunk;
    for (;;) {
      std::size_t n = peer.read_some(boost::asio::buffer(chunk), ec);
      if (ec) break;
      received_.insert(received_.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    }
    peer.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    writer.join();
    return true;
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::vector<uint8_t> script_;
  std::function<std::vector<uint8_t>()> more_;
  bool hang_up_;
  std::vector<uint8_t> received_;
  std::vector<std::vector<uint8_t>> each_;
  std::thread thread_;
};

// Connects to `port` and leaves at once: a ScriptedServer that still waits
// for one of its connections ends, so that a test that counts them never
// hangs on one that did not come.
inline void Knock(uint16_t port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code ignored;
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ignored);
}

// The connections of ReceivedByEach on which the client said something.
inline std::vector<std::vector<uint8_t>> Spoken(const std::vector<std::vector<uint8_t>>& each) {
  std::vector<std::vector<uint8_t>> out;
  for (const auto& received : each) {
    if (!received.empty()) out.push_back(received);
  }
  return out;
}

// What a client of a ScriptedServer on `port` connects with: a login that
// asks for no wire encryption, so that the script's replies read as written.
inline ConnectParams ScriptedLogin(uint16_t port) {
  ConnectParams params;
  params.host = "127.0.0.1";
  params.port = port;
  params.database = "catalogue";
  params.user = "sysdba";
  params.password = "secret";
  params.wire_crypt = false;
  return params;
}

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

inline std::span<const uint8_t> TextBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Fetch replies that end a batch: more rows may follow, or none.
inline constexpr int32_t kBatchMore = 0, kBatchEnd = 100;

inline void BatchEnd(XdrOut& out, int32_t status) {
  out.Int32(op_fetch_response);
  out.Int32(status);
  out.Int32(0);
}

// The answers to a batch's BLOB requests, in the order that the client asks
// them: every open, then round after round a reply of one segment for each
// BLOB not yet at its end, as long as the room that the client asks (16 KiB
// first, then 64 KiB) allows, the end told with the last bytes when room is
// left, as the server tells it; then every close. With a refusal, up to the
// end of its round.
struct Refusal {
  std::size_t answer = SIZE_MAX;  // its index among every answer of SendBlobs
  int32_t code = 0;               // the server's error instead of that answer
};

// A refusal with the server's error `code`.
inline void Refuse(XdrOut& out, int32_t code) {
  out.Int32(op_response);
  out.Int32(0);
  out.Int64(0);
  out.Bytes({});
  out.Int32(isc_arg_gds);
  out.Int32(code);
  out.Int32(isc_arg_end);
}

inline void SendBlobs(XdrOut& out, const std::vector<std::string>& contents, Refusal refuse = {}) {
  std::size_t answer = 0;
  auto reply = [&](int32_t object, std::span<const uint8_t> data = {}) {
    if (answer++ == refuse.answer) {
      Refuse(out, refuse.code);
    } else {
      Success(out, object, data);
    }
  };
  // After a refusal the client asks nothing more of these BLOBs.
  const auto refused = [&] { return answer > refuse.answer; };
  for (std::size_t i = 0; i < contents.size(); ++i) reply(int32_t(9 + i));
  if (refused()) return;
  std::vector<std::size_t> sent(contents.size(), 0);
  std::vector<bool> done(contents.size(), false);
  bool any = true;
  for (std::size_t room = 16384; any; room = 65535) {
    any = false;
    for (std::size_t i = 0; i < contents.size(); ++i) {
      if (done[i]) continue;
      any = true;
      std::string_view part = std::string_view(contents[i]).substr(sent[i], room - 2);
      sent[i] += part.size();
      std::vector<uint8_t> data;
      if (!part.empty()) {
        data = {uint8_t(part.size()), uint8_t(part.size() >> 8)};
        data.insert(data.end(), part.begin(), part.end());
      }
      done[i] = sent[i] == contents[i].size() && part.size() < room - 2;
      reply(done[i] ? 2 : 0, data);
    }
    if (refused()) return;
  }
  for (std::size_t i = 0; i < contents.size(); ++i) reply(0);
}

// A BLOB text sent with its row (protocol 19), before the row, in segments
// of at most `segment` bytes, with the description that the server sends.
inline void SendInlineBlob(XdrOut& out, int64_t id, std::string_view content, std::size_t segment = 65533,
                           int32_t transaction = 7) {
  std::vector<uint8_t> data;
  int32_t segments = 0;
  for (std::size_t at = 0; at < content.size(); at += segment, ++segments) {
    std::string_view part = content.substr(at, segment);
    data.insert(data.end(), {uint8_t(part.size()), uint8_t(part.size() >> 8)});
    data.insert(data.end(), part.begin(), part.end());
  }
  InfoReply info;
  info.Number(kInfoBlobNumSegments, segments)
      .Number(kInfoBlobMaxSegment, int32_t(std::min(segment, content.size())))
      .Number(kInfoBlobTotalLength, int32_t(content.size()))
      .Number(kInfoBlobType, 0)
      .Tag(kInfoEnd);
  out.Int32(op_inline_blob);
  out.Int32(transaction);
  out.Int64(id);
  out.Bytes(info.bytes());
  out.Bytes(data);
}

// The free of the statement and the commit.
inline void ReadEpilogue(XdrOut& out) {
  Success(out, 0);
  Success(out, 0);
}

}  // namespace telvora::firebird::wire
