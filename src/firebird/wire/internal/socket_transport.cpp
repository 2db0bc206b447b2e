#include "firebird/wire/internal/socket_transport.h"

#include <algorithm>
#include <boost/asio.hpp>
#include <cstring>
#include <optional>
#include <stop_token>

#include "firebird/wire/internal/protocol.h"
#include "firebird/wire/status.h"

namespace telvora::firebird::wire {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

using namespace std::chrono_literals;

constexpr auto kCancelGrace = 1s;
// A batch of rows in as few reads as the server's writes allow.
constexpr std::size_t kReadChunk = 64 * 1024;

}  // namespace

struct Transport::Impl {
  // The reply stream: buffered reads, decrypted in place as they arrive.
  class SocketIn : public XdrIn {
   public:
    explicit SocketIn(Impl& impl) : impl_(impl) {}
    // The context of the exchange under way, the caller's own: set at every
    // entry that reads (a copy per message would cost more than the message).
    const core::Context* context = nullptr;

   protected:
    core::Result<std::span<const uint8_t>> Take(std::size_t size) override { return impl_.Take(*context, size); }

   private:
    Impl& impl_;
  };

  asio::io_context io;
  tcp::socket socket{io};
  asio::steady_timer grace{io};
  std::string host;
  XdrOut out;
  SocketIn in{*this};
  std::vector<uint8_t> buffer;
  std::size_t begin = 0, end = 0;
  std::unique_ptr<StreamCipher> encrypt, decrypt;
  uint64_t writes = 0;
  bool attached = false;
  bool send_cancel = false;
  bool broken = false;
  bool read_first = false;  // the socket is non-blocking

  // Cancellation of the step under way; `generation` tells a late callback
  // of an earlier step from the current one.
  uint64_t generation = 0;
  bool ended = false;
  bool writing = false;
  bool cancel_queued = false;
  std::vector<uint8_t> cancel_packet;

  ~Impl() { Close(); }

