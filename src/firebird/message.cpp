/*
 * Plans the form in which each column of a described select list travels, then writes that plan as
 * a BLR message. PlanOutput checks the column count and passes each product column to the text,
 * number or date planner for its kind, which picks the wire form and records what is needed to
 * interpret the value. OutputBlr emits the columns in the order given, so the same vector has to
 * describe the message when its values are read.
 */
#include "firebird/message.h"

#include <algorithm>

#include "firebird/wire/blr.h"
#include "firebird/wire/statement_protocol.h"

namespace telvora::firebird {
namespace {

using namespace wire;

// The largest VARCHAR that a message can carry.
constexpr int32_t kMaxVarying = 32765;

bool IsInteger(int32_t type) { return type == kSqlShort || type == kSqlLong || type == kSqlInt64; }

// Anything that is not SHORT or LONG comes out as kInt64, so callers test IsInteger first.
Wire IntegerWire(int32_t type) {
  return type == kSqlShort ? Wire::kShort : type == kSqlLong ? Wire::kLong : Wire::kInt64;
}

// The fallback for types without a wire form of their own here: the server converts the value to
// UTF-8 text of at most kConvertedTextLength bytes.
void AsServerText(OutputColumn& c) {
  c.wire = Wire::kVarying;
  c.charset = kCharsetUtf8;
  c.length = kConvertedTextLength;
}

void PlanText(const Described& d, OutputColumn& c) {
  const bool raw = d.charset == kCharsetNone || d.charset == kCharsetOctets;
  if (d.type == kSqlText || d.type == kSqlVarying) {
    c.wire = Wire::kVarying;
    c.fixed_text = d.type == kSqlText;
    c.untyped_text = raw;
    // Raw columns keep their own character set, so their bytes are not requested as UTF-8.
    c.charset = raw ? d.charset : kCharsetUtf8;
    // Clamping comes before the narrowing: a length of 70000 becomes 32765, where a bare cast
    // would wrap to 4464. A negative length becomes 0.
    c.length = uint16_t(std::clamp(d.length, 0, kMaxVarying));
  } else if (d.type == kSqlBlob) {
    c.wire = Wire::kBlob;
    c.blob_sub_type = d.sub_type;
    c.charset = d.charset;
    // A BLOB counts as typed text only if it has the text sub-type and a real character set; a
    // binary one is untyped whatever its charset says.
    c.untyped_text = d.sub_type != kBlobText || raw;
  } else if (IsInteger(d.type)) {
    // Formatted here: the server would write a BIGINT or NUMERIC barcode
    // with its scale's zeros.
    c.wire = IntegerWire(d.type);
    // The integer arrives unscaled, so the scale must stay with it: 1234 at scale -2 means 12.34.
    c.scale = d.scale;
  } else if (d.type == kSqlFloat) {
    c.wire = Wire::kFloat;
  } else if (d.type == kSqlDouble || d.type == kSqlDFloat) {
    c.wire = Wire::kDouble;
  } else {
    AsServerText(c);
  }
}

void PlanNumber(const Described& d, OutputColumn& c) {
  if (IsInteger(d.type)) {
    c.wire = IntegerWire(d.type);
    c.scale = d.scale;
  } else if (d.type == kSqlFloat) {
    c.wire = Wire::kFloat;
  } else {
    // Unlike PlanText, this has no text fallback: DOUBLE and every remaining type are requested as
    // DOUBLE.
    c.wire = Wire::kDouble;
  }
}

void PlanDate(const Described& d, OutputColumn& c) {
  if (d.type == kSqlTypeDate) {
    c.wire = Wire::kDate;
  } else if (d.type == kSqlTimestamp) {
    c.wire = Wire::kTimestamp;
  } else if (d.type == kSqlTimestampTz || d.type == kSqlTimestampTzEx) {
    c.wire = Wire::kTimestampTz;
  } else {
    AsServerText(c);
    // Planning still succeeds for such a column; the flag leaves the failure to the moment a value
    // arrives.
    c.not_a_date = true;
  }
}

}  // namespace

core::Result<std::vector<OutputColumn>> PlanOutput(const DescribedList& select) {
  // Both the announced count and the items held must match, since the loop below indexes items by
  // position.
  if (select.count != int32_t(kPositions) || select.items.size() != kPositions) {
    return core::Fail("la requête doit rendre 9 colonnes");
  }
  // Slots are filled by position, so the result follows the select list whatever the order of
  // kProductColumns.
  std::vector<OutputColumn> columns(kPositions);
  for (const ProductColumn& p : kProductColumns) {
    const Described& d = select.items[p.position];
    OutputColumn& c = columns[p.position];
    c.position = p.position;
    c.kind = p.kind;
    c.name = d.alias.empty() ? d.field : d.alias;
    switch (p.kind) {
      case Kind::kText: PlanText(d, c); break;
      case Kind::kNumber: PlanNumber(d, c); break;
      case Kind::kDate: PlanDate(d, c); break;
    }
  }
  return columns;
}

std::vector<uint8_t> OutputBlr(std::span<const OutputColumn> columns, const wire::ProtocolFeatures& features) {
  std::vector<uint8_t> blr = BlrMessageStart(columns.size());
  for (const OutputColumn& c : columns) {
    switch (c.wire) {
      case Wire::kVarying:
        blr.push_back(kBlrVarying2);
        BlrWord(blr, c.charset);
        BlrWord(blr, c.length);
        break;
      // The scale travels as one signed byte in two's complement: -2 is written as 0xFE.
      case Wire::kShort: blr.insert(blr.end(), {kBlrShort, uint8_t(int8_t(c.scale))}); break;
      case Wire::kLong: blr.insert(blr.end(), {kBlrLong, uint8_t(int8_t(c.scale))}); break;
      case Wire::kInt64: blr.insert(blr.end(), {kBlrInt64, uint8_t(int8_t(c.scale))}); break;
      case Wire::kFloat: blr.push_back(kBlrFloat); break;
      case Wire::kDouble: blr.push_back(kBlrDouble); break;
      case Wire::kDate: blr.push_back(kBlrSqlDate); break;
      case Wire::kTimestamp: blr.push_back(kBlrTimestamp); break;
      case Wire::kTimestampTz: blr.push_back(kBlrExTimestampTz); break;
      case Wire::kBlob:
        if (features.typed_blob_ids) {
          blr.push_back(kBlrBlob2);
          BlrWord(blr, c.blob_sub_type);
          BlrWord(blr, c.charset);
        } else {
          // The quad form has no room for sub-type or charset; they remain known only through the
          // OutputColumn.
          blr.insert(blr.end(), {kBlrQuad, 0});
        }
        break;
    }
    // Each value is followed directly by its null indicator, so a column contributes two entries
    // to the message.
    BlrNullIndicator(blr);
  }
  BlrMessageEnd(blr);
  return blr;
}

}  // namespace telvora::firebird
