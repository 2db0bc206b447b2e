#include "firebird/wire/internal/cursor.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

#include "firebird/wire/internal/parameters.h"
#include "firebird/wire/internal/protocol.h"
#include "firebird/wire/statement_protocol.h"
#include "firebird/wire/status.h"

namespace telvora::firebird::wire {
namespace {

// Fetch replies: more rows may follow, or the cursor is at its end.
constexpr int32_t kFetchMore = 0;
constexpr int32_t kFetchEnd = 100;
// States of op_get_segment's reply.
constexpr int32_t kSegmentsWhole = 0;
constexpr int32_t kSegmentPartial = 1;
constexpr int32_t kBlobEnd = 2;
constexpr int32_t kSegmentRoom = 65535;
// The first request of each BLOB asks no more than the server's own 16 KiB
// buffer: beyond it the server allocates and frees a buffer per BLOB, which
// costs it more than the rest of a short text's read. Most texts fit.
constexpr int32_t kFirstSegmentRoom = 16384;
// What a server of protocol 19 is asked to send of each BLOB with its row, at
// most: its segments with two bytes of length each, up to the server's own
// ceiling. Texts beyond go the pipelined way.
constexpr int32_t kInlineBlobRoom = 65535;
// The BLOB's description that comes with it: four numbers, a few dozen bytes.
constexpr std::size_t kInlineInfoRoom = 256;
// What a text that came with its row holds beyond its bytes until a row takes
// it: its node in the map (the pair, the links, the hash) and the allocator's
// own words. An empty text is not free.
constexpr std::size_t kInlineEntryBytes = sizeof(std::pair<const int64_t, std::string>) + 4 * sizeof(void*);

core::Error OverBudget(std::size_t budget) {
  return core::Error("les lignes lues dépassent " + std::to_string(budget >> 20) + " Mio");
}

// The rows of the next batch: a full one, or what the bound leaves.
int32_t NextBatch(const ReadBounds& bounds, int64_t read) {
  if (bounds.rows == 0) return kFetchBatch;
  return int32_t(std::min<int64_t>(kFetchBatch, bounds.rows - read));
}

// The bytes a part of a text counts for: its own size, or what the decoder
// says it takes once decoded.
using PartCost = std::function<std::size_t(std::span<const uint8_t>)>;

// Segments, each with its two bytes of length, appended to `content`;
// `arrived` counts every BLOB of the batch against `room`, each segment by
// `cost` (its own size without it), before it is kept.
core::Status AppendSegments(std::span<const uint8_t> data, std::string& content, std::size_t& arrived,
                            std::size_t room, std::size_t budget, const PartCost& cost = {}) {
  while (!data.empty()) {
    if (data.size() < 2) return core::Fail(Malformed("segment tronqué"));
    const std::size_t length = data[0] | std::size_t(data[1]) << 8;
    if (data.size() - 2 < length) return core::Fail(Malformed("segment de " + std::to_string(length) + " octets"));
    if (content.size() + length > kMaxBlobBytes) {
      return core::Fail("texte BLOB de plus de " + std::to_string(kMaxBlobBytes) + " octets");
    }
    const std::span<const uint8_t> segment = data.subspan(2, length);
    const std::size_t counted = cost ? cost(segment) : length;
    if (counted > room - std::min(arrived, room)) return core::Fail(OverBudget(budget));
    content.append(reinterpret_cast<const char*>(segment.data()), length);
    arrived += counted;
    data = data.subspan(2 + length);
  }
  return {};
}

// The segments of one op_get_segment reply, as AppendSegments.
core::Status AppendReply(const Connection::Response& reply, std::string& content, std::size_t& arrived,
                         std::size_t room, std::size_t budget, const PartCost& cost) {
  const int32_t state = reply.object;
  if (state != kSegmentsWhole && state != kSegmentPartial && state != kBlobEnd) {
    return core::Fail(Malformed("état de segment " + std::to_string(state)));
  }
  return AppendSegments(reply.data, content, arrived, room, budget, cost);
}

// The BLOB values of an output message of BlrMessageStart's frame. A type
// it does not know counts as a BLOB, with every item after it: the count is
// never short of what a server may send.
std::size_t MessageBlobs(std::span<const uint8_t> blr) {
  if (blr.size() < 6) return 0;
  const std::size_t items = blr[4] | std::size_t(blr[5]) << 8;
  std::size_t blobs = 0;
  std::size_t at = 6;
  for (std::size_t i = 0; i < items; ++i) {
    if (at >= blr.size()) return blobs + (items - i);
    std::size_t operands = 0;
    switch (blr[at]) {
      case kBlrFloat:
      case kBlrDouble:
      case kBlrSqlDate:
      case kBlrSqlTime:
      case kBlrTimestamp:
      case kBlrExTimestampTz:
      case kBlrBool: break;
      case kBlrShort:
      case kBlrLong:
      case kBlrInt64: operands = 1; break;
      case kBlrText:
      case kBlrVarying: operands = 2; break;
      case kBlrText2:
      case kBlrVarying2: operands = 4; break;
      case kBlrQuad: operands = 1, ++blobs; break;
      case kBlrBlob2: operands = 4, ++blobs; break;
      default: return blobs + (items - i);
    }
    at += 1 + operands;
  }
  return blobs;
}

}  // namespace

Cursor::Cursor(Connection& connection, int32_t statement, int32_t transaction, RowDecoder& decoder,
               const ReadBounds& bounds)
    : connection_(connection),
      statement_(statement),
      transaction_(transaction),
      decoder_(decoder),
      bounds_(bounds),
      message_blobs_(MessageBlobs(decoder.OutputBlr())) {
  // The room of what a batch owes at once, a request for each of its BLOBs
  // and the next batch, taken before the first row arrives (for up to two
  // BLOBs a row): grown among the rows, the queue would leave holes that they
  // fill, and the heap would grow around them.
  owed_.reserve(std::size_t(kFetchBatch) * std::min<std::size_t>(message_blobs_, 2) + 2);
}

core::Status Cursor::Open(const core::Context& context, std::span<const std::string_view> parameters) {
  const ProtocolFeatures& features = connection_.features();
  XdrOut& out = connection_.Packet();
  out.Int32(op_execute);
  out.Int32(statement_);
  out.Int32(transaction_);
  if (!parameters.empty()) {
    out.Bytes(TextParametersBlr(parameters));
    out.Int32(0);  // message number
    out.Int32(1);  // messages
    WriteTextParameters(out, parameters, features);
  } else {
    out.Bytes({});
    out.Int32(0);
    out.Int32(0);
  }
  if (features.statement_timeout) out.Int32(0);  // none
  if (features.cursor_flags) out.Int32(0);
  if (features.inline_blobs) out.Int32(kInlineBlobRoom);
  owed_.push_back({});  // the execution's answer
  WriteFetch(NextBatch(bounds_, read_));
  RETURN_IF_ERROR(Send(context));
  RETURN_IF_ERROR(Answer(context));
  return {};
}

core::Result<bool> Cursor::Next(const core::Context& context) {
  if (!Owes()) return false;
  RETURN_IF_ERROR(ReadBatch(context));
  read_ += int64_t(rows_);
  const bool enough = bounds_.rows != 0 && read_ >= bounds_.rows;
  const bool more = !end_ && !enough;
  // The texts are read before the next batch is asked: their replies must
  // not interleave with its rows.
  ASSIGN_OR_RETURN(const std::vector<OpenBlob> opened, TakeTexts(context));
  for (const OpenBlob& blob : opened) {
    XdrOut& close = connection_.Packet();
    close.Int32(op_close_blob);
    close.Int32(blob.handle);
    owed_.push_back({});
  }
  if (more) WriteFetch(NextBatch(bounds_, read_));
  RETURN_IF_ERROR(Send(context));
  for (std::size_t i = 0; i < opened.size(); ++i) RETURN_IF_ERROR(Answer(context));
  decoder_.Deliver();
  return more;
}

core::Status Cursor::Close(const core::Context& context) {
  std::optional<core::Error> first;
  while (Owes()) {
    core::Status got;
    if (Front().batch) {
      got = ReadBatch(context);
    } else {
      const std::size_t data_limit = Pop().data_limit;
      if (auto answer = connection_.ExpectResponse(context, data_limit); !answer) {
        got = core::Fail(std::move(answer).error());
      }
    }
    if (got) continue;
    // Past anything but a refusal nothing more can be read.
    if (!IsRefusal(got.error())) Forget();
    if (!first) first = std::move(got).error();
  }
  if (first) return core::Fail(std::move(*first));
  return {};
}

core::Status Cursor::Send(const core::Context& context) {
  if (auto sent = connection_.Flush(context); !sent) {
    Forget();
    return sent;
  }
  return {};
}

void Cursor::WriteFetch(int32_t rows) {
  XdrOut& out = connection_.Packet();
  out.Int32(op_fetch);
  out.Int32(statement_);
  out.Bytes(decoder_.OutputBlr());
  out.Int32(0);  // message number
  out.Int32(rows);
  owed_.push_back({.batch = true, .rows = rows});
}

core::Result<Connection::Response> Cursor::Answer(const core::Context& context) {
  const std::size_t data_limit = Pop().data_limit;
  auto answer = connection_.ExpectResponse(context, data_limit);
  if (!answer) {
    if (!IsRefusal(answer.error())) Forget();
    return Abandon(context, std::move(answer).error());
  }
  return answer;
}

Cursor::Owed Cursor::Pop() {
  const Owed owed = owed_[next_owed_++];
  if (next_owed_ == owed_.size()) Forget();
  return owed;
}

void Cursor::Forget() {
  owed_.clear();
  next_owed_ = 0;
}

std::unexpected<core::Error> Cursor::Abandon(const core::Context& context, core::Error error) {
  (void)Close(context);
  return core::Fail(std::move(error));
}

core::Status Cursor::Hold(std::size_t bytes) {
  if (bytes > bounds_.bytes - held_) return core::Fail(OverBudget(bounds_.bytes));
  held_ += bytes;
  return {};
}

core::Status Cursor::ReadBatch(const core::Context& context) {
  const int32_t asked = Pop().rows;
  decoder_.Begin();
  rows_ = 0;
  blobs_.clear();
  blob_rows_.clear();
  for (;;) {
    ASSIGN_OR_RETURN(int32_t op, connection_.ReadOp(context));
    if (op == op_inline_blob) {
      RETURN_IF_ERROR(ReadInlineBlob(context, asked));
      continue;
    }
    if (op == op_response) {
      RETURN_IF_ERROR(connection_.ReadResponse(context));
      return core::Fail(Malformed("réponse sans lignes à une lecture"));
    }
    if (op != op_fetch_response) return core::Fail(Malformed("opération " + std::to_string(op) + " à une lecture"));
    XdrIn& in = connection_.In(context);
    ASSIGN_OR_RETURN(int32_t status, in.Int32());
    ASSIGN_OR_RETURN(int32_t messages, in.Int32());
    if (messages == 1 && status == kFetchMore) {
      if (rows_ >= std::size_t(asked)) return core::Fail(Malformed("lot de lignes trop long"));
      ++rows_;
      ASSIGN_OR_RETURN(std::size_t bytes, decoder_.Message(in, blobs_));
      RETURN_IF_ERROR(Hold(bytes));
      blob_rows_.resize(blobs_.size(), rows_ - 1);
      continue;
    }
    if (messages != 0 || (status != kFetchMore && status != kFetchEnd)) {
      return core::Fail(Malformed("lecture d'état " + std::to_string(status) + " avec " + std::to_string(messages) +
                                  " messages"));
    }
    // A server sends at least one row of each batch it asked for unless
    // the cursor is at its end: asked again, it would answer so forever.
    if (status == kFetchMore && rows_ == 0) return core::Fail(Malformed("lot sans lignes avant la fin de la lecture"));
    end_ = status == kFetchEnd;
    return {};
  }
}

core::Status Cursor::ReadInlineBlob(const core::Context& context, int32_t asked) {
  XdrIn& in = connection_.In(context);
  ASSIGN_OR_RETURN(int32_t owner, in.Int32());
  if (owner != transaction_) return core::Fail(Malformed("BLOB en ligne d'une autre transaction"));
  ASSIGN_OR_RETURN(int64_t id, in.Int64());
  const std::size_t nameable = std::size_t(asked) * message_blobs_;
  if (inlined_.size() >= nameable) {
    return core::Fail(Malformed("BLOB en ligne de trop: le lot en nomme " + std::to_string(nameable) + " au plus"));
  }
  RETURN_IF_ERROR(in.SkipBytes(kInlineInfoRoom));
  ASSIGN_OR_RETURN(std::vector<uint8_t> data, in.Bytes(kInlineBlobRoom));
  std::string content;
  std::size_t arrived = 0;
  RETURN_IF_ERROR(AppendSegments(data, content, arrived, bounds_.bytes - held_, bounds_.bytes));
  RETURN_IF_ERROR(Hold(content.size() + kInlineEntryBytes));
  inlined_.emplace(id, std::move(content));
  return {};
}

core::Result<std::vector<Cursor::OpenBlob>> Cursor::TakeTexts(const core::Context& context) {
  // Each BLOB of the batch takes its text from those that came with the
  // rows, else it is asked for.
  std::vector<std::string> texts(blobs_.size());
  std::vector<bool> came(blobs_.size(), false);
  std::vector<BlobRef> asked;
  std::vector<std::size_t> asked_for;
  for (std::size_t i = 0; i < blobs_.size(); ++i) {
    if (auto found = inlined_.find(blobs_[i].id); found != inlined_.end()) {
      texts[i] = std::move(found->second);
      came[i] = true;
      inlined_.erase(found);
    } else {
      asked.push_back(blobs_[i]);
      asked_for.push_back(i);
    }
  }
  // What no row took is dropped.
  for (const auto& [id, content] : inlined_) held_ -= content.size() + kInlineEntryBytes;
  inlined_.clear();
  std::vector<OpenBlob> opened;
  if (!asked.empty()) {
    ASSIGN_OR_RETURN(opened, ReadBlobs(context, asked));
  }
  for (std::size_t i = 0; i < opened.size(); ++i) texts[asked_for[i]] = std::move(opened[i].content);
  for (std::size_t i = 0; i < blobs_.size(); ++i) {
    if (came[i]) {
      // Counted again as the row's text, decoded: its size so checked
      // before it is kept, as ReadBlobs checks the others.
      held_ -= texts[i].size() + kInlineEntryBytes;
      const auto raw = std::span(reinterpret_cast<const uint8_t*>(texts[i].data()), texts[i].size());
      if (decoder_.BlobBytes(blobs_[i], raw) > bounds_.bytes - held_) return core::Fail(OverBudget(bounds_.bytes));
    }
    RETURN_IF_ERROR(Hold(decoder_.BlobText(blob_rows_[i], blobs_[i], std::move(texts[i]))));
  }
  return opened;
}

core::Result<std::vector<Cursor::OpenBlob>> Cursor::ReadBlobs(const core::Context& context,
                                                              std::span<const BlobRef> refs) {
  for (const BlobRef& ref : refs) {
    XdrOut& open = connection_.Packet();
    open.Int32(op_open_blob2);
    open.Bytes({});  // no parameters: a text BLOB arrives in the connection's character set
    open.Int32(transaction_);
    open.Int64(ref.id);
    owed_.push_back({});
  }
  RETURN_IF_ERROR(Send(context));
  std::vector<OpenBlob> blobs(refs.size());
  for (OpenBlob& blob : blobs) {
    ASSIGN_OR_RETURN(const Connection::Response opened, Answer(context));
    blob.handle = opened.object;
  }

  // One segment request per unfinished BLOB and round: a text within one
  // reply's 64 KiB takes one round, as many as there are texts.
  std::vector<std::size_t> reading(blobs.size());
  for (std::size_t i = 0; i < reading.size(); ++i) reading[i] = i;
  const std::size_t room = bounds_.bytes - held_;
  std::size_t arrived = 0;
  for (int32_t room_asked = kFirstSegmentRoom; !reading.empty(); room_asked = kSegmentRoom) {
    for (std::size_t i : reading) {
      XdrOut& get = connection_.Packet();
      get.Int32(op_get_segment);
      get.Int32(blobs[i].handle);
      get.Int32(room_asked);
      get.Bytes({});
      owed_.push_back({.data_limit = std::size_t(room_asked)});
    }
    RETURN_IF_ERROR(Send(context));
    std::vector<std::size_t> unfinished;
    for (std::size_t i : reading) {
      ASSIGN_OR_RETURN(const Connection::Response reply, Answer(context));
      const BlobRef& ref = refs[i];
      const PartCost cost = [&](std::span<const uint8_t> part) { return decoder_.BlobBytes(ref, part); };
      // The reply was read whole: the stream is still in step.
      if (auto s = AppendReply(reply, blobs[i].content, arrived, room, bounds_.bytes, cost); !s) {
        return Abandon(context, std::move(s).error());
      }
      if (reply.object != kBlobEnd) unfinished.push_back(i);
    }
    reading = std::move(unfinished);
  }
  return blobs;
}

}  // namespace telvora::firebird::wire
