#include "firebird/product_read.h"

#include <string>
#include <utility>
#include <vector>

#include "firebird/message.h"
#include "firebird/query.h"
#include "firebird/row_reader.h"
#include "firebird/text_cast.h"
#include "firebird/wire/statement_protocol.h"
#include "firebird/wire/status.h"

namespace telvora::firebird {
namespace {

// What a decoded row costs: what it holds, and what its item may take once
// written, since a dry run holds its items and an upload body at once and a
// preview its items and its reply. Escapes and the barcode's repeats make
// the written text many times the one read.
std::size_t RowBytes(const product::Row& row) {
  return sizeof row + row.Barcode.size() + row.Reference.size() + row.Name.size() + product::WrittenBound(row);
}

product::RowText KindOf(Position position) {
  return position == kBarcode     ? product::RowText::kBarcode
         : position == kReference ? product::RowText::kReference
                                  : product::RowText::kName;
}

// Rows of the product read, a batch at a time, to the sink.
class ProductDecoder : public wire::RowDecoder {
 public:
  ProductDecoder(std::vector<OutputColumn> columns, const wire::ProtocolFeatures& features, const RowSink& sink)
      : blr_(firebird::OutputBlr(columns, features)), reader_(std::move(columns), features), sink_(sink) {}

  const std::vector<uint8_t>& OutputBlr() const override { return blr_; }
  void Begin() override { batch_.clear(); }

  core::Result<std::size_t> Message(wire::XdrIn& in, std::vector<wire::BlobRef>& blobs) override {
    product::Row& row = batch_.emplace_back();
    RETURN_IF_ERROR(reader_.Read(in, row, blobs));
    return RowBytes(row);
  }

  std::size_t BlobBytes(const wire::BlobRef& blob, std::span<const uint8_t> raw) const override {
    // What the part will write counts too: its bytes written as they are,
    // and what decoding adds to them, as often as the item writes the text.
    const auto position = Position(blob.column);
    const std::string_view part(reinterpret_cast<const char*>(raw.data()), raw.size());
    const std::size_t decoded = reader_.BlobBytes(position, part);
    const std::size_t written = core::json::QuotedSize(part) + (decoded - part.size());
    return decoded + product::TimesWritten(KindOf(position)) * written;
  }

  std::size_t BlobText(std::size_t row, const wire::BlobRef& blob, std::string content) override {
    const auto position = Position(blob.column);
    std::string text = reader_.BlobText(position, std::move(content));
    const std::size_t size = text.size() + product::WrittenBound(KindOf(position), text);
    product::Row& r = batch_[row];
    switch (position) {
      case kBarcode: r.Barcode = std::move(text); break;
      case kReference: r.Reference = std::move(text); break;
      default: r.Name = std::move(text); break;
    }
    return size;
  }

  void Deliver() override {
    // Each row is freed once handed on, whatever the sink keeps of it: a
    // batch of large texts is never held twice, as rows and as their items.
    for (product::Row& row : batch_) {
      product::Row handed = std::move(row);
      sink_(std::move(handed));
    }
    batch_.clear();
  }

