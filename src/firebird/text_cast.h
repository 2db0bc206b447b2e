// BLOB texts of the product read asked as the VARCHARs that the server casts
// them to: the server opens, reads and closes each BLOB itself, at a fraction
// of what each BLOB's open, segments and close cost over the wire. Pure
// steps, no I/O: which columns, in which character set, the statement's
// text, and the refusal that sends the read back to the BLOB protocol.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "firebird/product_columns.h"
#include "firebird/wire/describe.h"

namespace telvora::firebird {

// One text column asked cast, in the character set (its id) that the
// catalogue gives for it.
struct TextCast {
  Position position = kName;
  int32_t charset = 0;
};

// The reference and name positions of a described product select list that
// are BLOB texts (sub-type 1), in the order of the list. Barcodes stay as
// they are.
std::vector<Position> BlobTextPositions(const wire::DescribedList& select);

// The catalogue's statement for the character sets of PRODUIT's REF_PRODUIT
// and PRODUIT when they are BLOB texts: one row per such column, its name
// and its set's id (NULL when the catalogue holds none). Fixed text, no
// parameter.
inline constexpr std::string_view kTextSetsStatement =
    "SELECT TRIM(RF.RDB$FIELD_NAME), F.RDB$CHARACTER_SET_ID FROM RDB$RELATION_FIELDS RF "
    "JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
    "WHERE RF.RDB$RELATION_NAME = 'PRODUIT' AND RF.RDB$FIELD_NAME IN ('REF_PRODUIT', 'PRODUIT') "
    "AND F.RDB$FIELD_TYPE = 261 AND F.RDB$FIELD_SUB_TYPE = 1";

// One row of kTextSetsStatement as text: the column's name, its set's id
// in decimal (empty when NULL).
struct ColumnSet {
  std::string column;
  std::string charset;
};

// The casts for `positions` by the catalogue's rows. A position is left to
// the BLOB protocol when no row, or more than one, names its column, or its
// set is none that a cast may name (CastSet).
std::vector<TextCast> TextCasts(std::span<const Position> positions, std::span<const ColumnSet> rows);

// A character set that a cast names, and the largest VARCHAR of it that a
// message carries: 32 765 bytes of a single-byte set (NONE and OCTETS
// among them, whose bytes the cast keeps), 8 191 characters of UTF8. The
// message's VARCHAR in the connection's UTF8 holds 8 191 characters of any
// set but NONE and OCTETS: a longer text fails there as it would fail the
// cast.
struct CastSet {
  std::string_view name;
  int32_t length;
};
// The set of this id, when it is one of those; multi-byte sets other than
// UTF8, and ids that Firebird does not give, are not.
std::optional<CastSet> CastSetOf(int32_t charset);

// `statement` (ProductQuery's or ProductQueryAll's) with each cast's column
// asked as "CAST(P.X AS VARCHAR(n) CHARACTER SET S) AS X", so that the
// select list keeps its columns' names; nothing else changes. n is the
// set's length (CastSetOf); when the name is cast too, the reference takes
// at most 16 382 bytes of the message (4 095 characters of a set that
// reaches the connection as UTF8), since two casts at their largest make a
// row longer than Firebird 2.5 takes. Empty when a
// column's expression is not in the select list exactly once, or a set is
// none of CastSetOf's.
std::optional<std::string> CastStatement(std::string_view statement, std::span<const TextCast> casts);

// Whether `error` is the server's refusal of a text longer than its cast or
// than the message's VARCHAR, as the servers send it: "arithmetic exception,
// numeric overflow, or string truncation" (335544321, SQLSTATE 22001), then
// "string right truncation" (335544914), from Firebird 3.0 on followed by
// "expected length N, actual M" (335545033), or on 2.5, of a BLOB longer than
// the cast, "blob truncation when converting to a string" (335544915).
bool IsTextTruncation(const core::Error& error);

}  // namespace telvora::firebird
