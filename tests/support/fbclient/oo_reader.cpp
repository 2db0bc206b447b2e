#include "support/fbclient/oo_reader.h"

#include <cstring>
#include <unordered_map>

#include "core/text.h"
#include "firebird/product_columns.h"
#include "firebird/values.h"
#include "firebird/wire/value_conversions.h"

namespace telvora::testing::fbclient {
namespace {

using firebird::Kind;
using namespace firebird;
using namespace firebird::wire;

constexpr unsigned kNone = 0;
constexpr unsigned kOctets = 1;
constexpr unsigned kUtf8 = 4;
constexpr unsigned kBlobText = 1;
constexpr unsigned kConvertedTextLength = 256;

struct Column {
  Kind kind;
  unsigned type = 0;
  int scale = 0;
  bool untyped_text = false;
  bool fixed_text = false;
  std::string name;
  unsigned offset = 0;
  unsigned null_offset = 0;
};

template <class T>
T At(const unsigned char* row, unsigned offset) {
  T value;
  std::memcpy(&value, row + offset, sizeof value);
  return value;
}

double ReadNumber(const Column& c, const unsigned char* row) {
  switch (c.type) {
    case SQL_SHORT: return Scaled(At<int16_t>(row, c.offset), c.scale);
    case SQL_LONG: return Scaled(At<int32_t>(row, c.offset), c.scale);
    case SQL_INT64: return Scaled(At<int64_t>(row, c.offset), c.scale);
    case SQL_FLOAT: return At<float>(row, c.offset);
    default: return At<double>(row, c.offset);
  }
}

core::Result<std::string> ReadBlob(Attachment& attachment, Transaction& transaction, ISC_QUAD id) {
  StatusVector st;
  Ref<Firebird::IBlob> blob(attachment.get()->openBlob(st.get(), transaction.get(), &id, 0, nullptr));
  RETURN_IF_ERROR(st.Check());
  std::string content;
  char segment[16384];
  for (;;) {
    unsigned got = 0;
    int result = blob->getSegment(st.get(), sizeof segment, segment, &got);
    RETURN_IF_ERROR(st.Check());
    if (result != Firebird::IStatus::RESULT_OK && result != Firebird::IStatus::RESULT_SEGMENT) break;
    content.append(segment, got);
  }
  blob->close(st.get());
  RETURN_IF_ERROR(st.Check());
  blob.release();
  return content;
}

// Texts as VARCHAR (raw bytes without a character set), BLOBs whole, other
// types in a text position as their text; numbers as they are or as DOUBLE;
// dates as they are.
core::Result<std::vector<Column>> PlanColumns(Firebird::IMessageMetadata* in, Ref<Firebird::IMessageMetadata>& out) {
  StatusVector st;
  unsigned count = in->getCount(st.get());
  RETURN_IF_ERROR(st.Check());
  if (count != kPositions) return core::Fail("la requête doit rendre 9 colonnes");
  Ref<Firebird::IMetadataBuilder> builder(in->getBuilder(st.get()));
  RETURN_IF_ERROR(st.Check());
  std::vector<Column> columns(count);
  for (unsigned i = 0; i < count; ++i) {
    Column& c = columns[i];
    c.kind = kProductColumns[i].kind;
    unsigned type = in->getType(st.get(), i) & ~1u;
    unsigned charset = in->getCharSet(st.get(), i);
    unsigned length = in->getLength(st.get(), i);
    int sub_type = in->getSubType(st.get(), i);
    c.name = in->getAlias(st.get(), i);
    RETURN_IF_ERROR(st.Check());
    const bool raw_bytes = charset == kNone || charset == kOctets;
    switch (c.kind) {
      case Kind::kText:
        if (type == SQL_BLOB) {
          c.type = SQL_BLOB;
          c.untyped_text = sub_type != kBlobText || raw_bytes;
        } else if (type == SQL_TEXT || type == SQL_VARYING) {
          c.type = SQL_VARYING;
          c.fixed_text = type == SQL_TEXT;
          c.untyped_text = raw_bytes;
          builder->setType(st.get(), i, SQL_VARYING + 1);
          builder->setCharSet(st.get(), i, raw_bytes ? charset : kUtf8);
          builder->setLength(st.get(), i, length);
        } else {
          c.type = SQL_VARYING;
          builder->setType(st.get(), i, SQL_VARYING + 1);
          builder->setCharSet(st.get(), i, kUtf8);
          builder->setLength(st.get(), i, kConvertedTextLength);
        }
        break;
      case Kind::kNumber:
        if (type == SQL_SHORT || type == SQL_LONG || type == SQL_INT64 || type == SQL_FLOAT || type == SQL_DOUBLE) {
          c.type = type;
          c.scale = in->getScale(st.get(), i);
        } else {
          c.type = SQL_DOUBLE;
          builder->setType(st.get(), i, SQL_DOUBLE + 1);
          builder->setSubType(st.get(), i, 0);
          builder->setCharSet(st.get(), i, kNone);
          builder->setScale(st.get(), i, 0);
          builder->setLength(st.get(), i, sizeof(double));
        }
        break;
      case Kind::kDate:
        c.type = type;
        break;
    }
    RETURN_IF_ERROR(st.Check());
  }
  out.reset(builder->getMetadata(st.get()));
  RETURN_IF_ERROR(st.Check());
  for (unsigned i = 0; i < count; ++i) {
    columns[i].offset = out->getOffset(st.get(), i);
    columns[i].null_offset = out->getNullOffset(st.get(), i);
  }
  RETURN_IF_ERROR(st.Check());
  return columns;
}

class RowDecoder {
 public:
  RowDecoder(std::vector<Column> columns, Attachment& attachment, Transaction& transaction)
      : columns_(std::move(columns)), attachment_(attachment), transaction_(transaction) {}

