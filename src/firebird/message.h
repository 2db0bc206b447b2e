// The output message of the product read: what each of the nine positions
// is asked to arrive as (the server converts), and its BLR. Pure steps, no
// I/O.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "firebird/product_columns.h"
#include "firebird/wire/describe.h"
#include "firebird/wire/features.h"

namespace telvora::firebird {

// The form in which one value travels.
enum class Wire { kVarying, kShort, kLong, kInt64, kFloat, kDouble, kDate, kTimestamp, kTimestampTz, kBlob };

// One column of the output message and how it becomes its Row field.
struct OutputColumn {
  Position position = kBarcode;
  Kind kind = Kind::kText;
  Wire wire = Wire::kVarying;
  int scale = 0;            // of kShort, kLong, kInt64
  uint16_t length = 0;      // most bytes of a kVarying
  int32_t charset = 0;      // of a kVarying or kBlob
  int32_t blob_sub_type = 0;
  bool fixed_text = false;    // CHAR: blank padding to remove
  bool untyped_text = false;  // bytes without a character set (NONE, OCTETS, binary BLOB)
  bool not_a_date = false;    // a date position whose column holds no date
  std::string name;           // for messages
};

// Room for the text form of a number or a date that the server converts.
inline constexpr uint16_t kConvertedTextLength = 256;

// The output message for a described select list of the product read.
// Texts: CHAR and VARCHAR as VARCHAR of the described length (bytes of the
// connection's UTF8), in UTF8, raw bytes for columns without a character set;
// BLOBs by id, read whole; numbers in their own type, formatted here; any
// other type as the server's text. Numbers: integers, FLOAT and DOUBLE as
// they are, anything else as DOUBLE, converted by the server (which refuses
// a text that is no number). Dates: DATE and TIMESTAMP as they are, a
// TIMESTAMP WITH TIME ZONE in UTC with its zone's offset (its day is the one
// of the zone it was stored in, whatever the server's session zone);
// anything else as text that fails once a value arrives. Fails ("la requête doit rendre 9 colonnes") when the
// list does not hold the nine positions.
[[nodiscard]] core::Result<std::vector<OutputColumn>> PlanOutput(const wire::DescribedList& select);

// The BLR of a message of these columns, each with its null indicator;
// without typed BLOB ids (before protocol 12) BLOB ids travel as quads, as
// servers older than Firebird 2.5 expect.
std::vector<uint8_t> OutputBlr(std::span<const OutputColumn> columns, const wire::ProtocolFeatures& features);

}  // namespace telvora::firebird