 private:
  std::vector<uint8_t> blr_;
  RowReader reader_;
  const RowSink& sink_;
  std::vector<product::Row> batch_;
};

// Frees the statement after its read. After a failure it is freed only while
// the context lasts, and the read's error is the result.
core::Status Finish(wire::Statement& statement, const core::Context& context, core::Status read) {
  if (read) return statement.Free(context);
  if (!context.Done()) (void)statement.Free(context);
  return read;
}

// One column asked as text of the connection's character set, whatever its
// type, read into the row's barcode.
OutputColumn TextColumn(std::string name) {
  OutputColumn text;
  text.position = kBarcode;
  text.kind = Kind::kText;
  text.wire = Wire::kVarying;
  text.length = kConvertedTextLength;
  text.charset = wire::kCharsetUtf8;
  text.name = std::move(name);
  return text;
}

// `sql`'s rows, `rows` at most, with `parameters` bound, each column as
// text into the field of the row that `columns` gives it, to `sink`.
core::Status ReadTextRows(wire::Connection& connection, const core::Context& context, int32_t transaction,
                          std::string_view sql, std::span<const std::string_view> parameters,
                          std::vector<OutputColumn> columns, int64_t rows, const RowSink& sink) {
  ASSIGN_OR_RETURN(wire::Statement statement, wire::Statement::Prepare(connection, context, transaction, sql));
  ProductDecoder decoder(std::move(columns), connection.features(), sink);
  auto read = statement.Query(context, transaction, parameters, decoder, {.rows = rows, .bytes = kPreviewByteBudget});
  return Finish(statement, context, std::move(read));
}

// The first column of `sql`'s rows as texts, `rows` rows at most, with
// `parameters` bound.
core::Result<std::vector<std::string>> ReadTexts(wire::Connection& connection, const core::Context& context,
                                                 int32_t transaction, std::string_view sql,
                                                 std::span<const std::string_view> parameters, int64_t rows) {
  std::vector<std::string> texts;
  const RowSink sink = [&](product::Row&& row) { texts.push_back(std::move(row.Barcode)); };
  RETURN_IF_ERROR(ReadTextRows(connection, context, transaction, sql, parameters, {TextColumn("CODE_DEPOT")}, rows,
                               sink));
  return texts;
}

// The casts of the BLOB texts at `positions`, by the catalogue's sets.
core::Result<std::vector<TextCast>> ReadTextCasts(wire::Connection& connection, const core::Context& context,
                                                  int32_t transaction, std::span<const Position> positions) {
  std::vector<ColumnSet> rows;
  const RowSink sink = [&](product::Row&& row) { rows.push_back({std::move(row.Barcode), std::move(row.Reference)}); };
  OutputColumn charset = TextColumn("RDB$CHARACTER_SET_ID");
  charset.position = kReference;
  // One row per column; a third would make none of them a cast.
  RETURN_IF_ERROR(ReadTextRows(connection, context, transaction, kTextSetsStatement, {},
                               {TextColumn("RDB$FIELD_NAME"), charset}, 3, sink));
  return TextCasts(positions, rows);
}

// The read with the BLOB texts at `positions` cast by the server; nullopt
// when it must go by the BLOB protocol instead: no cast for them, a refusal
// before the cast's rows (which the BLOB protocol's read meets again if it
// is no cast's), or a text too long for its cast, after which `restart` has
// been called. Every other failure is the read's.
std::optional<core::Status> ReadCast(wire::Connection& connection, const core::Context& context, int32_t transaction,
                                     std::string_view sql, std::span<const Position> positions,
                                     std::span<const std::string_view> parameters, const RowSink& sink,
                                     const ReadBounds& bounds, const Restart& restart) {
  auto casts = ReadTextCasts(connection, context, transaction, positions);
  if (!casts) {
    if (wire::IsRefusal(casts.error())) return std::nullopt;
    return core::Fail(std::move(casts).error());
  }
  const auto cast_sql = CastStatement(sql, *casts);
  if (casts->empty() || !cast_sql) return std::nullopt;
  auto statement = wire::Statement::Prepare(connection, context, transaction, *cast_sql);
  if (!statement) {
    if (wire::IsRefusal(statement.error())) return std::nullopt;
    return core::Fail(std::move(statement).error());
  }
  auto columns = PlanOutput(statement->description().select);
  if (!columns) {
    if (auto freed = Finish(*statement, context, {}); !freed) return freed;
    return std::nullopt;
  }
  ProductDecoder decoder(std::move(*columns), connection.features(), sink);
  auto read = Finish(*statement, context, statement->Query(context, transaction, parameters, decoder, bounds));
  if (read || !IsTextTruncation(read.error())) return read;
  restart();
  return std::nullopt;
}

}  // namespace

core::Result<DepotLines> ReadDepotLines(wire::Connection& connection, const core::Context& context,
                                        int32_t transaction, std::string_view depot) {
  if (depot.size() > kMaxDepotBytes) return core::Fail("dépôt invalide");
  const std::string_view parameters[] = {depot};
  ASSIGN_OR_RETURN(auto line, ReadTexts(connection, context, transaction,
                                        "SELECT FIRST 1 1 FROM DEPOT2 D WHERE D.CODE_DEPOT = ?", parameters, 1));
  DepotLines lines;
  lines.found = !line.empty();
  if (lines.found) return lines;
  constexpr int64_t kAsked = int64_t(kListedDepots) + 1;
  ASSIGN_OR_RETURN(lines.held,
                   ReadTexts(connection, context, transaction,
                             "SELECT FIRST " + std::to_string(kAsked) +
                                 " DISTINCT D.CODE_DEPOT FROM DEPOT2 D WHERE D.CODE_DEPOT IS NOT NULL ORDER BY 1",
                             {}, kAsked));
  for (std::string& code : lines.held) {
    while (!code.empty() && code.back() == ' ') code.pop_back();
  }
  if (lines.held.size() > kListedDepots) {
    lines.held.resize(kListedDepots);
    lines.more = true;
  }
  return lines;
}

core::Status ReadProducts(wire::Connection& connection, const core::Context& context, int32_t transaction,
                          std::string_view sql, std::string_view depot, const RowSink& sink,
                          const ReadBounds& bounds, const Restart& restart) {
  ASSIGN_OR_RETURN(wire::Statement statement, wire::Statement::Prepare(connection, context, transaction, sql));
  auto columns = PlanOutput(statement.description().select);
  if (!columns) return Finish(statement, context, core::Fail(std::move(columns).error()));
  const std::string_view parameters[] = {depot};
  // The statement's own count comes first, as the server described it.
  if (statement.description().bind.count == 1 && depot.size() > kMaxDepotBytes) {
    return Finish(statement, context, core::Fail("dépôt invalide"));
  }
  // The statement stays prepared through the cast's read, for the BLOB
  // protocol's if that read must start over.
  if (const auto positions = BlobTextPositions(statement.description().select); restart && !positions.empty()) {
    if (auto cast = ReadCast(connection, context, transaction, sql, positions, parameters, sink, bounds, restart)) {
      return Finish(statement, context, std::move(*cast));
    }
  }
  ProductDecoder decoder(std::move(*columns), connection.features(), sink);
  return Finish(statement, context, statement.Query(context, transaction, parameters, decoder, bounds));
}

core::Status Ping(wire::Connection& connection, const core::Context& context, int32_t transaction) {
  ASSIGN_OR_RETURN(wire::Statement statement,
                   wire::Statement::Prepare(connection, context, transaction, "SELECT 1 from rdb$database"));
  OutputColumn one = TextColumn("1");
  int rows = 0;
  std::string value;
  const RowSink sink = [&](product::Row&& row) {
    ++rows;
    value = row.Barcode;
  };
  ProductDecoder decoder({one}, connection.features(), sink);
  // Two rows at most, so that a second one tells a wrong answer.
  auto read = statement.Query(context, transaction, {}, decoder, {.rows = 2, .bytes = kPreviewByteBudget});
  RETURN_IF_ERROR(Finish(statement, context, std::move(read)));
  if (rows != 1 || value != "1") {
    return core::Fail(wire::Malformed("réponse au ping: " + std::to_string(rows) + " ligne(s)"));
  }
  return {};
}

}  // namespace telvora::firebird
