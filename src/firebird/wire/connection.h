// A connection to a Firebird server over its remote protocol, as its users
// see it: opened by the login (internal/login.h) over a transport
// (internal/socket_transport.h), its transactions, the raw packet exchange
// that statements build on, the detach. Every blocking step runs under a
// core::Context.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "firebird/wire/features.h"
#include "firebird/wire/params.h"
#include "firebird/wire/status.h"
#include "firebird/wire/xdr.h"

namespace telvora::firebird::wire {

// The transaction every read runs in: read only, read committed with record
// versions, waiting on lock conflicts.
extern const std::array<uint8_t, 5> kReadOnlyTpb;

// One attachment. Not thread-safe: one thread at a time; the context's stop
// callback is the only thing that may fire from another thread, and it only
// posts into this connection's own event loop.
//
// Cancellation: each exchange (Flush, the reads of In/ReadOp/ReadResponse,
// the calls below) runs under its context. When the context ends during one:
// before the attachment the socket is closed at once; after it, op_cancel
// (raise) is sent (protocol 12 and later) and the socket is closed when the
// server answers or 1 s later, whichever comes first. The call then fails
// with the context's error ("context deadline exceeded" / "context
// canceled"), also when the server answered the cancel with its own error.
// A call started under a context that has already ended fails at once with
// that error and sends nothing (the connection stays usable). Any other
// failure of a read or a write (socket, context, bytes that break the
// protocol) leaves the connection unusable: later calls fail, Detach only
// closes; the server rolls back what the attachment held open.
class Connection {
 public:
  // The login (internal/login.h), then the connection is the caller's. Errors: the
  // server's own formatted message for its refusals (login, database),
  // "connexion au serveur Firebird impossible: <system message>" for the
  // socket, "réponse du serveur Firebird invalide: …" for bytes that break
  // the protocol, the context's error when it ended; values that cannot be
  // sent (NUL bytes, too long) are refused before any network contact.
  [[nodiscard]] static core::Result<std::unique_ptr<Connection>> Open(const core::Context& context,
                                                                      const ConnectParams& params);

  // What Open refuses before any network contact (CheckConnectParams).
  [[nodiscard]] static core::Status Check(const ConnectParams& params);

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Closes the socket; sends nothing (no detach).
  ~Connection();

  // The accepted protocol version with the Firebird flag masked off.
  int32_t protocol() const;
  // What that version allows.
  const ProtocolFeatures& features() const;
  // The attachment's object handle.
  int32_t database() const;
  // The wire encryption plugin in use ("Arc4", "ChaCha", "ChaCha64"), or
  // empty when the connection is not encrypted.
  const std::string& crypt_plugin() const;
  // The authentication plugin that logged in ("Srp256", "Srp", "Legacy_Auth").
  const std::string& auth_plugin() const;

  // How many writes this connection has sent (Flushes that had bytes): the
  // round trips that the tests and benchmarks count.
  uint64_t writes() const;

  // Whether the connection can serve another exchange: not broken by a
  // failure, and no transaction of it left open.
  bool Reusable() const;

  // The outgoing bytes of the next packet(s); the caller appends, Flush sends.
  XdrOut& Packet();
  // Encrypts and sends Packet(), then clears it.
  [[nodiscard]] core::Status Flush(const core::Context& context);
  // The reply stream, read under `context` until the next call of In (or of a
  // method below, which all read through it). Skips nothing.
  [[nodiscard]] XdrIn& In(const core::Context& context);
  // The next operation code, op_dummy skipped.
  [[nodiscard]] core::Result<int32_t> ReadOp(const core::Context& context);

  using Response = wire::Response;
  // The body of an op_response whose op code ReadOp already gave: object
  // handle, blob id, data (at most `data_limit` bytes, longer ends the
  // connection's usefulness with a protocol error) and status vector. A
  // server error becomes an Error with the client library's text for it
  // (status.h), its code in Error::code() (ServerErrorCategory()).
  [[nodiscard]] core::Result<Response> ReadResponse(const core::Context& context,
                                                    std::size_t data_limit = 1 << 16);
  // ReadOp, which must give op_response (else a protocol error), then
  // ReadResponse.
  [[nodiscard]] core::Result<Response> ExpectResponse(const core::Context& context,
                                                      std::size_t data_limit = 1 << 16);
  // Flush, then ExpectResponse.
  [[nodiscard]] core::Result<Response> Call(const core::Context& context, std::size_t data_limit = 1 << 16);

  // op_transaction with `tpb`; the transaction's handle.
  [[nodiscard]] core::Result<int32_t> StartTransaction(const core::Context& context,
                                                       std::span<const uint8_t> tpb);
  [[nodiscard]] core::Status Commit(const core::Context& context, int32_t transaction);
  [[nodiscard]] core::Status Rollback(const core::Context& context, int32_t transaction);
  // op_detach, then op_disconnect; the socket is closed whatever the result.
  [[nodiscard]] core::Status Detach(const core::Context& context);

  struct Impl;

 private:
  explicit Connection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace telvora::firebird::wire