  void Close() {
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  void Break() {
    broken = true;
    Close();
  }

  // A failure after which the reply stream cannot be trusted: the transport
  // ends with it.
  std::unexpected<core::Error> Broken(core::Error error) {
    Break();
    return core::Fail(std::move(error));
  }

  core::Error NetworkError(std::string_view what, const boost::system::error_code& ec) const {
    std::string text = "Unable to complete network request to host \"" + host + "\". -" + std::string(what);
    if (ec) text += " -" + ec.message();
    return core::Error(std::move(text), std::error_code(ec.value(), std::system_category()));
  }

  core::Status Usable() const {
    if (broken) return core::Fail("connexion Firebird interrompue par une erreur précédente");
    return {};
  }

  // A cipher past its keystream gives zeros, not ciphertext: the connection
  // ends there, as Firebird's own plugin ends it.
  core::Status Keystream(const StreamCipher& cipher) {
    if (!cipher.Exhausted()) return {};
    return Broken(core::Error("chiffrement de la connexion Firebird épuisé"));
  }

  // Runs the event loop until `done`, under `context`. When the context ends:
  // op_cancel once attached, the socket closed after the grace; the step
  // then fails with the context's error.
  core::Status Wait(const core::Context& context, const bool& done) {
    ++generation;
    ended = false;
    const uint64_t gen = generation;
    io.restart();
    {
      std::stop_callback on_end(context.token(), [this, gen]() noexcept {
        asio::post(io, [this, gen] {
          if (gen == generation) OnContextEnded();
        });
      });
      while (!done) {
        if (io.run_one() == 0) break;
      }
    }
    grace.cancel();
    if (!done && !ended) return Broken(core::Error("boucle d'événements Firebird arrêtée"));
    if (ended || context.Done()) return Broken(context.Err().value_or(core::Error("context canceled")));
    return {};
  }

  void OnContextEnded() {
    if (ended) return;
    ended = true;
    // Before the attachment there is nothing for the server to cancel.
    if (!attached) {
      Close();
      return;
    }
    if (send_cancel) {
      XdrOut packet;
      packet.Int32(op_cancel);
      packet.Int32(kCancelRaise);
      cancel_packet = packet.data();
      if (encrypt) {
        encrypt->Transform(cancel_packet);
        // Past its keystream there is no cancel to send: the socket goes.
        if (!Keystream(*encrypt)) return;
      }
      if (writing) {
        cancel_queued = true;
      } else {
        SendCancel();
      }
    }
    grace.expires_after(kCancelGrace);
    grace.async_wait([this](const boost::system::error_code& ec) {
      if (!ec) Close();
    });
  }

  void SendCancel() {
    asio::async_write(socket, asio::buffer(cancel_packet), [](const boost::system::error_code&, std::size_t) {});
  }

  core::Status Connect(const core::Context& context, const std::string& name, uint16_t port) {
    RETURN_IF_ERROR(context.Check());
    bool done = false;
    boost::system::error_code error;
    std::vector<tcp::endpoint> endpoints;
    boost::system::error_code not_numeric;
    auto address = asio::ip::make_address(name, not_numeric);
    if (!not_numeric) {
      endpoints.emplace_back(address, port);
    } else {
      tcp::resolver resolver(io);
      resolver.async_resolve(name, std::to_string(port), [&](const boost::system::error_code& ec, auto results) {
        error = ec;
        for (const auto& entry : results) endpoints.push_back(entry.endpoint());
        done = true;
      });
      RETURN_IF_ERROR(WaitResolve(context, done, resolver));
      if (error) return core::Fail(NetworkError("Failed to locate host machine.", error));
      done = false;
    }
    asio::async_connect(socket, endpoints, [&](const boost::system::error_code& ec, const tcp::endpoint&) {
      error = ec;
      done = true;
    });
    RETURN_IF_ERROR(Wait(context, done));
    if (error) return core::Fail(NetworkError("Failed to establish a connection.", error));
    return Connected();
  }

  core::Status Connected() {
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    socket.set_option(asio::socket_base::keep_alive(true), ignored);
    // Fill reads what is there before it waits; a socket that would block
    // could not be cancelled, so it is only ever waited on.
    boost::system::error_code failed;
    socket.non_blocking(true, failed);
    read_first = !failed;
    broken = false;
    return {};
  }

  // A resolver is not a socket: closing the socket does not end it.
  core::Status WaitResolve(const core::Context& context, const bool& done, tcp::resolver& resolver) {
    io.restart();
    {
      std::stop_callback on_end(context.token(), [this, &resolver]() noexcept {
        asio::post(io, [&resolver] { resolver.cancel(); });
      });
      while (!done) {
        if (io.run_one() == 0) break;
      }
    }
    if (auto err = context.Err()) return core::Fail(std::move(*err));
    return {};
  }

  core::Status Flush(const core::Context& context) {
    std::vector<uint8_t> data = std::move(out.data());
    out.Clear();
    RETURN_IF_ERROR(Usable());
    RETURN_IF_ERROR(context.Check());
    if (data.empty()) return {};
    if (encrypt) {
      encrypt->Transform(data);
      RETURN_IF_ERROR(Keystream(*encrypt));
    }
    bool done = false;
    boost::system::error_code error;
    writing = true;
    asio::async_write(socket, asio::buffer(data), [&](const boost::system::error_code& ec, std::size_t) {
      error = ec;
      writing = false;
      done = true;
      if (cancel_queued) {
        cancel_queued = false;
        if (!ec) SendCancel();
      }
    });
    auto waited = Wait(context, done);
    writing = false;
    RETURN_IF_ERROR(waited);
    if (error) {
      core::Error failure = NetworkError("Error writing data to the connection.", error);
      // A server that refuses and closes at once can reset the connection
      // under this write; its reply, already here, says why.
      if (auto refusal = PendingRefusal()) failure = std::move(*refusal);
      return Broken(std::move(failure));
    }
    ++writes;
    return {};
  }

  // The server's error reply if one has arrived, read without waiting long.
  std::optional<core::Error> PendingRefusal() {
    auto brief = core::ScopedContext::WithTimeout(core::Context(), std::chrono::milliseconds(200));
    auto op = ReadOp(brief.context());
    if (!op || *op != op_response) return std::nullopt;
    auto response = ReadResponse(brief.context(), 1 << 16);
    if (response || !IsRefusal(response.error())) return std::nullopt;
    return std::move(response).error();
  }

  core::Result<std::span<const uint8_t>> Take(const core::Context& context, std::size_t size) {
    if (end - begin < size) {
      RETURN_IF_ERROR(Usable());
      RETURN_IF_ERROR(Fill(context, size));
    }
    std::span<const uint8_t> span(buffer.data() + begin, size);
    begin += size;
    return span;
  }

  core::Status Fill(const core::Context& context, std::size_t size) {
    if (begin > 0) {
      std::memmove(buffer.data(), buffer.data() + begin, end - begin);
      end -= begin;
      begin = 0;
    }
    if (buffer.size() < std::max(size, kReadChunk)) buffer.resize(std::max(size, kReadChunk));
    while (end < size) {
      if (auto err = context.Err()) return Broken(std::move(*err));
      // Bytes that have already arrived are taken without a turn of the
      // event loop; only an empty socket is waited on.
      boost::system::error_code error = asio::error::would_block;
      std::size_t got = 0;
      if (read_first) got = socket.read_some(asio::buffer(buffer.data() + end, buffer.size() - end), error);
      if (error == asio::error::would_block || error == asio::error::try_again) {
        error = {};
        bool done = false;
        socket.async_read_some(asio::buffer(buffer.data() + end, buffer.size() - end),
                               [&](const boost::system::error_code& ec, std::size_t n) {
                                 error = ec;
                                 got = n;
                                 done = true;
                               });
        RETURN_IF_ERROR(Wait(context, done));
      }
      if (error) return Broken(NetworkError("Error reading data from the connection.", error));
      if (decrypt) {
        decrypt->Transform(std::span<uint8_t>(buffer.data() + end, got));
        RETURN_IF_ERROR(Keystream(*decrypt));
      }
      end += got;
    }
    return {};
  }

  core::Result<int32_t> ReadOp(const core::Context& context) {
    in.context = &context;
    for (;;) {
      ASSIGN_OR_RETURN(int32_t op, in.Int32());
      if (op != op_dummy) return op;
    }
  }

  // Reads a response body; a protocol failure also breaks the connection.
  core::Result<Response> ReadResponse(const core::Context& context, std::size_t data_limit) {
    in.context = &context;
    Response response;
    auto body = [&]() -> core::Result<StatusVector> {
      ASSIGN_OR_RETURN(int32_t object, in.Int32());
      response.object = object & 0xFFFF;  // 16-bit handles, sign-extended on the wire
      ASSIGN_OR_RETURN(response.blob_id, in.Int64());
      ASSIGN_OR_RETURN(response.data, in.ResponseBytes(data_limit));
      return ReadStatusVector(in);
    }();
    if (!body) return Broken(std::move(body).error());
    if (body->ErrorCode() != 0) return core::Fail(ServerError(*body));
    return response;
  }

  core::Result<Response> ExpectResponse(const core::Context& context, std::size_t data_limit) {
    ASSIGN_OR_RETURN(int32_t op, ReadOp(context));
    if (op != op_response) return Broken(Malformed("réponse attendue, opération " + std::to_string(op) + " reçue"));
    return ReadResponse(context, data_limit);
  }
};

Transport::Transport(std::string host) : impl_(std::make_unique<Impl>()) { impl_->host = std::move(host); }
Transport::~Transport() = default;

core::Status Transport::Connect(const core::Context& context, const std::string& host, uint16_t port) {
  return impl_->Connect(context, host, port);
}

void Transport::Attached(bool send_cancel) {
  impl_->attached = true;
  impl_->send_cancel = send_cancel;
}
void Transport::Detached() { impl_->attached = false; }
bool Transport::attached() const { return impl_->attached; }

void Transport::Encrypt(std::unique_ptr<StreamCipher> encrypt, std::unique_ptr<StreamCipher> decrypt) {
  impl_->encrypt = std::move(encrypt);
  impl_->decrypt = std::move(decrypt);
}
bool Transport::encrypted() const { return impl_->encrypt != nullptr; }

void Transport::Break() { impl_->Break(); }
bool Transport::broken() const { return impl_->broken; }

XdrOut& Transport::Packet() { return impl_->out; }
core::Status Transport::Flush(const core::Context& context) { return impl_->Flush(context); }

XdrIn& Transport::In(const core::Context& context) {
  impl_->in.context = &context;
  return impl_->in;
}

core::Result<int32_t> Transport::ReadOp(const core::Context& context) { return impl_->ReadOp(context); }

core::Result<Response> Transport::ReadResponse(const core::Context& context, std::size_t data_limit) {
  return impl_->ReadResponse(context, data_limit);
}

core::Result<Response> Transport::ExpectResponse(const core::Context& context, std::size_t data_limit) {
  return impl_->ExpectResponse(context, data_limit);
}

uint64_t Transport::writes() const { return impl_->writes; }

}  // namespace telvora::firebird::wire
