// The fetch of one execution of a prepared statement (Statement::Query): the
// execution, the batches of rows, the BLOB texts they name, what is asked of
// the server next and the replies it still owes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "firebird/wire/connection.h"
#include "firebird/wire/statement.h"

namespace telvora::firebird::wire {

// Reads one execution of the statement `statement` in `transaction` through
// `decoder`, up to `bounds`, as Statement::Query describes it. It borrows the
// connection, the decoder and the bounds, which must outlive it.
//
// Every request it writes adds the reply it owes to one queue, read in the
// order that the server answers. After a failure the cursor is done: what the
// server still owes is read and dropped as long as the stream is in step (a
// refusal, or a reply read whole that the read could not take), so that the
// connection serves on; else the stream is left where it stopped. Close does
// the same between batches, when the caller stops early. Nothing is sent or
// read when it is destroyed. Not thread-safe, like its connection.
class Cursor {
 public:
  Cursor(Connection& connection, int32_t statement, int32_t transaction, RowDecoder& decoder,
         const ReadBounds& bounds);

  // op_execute with `parameters` and the first batch's op_fetch, in one
  // write; the execution's answer.
  [[nodiscard]] core::Status Open(const core::Context& context, std::span<const std::string_view> parameters);
  // The batch asked last, its BLOB texts, then the next batch asked with
  // the BLOBs' closes; once those are answered the rows go to the decoder
  // (Deliver). Whether another batch was asked: false at the cursor's end or
  // once the bounds' rows have arrived, and at once when nothing was asked
  // (after a failure, or Close).
  [[nodiscard]] core::Result<bool> Next(const core::Context& context);
  // Reads and drops what the server still owes (a batch asked), so that the
  // connection serves the next exchange; the server's cursor stays open
  // until the statement is freed. The first error among those replies.
  [[nodiscard]] core::Status Close(const core::Context& context);

 private:
  // A reply that the server owes: a plain answer (an open, a segment, a
  // close, the execution) of at most `data_limit` bytes, or a batch of at
  // most `rows` rows.
  struct Owed {
    bool batch = false;
    std::size_t data_limit = 1 << 16;
    int32_t rows = 0;
  };
  struct OpenBlob {
    int32_t handle = 0;
    std::string content;
  };

  bool Owes() const { return next_owed_ < owed_.size(); }
  // The reply owed first; Pop takes it off the queue.
  const Owed& Front() const { return owed_[next_owed_]; }
  Owed Pop();
  // Nothing more is read: what the queue holds was never sent, or can no
  // longer be read.
  void Forget();
  // Packet() and its Flush; what the queue holds was not sent when it fails.
  [[nodiscard]] core::Status Send(const core::Context& context);
  void WriteFetch(int32_t rows);
  // The answer owed first; after its failure, the rest as Abandon.
  [[nodiscard]] core::Result<Connection::Response> Answer(const core::Context& context);
  // The batch owed first, read into the decoder: its rows, their BLOB
  // references, and the texts that came with them.
  [[nodiscard]] core::Status ReadBatch(const core::Context& context);
  [[nodiscard]] core::Status ReadInlineBlob(const core::Context& context, int32_t asked);
  // The texts of the batch's BLOBs: those that came with their rows, the
  // others asked for (ReadBlobs); each handed to the decoder. The BLOBs asked
  // for stay open: their closes go with the next batch's request.
  [[nodiscard]] core::Result<std::vector<OpenBlob>> TakeTexts(const core::Context& context);
  // The BLOBs of a batch opened and read whole in rounds, each round's
  // requests in one write and its answers read in order: the opens, then a
  // segment request for every BLOB not yet at its end. Their handles and
  // contents in the order of `refs`. Fails when a content passes
  // kMaxBlobBytes or all of them together pass what the read's bounds have
  // left, each segment counted by what the decoder says it takes decoded
  // (BlobBytes), before it is kept.
  [[nodiscard]] core::Result<std::vector<OpenBlob>> ReadBlobs(const core::Context& context,
                                                              std::span<const BlobRef> refs);
  // `bytes` more held, within the bounds.
  [[nodiscard]] core::Status Hold(std::size_t bytes);
  // `error`, once what is still owed is read and dropped while the stream is
  // in step (Close).
  [[nodiscard]] std::unexpected<core::Error> Abandon(const core::Context& context, core::Error error);

  Connection& connection_;
  const int32_t statement_;
  const int32_t transaction_;
  RowDecoder& decoder_;
  const ReadBounds& bounds_;
  const std::size_t message_blobs_;
  // The replies owed from `next_owed_` on, in the order that the server
  // sends them. A vector that keeps its room: no request allocates among the
  // rows that the read holds, which would keep the heap from shrinking.
  std::vector<Owed> owed_;
  std::size_t next_owed_ = 0;
  int64_t read_ = 0;  // rows, over the whole read
  bool end_ = false;  // the server said the cursor is at its end
  // Of the batch being read: its rows, the BLOBs they name and the row of
  // each.
  std::size_t rows_ = 0;
  std::vector<BlobRef> blobs_;
  std::vector<std::size_t> blob_rows_;
  // Every byte counts where it is held: the rows of a batch before they go
  // on, their BLOB texts as they arrive, and what the caller keeps.
  std::size_t held_ = 0;
  // BLOB texts that came with their rows (protocol 19), by id, until a row
  // of the batch takes them; held from their arrival with what keeps them.
  // A server sends one per BLOB value of a row it sends, so no more are kept
  // than the batch's rows can name.
  std::unordered_multimap<int64_t, std::string> inlined_;
};

}  // namespace telvora::firebird::wire
