// Statements on a Connection: allocate, prepare with the description of
// both lists, execute with the depot parameter, fetch in batches, BLOB texts
// read whole, free. Every exchange runs under the caller's context.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "firebird/wire/connection.h"
#include "firebird/wire/describe.h"
#include "firebird/wire/row_reader.h"
#include "product/product.h"

namespace telvora::firebird::wire {

// Rows come this many at a time.
inline constexpr int32_t kFetchBatch = 400;
// The most bytes of one BLOB text; beyond, the read fails.
inline constexpr std::size_t kMaxBlobBytes = std::size_t(16) << 20;

// What a read of every product may hold: five times what a million products
// take (about 200 MiB), so that no catalogue meets it and no server can take
// the machine's memory.
inline constexpr std::size_t kReadByteBudget = std::size_t(1) << 30;
// What a limited read (a preview) may hold: fifty rows even of three texts of
// 32 KiB each take under 5 MiB.
inline constexpr std::size_t kPreviewByteBudget = std::size_t(16) << 20;

// How far one read goes, whatever the server sends.
struct ReadBounds {
  // The most rows read; 0 for every row. The server is asked for no more and
  // a row beyond them is an invalid reply, never decoded.
  int64_t rows = 0;
  // The most bytes of the rows read over the whole read (each Row with its
  // texts, BLOB texts included), since the sink keeps what it is handed.
  // Beyond, the read fails ("les lignes lues dépassent N Mio").
  std::size_t bytes = kReadByteBudget;
};

// Each row is handed over once: the sink may keep it by moving it.
using RowSink = std::function<void(product::Row&&)>;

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
  int32_t handle() const { return handle_; }

  // Executes the statement with `depot` for its one parameter (nullopt when
  // it has none) and reads its rows, up to `bounds`, in batches of at most
  // kFetchBatch through `reader`, whose output message the server is asked
  // for. The first batch is asked with the execution, in one round; each
  // further batch is asked as soon as the previous one and its BLOB texts
  // have arrived, before its rows go to `sink`. The BLOB texts of a batch
  // take three writes whatever their number (the opens, the segments, the
  // closes with the next fetch), and more only for the segments of texts
  // beyond 16 KiB. On protocol 19 the server sends the BLOBs of up to 64 KiB
  // with their rows and only the others are asked for; such a text counts
  // against `bounds.bytes` from its arrival, and one that no row of its batch
  // names is dropped. Once `bounds.rows` rows have arrived nothing more is
  // asked: the cursor stays open until Free. After a failure `sink` may have
  // seen some rows.
  [[nodiscard]] core::Status Query(const core::Context& context, int32_t transaction,
                                   std::optional<std::string_view> depot, RowReader& reader, const RowSink& sink,
                                   const ReadBounds& bounds = {});

  // op_free_statement with DSQL_drop: the cursor and the statement go.
  [[nodiscard]] core::Status Free(const core::Context& context);

 private:
  Statement(Connection& connection, int32_t handle) : connection_(&connection), handle_(handle) {}

  [[nodiscard]] core::Status Describe(const core::Context& context, int32_t transaction, std::string_view sql,
                                      int32_t info_buffer);
  void WriteFetch(std::span<const uint8_t> blr, int32_t rows);

  struct OpenBlob {
    int32_t handle = 0;
    std::string content;
  };
  // The BLOBs of a batch opened and read whole in rounds, each round's
  // requests in one write and its answers read in order: the opens, then a
  // segment request for every BLOB not yet at its end. Their handles and
  // contents in the order of `blobs`; they stay open (WriteCloses). Fails
  // when a content passes kMaxBlobBytes or all of them together pass `room`,
  // what the read's budget has left; after a failure every answer of the
  // round is still read while the connection is in step, and the error is
  // the first one (the server's own message for its refusals).
  [[nodiscard]] core::Result<std::vector<OpenBlob>> ReadBlobs(const core::Context& context, int32_t transaction,
                                                              std::span<const BlobRef> blobs, std::size_t room,
                                                              std::size_t budget);
  // op_close_blob of each, left in the connection's packet for the caller's
  // write; ReadAnswers then takes their answers.
  void WriteCloses(std::span<const OpenBlob> blobs);
  // `count` plain answers, all read; the first failure.
  [[nodiscard]] core::Status ReadAnswers(const core::Context& context, std::size_t count);

  Connection* connection_;
  int32_t handle_;
  Description description_;
};

// The product read on an open connection and transaction: the statement
// prepared, its nine columns planned (PlanOutput), executed with `depot` as
// given (the caller trims it), its rows up to `bounds` to `sink`, the
// statement freed (its cursor with it).
[[nodiscard]] core::Status ReadProducts(Connection& connection, const core::Context& context, int32_t transaction,
                                        std::string_view sql, std::string_view depot, const RowSink& sink,
                                        const ReadBounds& bounds = {});

// "SELECT 1 from rdb$database" prepared, executed and its row fetched;
// fails unless the row reads 1.
[[nodiscard]] core::Status Ping(Connection& connection, const core::Context& context, int32_t transaction);

}  // namespace telvora::firebird::wire