  core::Result<product::Row> Decode(const unsigned char* row) {
    auto is_null = [&](Position p) { return At<int16_t>(row, columns_[p].null_offset) != 0; };
    auto number = [&](Position p) { return is_null(p) ? 0.0 : ReadNumber(columns_[p], row); };
    product::Row r;
    if (!is_null(kBarcode)) {
      ASSIGN_OR_RETURN(r.Barcode, Text(columns_[kBarcode], row));
    }
    if (!is_null(kReference)) {
      ASSIGN_OR_RETURN(r.Reference, Text(columns_[kReference], row));
    }
    if (!is_null(kName)) {
      ASSIGN_OR_RETURN(r.Name, Text(columns_[kName], row));
    }
    r.Price = number(kPrice);
    r.Stock = TruncateToInteger(number(kStock));
    r.Promo = number(kPromo);
    if (!is_null(kSaleFrom)) {
      ASSIGN_OR_RETURN(r.SaleFrom, Date(columns_[kSaleFrom], row));
    }
    if (!is_null(kSaleTo)) {
      ASSIGN_OR_RETURN(r.SaleTo, Date(columns_[kSaleTo], row));
    }
    r.SalePrice = number(kSalePrice);
    return r;
  }

 private:
  core::Result<std::string> Text(const Column& c, const unsigned char* row) {
    std::string blob;
    std::string_view bytes;
    if (c.type == SQL_BLOB) {
      ASSIGN_OR_RETURN(blob, ReadBlob(attachment_, transaction_, At<ISC_QUAD>(row, c.offset)));
      bytes = blob;
    } else {
      bytes = std::string_view(reinterpret_cast<const char*>(row + c.offset + 2), At<uint16_t>(row, c.offset));
    }
    if (c.fixed_text) {
      while (!bytes.empty() && bytes.back() == ' ') bytes.remove_suffix(1);
    }
    if (c.untyped_text) return DecodeUntyped(bytes);
    return std::string(bytes);
  }

  core::Result<core::ZonedTime> Date(const Column& c, const unsigned char* row) {
    ISC_TIMESTAMP stamp{};
    if (c.type == SQL_TYPE_DATE) {
      stamp.timestamp_date = At<ISC_DATE>(row, c.offset);
    } else if (c.type == SQL_TIMESTAMP) {
      stamp = At<ISC_TIMESTAMP>(row, c.offset);
    } else {
      return core::Fail("conversion impossible de la colonne " + c.name + " en date");
    }
    return LocalDateTime(stamp.timestamp_date, stamp.timestamp_time);
  }

