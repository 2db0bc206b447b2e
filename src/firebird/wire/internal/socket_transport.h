// The socket of a connection: buffered reads decrypted as they arrive,
// encrypted writes, every wait under a core::Context, and what an ended
// context does to the exchange under way. Knows nothing of the login or the
// attachment beyond being told when the server has something to cancel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "firebird/wire/internal/cipher.h"
#include "firebird/wire/status.h"
#include "firebird/wire/xdr.h"

namespace telvora::firebird::wire {

// Not thread-safe: one thread at a time; the context's stop callback is the
// only thing that may fire from another thread, and it only posts into this
// transport's own event loop.
//
// When the context of a wait ends: until Attached the socket closes at once;
// after it, op_cancel (raise) is sent when the server understands it, and
// the socket closes when the server answers or 1 s later, whichever comes
// first. The wait then fails with the context's error. A step started under
// an ended context fails at once and sends nothing. Any other failure of a
// read or a write leaves the transport broken: later steps fail.
class Transport {
 public:
  // `host` names the server in network errors.
  explicit Transport(std::string host);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Name resolution (skipped for a numeric address) and TCP connect. Errors:
  // "Unable to complete network request to host …" with the system's words.
  [[nodiscard]] core::Status Connect(const core::Context& context, const std::string& host, uint16_t port);

  // From now on an ended context cancels on the server's side: op_cancel
  // when `send_cancel`, then the grace.
  void Attached(bool send_cancel);
  // The server holds nothing to cancel any more.
  void Detached();
  bool attached() const;
  // Every later write and read goes through these.
  void Encrypt(std::unique_ptr<StreamCipher> encrypt, std::unique_ptr<StreamCipher> decrypt);
  bool encrypted() const;

  // Closes the socket; later steps fail.
  void Break();
  bool broken() const;

  // The outgoing bytes of the next packet(s); the caller appends, Flush sends.
  XdrOut& Packet();
  // Encrypts and sends Packet(), then clears it. A server that refuses and
  // closes at once can reset the connection under the write: its reply, when
  // it has arrived, is the error.
  [[nodiscard]] core::Status Flush(const core::Context& context);
  // The reply stream, read under `context` until the next call of In (or of a
  // method below, which all read through it).
  [[nodiscard]] XdrIn& In(const core::Context& context);
  // The next operation code, op_dummy skipped.
  [[nodiscard]] core::Result<int32_t> ReadOp(const core::Context& context);
  // The body of an op_response whose op code ReadOp already gave; data beyond
  // `data_limit` bytes, like any byte that breaks the protocol, breaks the
  // transport. A server error becomes an Error with the client library's text
  // for it (status.h), its code in Error::code() (ServerErrorCategory()).
  [[nodiscard]] core::Result<Response> ReadResponse(const core::Context& context, std::size_t data_limit);
  // ReadOp, which must give op_response (else a protocol error), then
  // ReadResponse.
  [[nodiscard]] core::Result<Response> ExpectResponse(const core::Context& context, std::size_t data_limit);

  // Flushes that had bytes.
  uint64_t writes() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace telvora::firebird::wire
