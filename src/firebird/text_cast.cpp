#include "firebird/text_cast.h"

#include <algorithm>
#include <charconv>

#include "firebird/wire/statement_protocol.h"
#include "firebird/wire/status.h"

namespace telvora::firebird {
namespace {

constexpr int32_t kIscArithExcept = 335544321;
constexpr int32_t kIscStringTruncation = 335544914;
constexpr int32_t kIscBlobTruncation = 335544915;

// The largest VARCHAR that a message carries, in bytes.
constexpr int32_t kSingleByteLength = 32765;
// As many UTF8 characters as that holds at four bytes each.
constexpr int32_t kUtf8Length = 8191;
// The most bytes of the reference's cast in the message beside the name's.
constexpr int32_t kReferenceBesideName = 16382;

struct KnownSet {
  int32_t id;
  std::string_view name;
};

// Firebird's single-byte sets by the ids that its catalogue gives them
// (RDB$CHARACTER_SETS, the same from 2.5 to 5.0).
constexpr KnownSet kSingleByteSets[] = {
    {0, "NONE"},       {1, "OCTETS"},     {2, "ASCII"},      {9, "DOS737"},     {10, "DOS437"},
    {11, "DOS850"},    {12, "DOS865"},    {13, "DOS860"},    {14, "DOS863"},    {15, "DOS775"},
    {16, "DOS858"},    {17, "DOS862"},    {18, "DOS864"},    {19, "NEXT"},      {21, "ISO8859_1"},
    {22, "ISO8859_2"}, {23, "ISO8859_3"}, {34, "ISO8859_4"}, {35, "ISO8859_5"}, {36, "ISO8859_6"},
    {37, "ISO8859_7"}, {38, "ISO8859_8"}, {39, "ISO8859_9"}, {40, "ISO8859_13"}, {45, "DOS852"},
    {46, "DOS857"},    {47, "DOS861"},    {48, "DOS866"},    {49, "DOS869"},    {50, "CYRL"},
    {51, "WIN1250"},   {52, "WIN1251"},   {53, "WIN1252"},   {54, "WIN1253"},   {55, "WIN1254"},
    {58, "WIN1255"},   {59, "WIN1256"},   {60, "WIN1257"},   {63, "KOI8R"},     {64, "KOI8U"},
    {65, "WIN1258"},   {66, "TIS620"},
};

// The column's name in the catalogue: its expression less the alias.
std::string_view ColumnOf(Position position) { return kProductColumns[position].expression.substr(2); }

std::optional<int32_t> Decimal(std::string_view text) {
  int32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::vector<Position> BlobTextPositions(const wire::DescribedList& select) {
  std::vector<Position> positions;
  for (Position p : {kReference, kName}) {
    if (std::size_t(p) >= select.items.size()) continue;
    const wire::Described& d = select.items[p];
    if (d.type == wire::kSqlBlob && d.sub_type == wire::kBlobText) positions.push_back(p);
  }
  return positions;
}

std::optional<CastSet> CastSetOf(int32_t charset) {
  if (charset == wire::kCharsetUtf8) return CastSet{"UTF8", kUtf8Length};
  for (const KnownSet& set : kSingleByteSets) {
    if (set.id == charset) return CastSet{set.name, kSingleByteLength};
  }
  return std::nullopt;
}

std::vector<TextCast> TextCasts(std::span<const Position> positions, std::span<const ColumnSet> rows) {
  std::vector<TextCast> casts;
  for (Position p : positions) {
    const ColumnSet* found = nullptr;
    int named = 0;
    for (const ColumnSet& row : rows) {
      if (row.column == ColumnOf(p)) {
        found = &row;
        ++named;
      }
    }
    if (named != 1) continue;
    auto charset = Decimal(found->charset);
    if (!charset || !CastSetOf(*charset)) continue;
    casts.push_back({p, *charset});
  }
  return casts;
}

std::optional<std::string> CastStatement(std::string_view statement, std::span<const TextCast> casts) {
  std::string text(statement);
  for (const TextCast& cast : casts) {
    auto set = CastSetOf(cast.charset);
    if (!set) return std::nullopt;
    // The expression between the separators of the select list, so that
    // P.PRODUIT is never found inside P.REF_PRODUIT.
    const std::string expression = " " + std::string(kProductColumns[cast.position].expression) + ",";
    const std::size_t at = text.find(expression);
    if (at == std::string::npos || text.find(expression, at + 1) != std::string::npos) return std::nullopt;
    const std::string column(ColumnOf(cast.position));
    // Both at their largest, a row passes the 64 KiB that Firebird 2.5
    // allows it ("block size exceeds implementation restriction"): the
    // reference then takes at most a quarter of it in the message, where a
    // character of any set but NONE and OCTETS takes four bytes of UTF8.
    int32_t length = set->length;
    if (cast.position == kReference && casts.size() > 1) {
      const bool raw = cast.charset == wire::kCharsetNone || cast.charset == wire::kCharsetOctets;
      length = std::min(length, kReferenceBesideName / (raw ? 1 : 4));
    }
    text.replace(at, expression.size(),
                 " CAST(" + std::string(kProductColumns[cast.position].expression) + " AS VARCHAR(" +
                     std::to_string(length) + ") CHARACTER SET " + std::string(set->name) + ") AS " + column + ",");
  }
  return text;
}

bool IsTextTruncation(const core::Error& error) {
  const std::error_code code = error.code();
  if (code.category() != wire::ServerErrorCategory() || code.value() != kIscArithExcept) return false;
  // The vector's codes after the first read as " -" and their text.
  for (int32_t detail : {kIscStringTruncation, kIscBlobTruncation}) {
    const std::string_view words = wire::MessageTemplate(detail);
    if (!words.empty() && error.message().find(" -" + std::string(words)) != std::string::npos) return true;
  }
  return false;
}

}  // namespace telvora::firebird
