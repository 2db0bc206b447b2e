// Turns the product statement's result rows into Rows: how each of the nine
// positions travels from the server (coercions of the output message) and
// how it is decoded. Seen by the firebird module only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "core/zoned_time.h"
#include "firebird/client.h"
#include "firebird/wire/product_columns.h"
#include "product/product.h"

namespace telvora::firebird {

using wire::Kind;
using wire::Position;
using wire::kBarcode, wire::kReference, wire::kName, wire::kPrice, wire::kStock, wire::kPromo, wire::kSaleFrom,
    wire::kSaleTo, wire::kSalePrice, wire::kPositions;

// How one output column is read: its kind, the type it travels in, and where
// it sits in the row buffer.
struct Column {
  Kind kind;
  unsigned type = 0;   // the SQL type in the buffer, without the nullable bit
  int scale = 0;
  bool untyped_text = false;  // bytes without a character set (NONE, OCTETS, binary BLOB)
  bool fixed_text = false;    // CHAR: blank padding to remove
  std::string name;
  unsigned offset = 0;
  unsigned null_offset = 0;
};

// Coerces the statement's output (`in`) into `out` so that every position
// arrives in a form RowDecoder reads; the columns as they will travel.
// Fails when the statement does not give nine columns.
core::Result<std::vector<Column>> PlanColumns(Firebird::IMessageMetadata* in,
                                             client::Ref<Firebird::IMessageMetadata>& out);

// Bytes of a column declared without a character set: UTF-8 when they are
// valid UTF-8, else Windows-1252, the code page such databases are written in.
std::string DecodeUntyped(std::string_view bytes);
// The double nearest to unscaled × 10^scale.
double Scaled(int64_t unscaled, int scale);
// Toward zero, saturated at the int64 range; NaN gives 0.
int64_t TruncateToInteger(double value);
// A DATE (time 0) or TIMESTAMP as that wall-clock time in the local zone.
core::ZonedTime LocalDateTime(ISC_TIMESTAMP stamp);

// Decodes fetched rows of one read; reads BLOB texts in its transaction.
// Calendar conversions go through the local zone's rules, which are slow to
// consult; catalogues hold few distinct promotion dates, so each conversion
// is kept for the rest of the read. One read, one thread.
class RowDecoder {
 public:
  RowDecoder(std::vector<Column> columns, client::Attachment& attachment, client::Transaction& transaction)
      : columns_(std::move(columns)), attachment_(attachment), transaction_(transaction) {}

  core::Result<product::Row> Decode(const unsigned char* row);

 private:
  core::Result<std::string> Text(const Column& c, const unsigned char* row);
  core::Result<core::ZonedTime> Date(const Column& c, const unsigned char* row);

  std::vector<Column> columns_;
  client::Attachment& attachment_;
  client::Transaction& transaction_;
  std::unordered_map<int64_t, core::ZonedTime> seen_;
};

}  // namespace telvora::firebird
