// Statements on a Connection: allocate, prepare with the description of
// both lists, execute with text parameters, fetch in batches through a row
// decoder, BLOB texts read whole, free. Every exchange runs under the
// caller's context.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "firebird/wire/connection.h"
#include "firebird/wire/describe.h"
#include "firebird/wire/xdr.h"

namespace telvora::firebird::wire {

// Rows come this many at a time.
inline constexpr int32_t kFetchBatch = 400;
// The most bytes of one BLOB text; beyond, the read fails.
inline constexpr std::size_t kMaxBlobBytes = std::size_t(16) << 20;
// The most bytes any read holds unless its bounds say less: no server can
// take the machine's memory.
inline constexpr std::size_t kMaxReadBytes = std::size_t(1) << 30;

// How far one read goes, whatever the server sends.
struct ReadBounds {
  // The most rows read; 0 for every row. The server is asked for no more and
  // a row beyond them is an invalid reply, never decoded.
  int64_t rows = 0;
  // The most bytes of the rows read over the whole read (what the decoder
  // says each row costs, BLOB texts included), since the caller keeps what
  // it is handed. Beyond, the read fails ("les lignes lues dépassent N Mio").
  std::size_t bytes = kMaxReadBytes;
};

// A BLOB that a message names, whose text the decoder still needs.
struct BlobRef {
  unsigned column;  // of the output message
  int64_t id;       // the quad as sent: high word, then low word
};

// Turns the messages of a read into the caller's rows, a batch at a time:
// Begin, a Message per row, the BlobText of each BLOB the batch's messages
// named, then Deliver once the batch is whole. A batch that Begin starts
// before Deliver was called drops the rows of the one before. One read, one
// thread.
class RowDecoder {
 public:
  virtual ~RowDecoder() = default;

  // The BLR of the output message the server is asked for.
  virtual const std::vector<uint8_t>& OutputBlr() const = 0;
  virtual void Begin() = 0;
  // One message from `in`, the next row of the batch; the BLOBs whose text
  // it still needs are appended to `blobs`. The bytes the row costs (what it
  // holds, and what the caller will make of it), which count against the
  // read's bounds.
  [[nodiscard]] virtual core::Result<std::size_t> Message(XdrIn& in, std::vector<BlobRef>& blobs) = 0;
  // The most bytes that `raw`, a part of the text of `blob` as it arrives,
  // costs once BlobText has decoded and kept the text; over the parts of a
  // text, never less in all than what BlobText counts. The read counts each
  // text so before it is kept, so that the bounds hold before any text is
  // decoded.
  virtual std::size_t BlobBytes(const BlobRef& blob, std::span<const uint8_t> raw) const = 0;
  // The text of `blob`, read whole, for row `row` of the batch (from 0).
  // The bytes the row costs of it, as Message.
  virtual std::size_t BlobText(std::size_t row, const BlobRef& blob, std::string content) = 0;
  // The batch's rows are whole: they go to the caller.
  virtual void Deliver() = 0;
};

// A prepared statement of one connection. It borrows the connection, which
// must outlive it; nothing is sent when it is destroyed, so Free it (or drop
// the connection) before. Errors of every call: the server's own message for
// its refusals, "réponse du serveur Firebird invalide: …" for bytes that break
// the protocol, the context's error when it ended (the connection is then
// unusable). Not thread-safe: one call at a time, like its connection.
class Statement {
 public:
  // op_allocate_statement, then op_prepare_statement in dialect 3 asking for
  // the statement's type and both lists, and op_info_sql again while a list
  // came back truncated. `info_buffer` is the reply room asked of the server.
  [[nodiscard]] static core::Result<Statement> Prepare(Connection& connection, const core::Context& context,
                                                       int32_t transaction, std::string_view sql,
                                                       int32_t info_buffer = 32768);

  const Description& description() const { return description_; }

  // Executes the statement with `parameters`, each a VARCHAR in UTF8 of its
  // own length (internal/parameters.h), and reads its rows, up to `bounds`, in
  // batches of at most kFetchBatch through `decoder`, whose output message
  // the server is asked for. Fails before sending anything ("la requête
  // attend N paramètre(s)") when the statement takes another number of
  // parameters. The first batch is asked with the execution, in one round; each
  // further batch is asked as soon as the previous one and its BLOB texts
  // have arrived, before its rows are delivered. The BLOB texts of a batch
  // take three writes whatever their number (the opens, the segments, the
  // closes with the next fetch), and more only for the segments of texts
  // beyond 16 KiB. On protocol 19 the server sends the BLOBs of up to 64 KiB
  // with their rows and only the others are asked for; such a text counts
  // against `bounds.bytes` from its arrival, with what keeps it, and one that
  // no row of its batch names is dropped; more of them than the batch's rows
  // can name (the rows asked times the BLOB values of the output message)
  // is an invalid reply. So is a batch without rows that does not end the
  // cursor. Once `bounds.rows` rows have arrived nothing more is
  // asked: the cursor stays open until Free. After a failure some batches
  // may have been delivered.
  [[nodiscard]] core::Status Query(const core::Context& context, int32_t transaction,
                                   std::span<const std::string_view> parameters, RowDecoder& decoder,
                                   const ReadBounds& bounds = {});

  // op_free_statement with DSQL_drop: the cursor and the statement go.
  [[nodiscard]] core::Status Free(const core::Context& context);

 private:
  Statement(Connection& connection, int32_t handle) : connection_(&connection), handle_(handle) {}

  [[nodiscard]] core::Status Describe(const core::Context& context, int32_t transaction, std::string_view sql,
                                      int32_t info_buffer);

  Connection* connection_;
  int32_t handle_;
  Description description_;
};

}  // namespace telvora::firebird::wire