  std::vector<Column> columns_;
  Attachment& attachment_;
  Transaction& transaction_;
};

struct DepotParameter {
  Ref<Firebird::IMessageMetadata> metadata;
  std::vector<unsigned char> buffer;
};

core::Result<DepotParameter> BindDepot(Firebird::IStatement* statement, std::string_view depot) {
  StatusVector st;
  Ref<Firebird::IMessageMetadata> in(statement->getInputMetadata(st.get()));
  RETURN_IF_ERROR(st.Check());
  Ref<Firebird::IMetadataBuilder> builder(in->getBuilder(st.get()));
  RETURN_IF_ERROR(st.Check());
  builder->setType(st.get(), 0, SQL_VARYING + 1);
  builder->setCharSet(st.get(), 0, kUtf8);
  builder->setLength(st.get(), 0, unsigned(depot.size()));
  DepotParameter p;
  p.metadata.reset(builder->getMetadata(st.get()));
  RETURN_IF_ERROR(st.Check());
  p.buffer.assign(p.metadata->getMessageLength(st.get()), 0);
  unsigned offset = p.metadata->getOffset(st.get(), 0);
  unsigned null_offset = p.metadata->getNullOffset(st.get(), 0);
  RETURN_IF_ERROR(st.Check());
  uint16_t length = uint16_t(depot.size());
  std::memcpy(p.buffer.data() + offset, &length, sizeof length);
  std::memcpy(p.buffer.data() + offset + 2, depot.data(), depot.size());
  int16_t not_null = 0;
  std::memcpy(p.buffer.data() + null_offset, &not_null, sizeof not_null);
  return p;
}

}  // namespace

core::Result<std::vector<product::Row>> ReadProducts(const Target& target, const std::string& text,
                                                    std::string_view depot) {
  ASSIGN_OR_RETURN(auto attachment, Attachment::Attach(target));
  ASSIGN_OR_RETURN(auto transaction, Transaction::BeginReadOnly(*attachment));
  std::vector<product::Row> rows;
  {
    StatusVector st;
    Ref<Firebird::IStatement> statement(attachment->get()->prepare(
        st.get(), transaction->get(), 0, text.c_str(), 3, Firebird::IStatement::PREPARE_PREFETCH_METADATA));
    RETURN_IF_ERROR(st.Check());
    Ref<Firebird::IMessageMetadata> declared(statement->getOutputMetadata(st.get()));
    RETURN_IF_ERROR(st.Check());
    Ref<Firebird::IMessageMetadata> out;
    ASSIGN_OR_RETURN(auto columns, PlanColumns(declared.get(), out));
    RowDecoder decoder(std::move(columns), *attachment, *transaction);
    ASSIGN_OR_RETURN(auto parameter, BindDepot(statement.get(), core::TrimSpace(depot)));
    std::vector<unsigned char> buffer(out->getMessageLength(st.get()));
    Ref<Firebird::IResultSet> cursor(statement->openCursor(st.get(), transaction->get(), parameter.metadata.get(),
                                                           parameter.buffer.data(), out.get(), 0));
    RETURN_IF_ERROR(st.Check());
    for (;;) {
      int fetched = cursor->fetchNext(st.get(), buffer.data());
      RETURN_IF_ERROR(st.Check());
      if (fetched != Firebird::IStatus::RESULT_OK) break;
      ASSIGN_OR_RETURN(auto row, decoder.Decode(buffer.data()));
      rows.push_back(std::move(row));
    }
    cursor->close(st.get());
    RETURN_IF_ERROR(st.Check());
    cursor.release();
  }
  RETURN_IF_ERROR(transaction->Commit());
  return rows;
}

core::Status Ping(const Target& target) {
  ASSIGN_OR_RETURN(auto attachment, Attachment::Attach(target));
  auto bad_connection = [] { return core::Fail("driver: bad connection"); };
  auto transaction = Transaction::BeginReadOnly(*attachment);
  if (!transaction) return bad_connection();
  StatusVector st;
  Ref<Firebird::IStatement> statement(
      attachment->get()->prepare(st.get(), (*transaction)->get(), 0, "SELECT 1 from rdb$database", 3, 0));
  if (st.failed()) return bad_connection();
  Ref<Firebird::IMessageMetadata> out(statement->getOutputMetadata(st.get()));
  std::vector<unsigned char> row(out->getMessageLength(st.get()));
  Ref<Firebird::IResultSet> cursor(
      statement->openCursor(st.get(), (*transaction)->get(), nullptr, nullptr, out.get(), 0));
  if (st.failed()) return bad_connection();
  cursor->fetchNext(st.get(), row.data());
  if (st.failed()) return bad_connection();
  cursor->close(st.get());
  if (st.failed()) return bad_connection();
  cursor.release();
  return {};
}

}  // namespace telvora::testing::fbclient
