/*
 * Checks two steps that turn a server's description of a select list into the request for its
 * rows. PlanOutput takes the described columns and chooses a wire type for each position;
 * OutputBlr writes such columns as the bytes that declare the output message. The plan tests build
 * their input with Column and ListWith, which vary one column and leave the other eight plain. The
 * byte tests build OutputColumn values directly, so a planning error cannot hide or cause an
 * encoding error. No connection is used.
 */
#include "firebird/message.h"

#include <gtest/gtest.h>

#include "firebird/wire/statement_protocol.h"

namespace telvora::firebird {
namespace {

using namespace wire;

Described Column(int32_t type, int32_t length = 0, int32_t charset = 0, int32_t scale = 0, int32_t sub_type = 0) {
  Described d;
  d.type = type;
  d.length = length;
  d.charset = charset;
  d.scale = scale;
  d.sub_type = sub_type;
  d.finished = true;
  return d;
}

// The nine columns with `d` at `position` and plain types elsewhere.
DescribedList ListWith(Position position, Described d) {
  DescribedList list;
  list.count = kPositions;
  for (const ProductColumn& p : kProductColumns) {
    // The filler type follows the kind of the position, so the columns not under test suit their
    // place and a failed plan points at `d`.
    Described c = p.kind == Kind::kText     ? Column(kSqlVarying, 80, kCharsetUtf8)
                  : p.kind == Kind::kNumber ? Column(kSqlDouble, 8)
                                            : Column(kSqlTypeDate, 4);
    c.alias = "COL" + std::to_string(p.position);
    list.items.push_back(c);
  }
  // Column leaves the alias empty, so the generated one is copied before the item is replaced; the
  // name check in the first test relies on it.
  d.alias = list.items[position].alias;
  // Indexing by position works because kProductColumns lists its entries in the order of the enum.
  list.items[position] = d;
  return list;
}

// The same declared type can travel differently by position: VARCHAR stays varying for the
// barcode, is asked as a double for the price, and is asked as converted text flagged not_a_date
// for a sale date.
TEST(PlanOutput, EachDeclaredTypeTravelsAsItsPositionNeeds) {
  struct Case {
    const char* name;
    Position position;
    Described declared;
    Wire wire;
    // The declared scale is carried over for integers: NUMERIC with scale -3 stays an int64 with
    // scale -3, so a raw 12345 means 12.345.
    int scale;
    // Compared only for varying columns; a declared 64000 is expected to be cut to 32765.
    uint16_t length;
    // Text in a known set is asked as UTF8, so WIN1252 (53) becomes kCharsetUtf8, while NONE and
    // OCTETS keep their own set and come out as untyped.
    int32_t charset;
    // A CHAR is fixed only where it travels as text: the CHAR promo goes as a double and expects
    // false.
    bool fixed, untyped, not_a_date;
  } cases[] = {
      {"VARCHAR UTF8", kBarcode, Column(kSqlVarying, 80, kCharsetUtf8), Wire::kVarying, 0, 80, kCharsetUtf8, false,
       false, false},
      {"VARCHAR WIN1252 seen through UTF8", kBarcode, Column(kSqlVarying, 80, 53), Wire::kVarying, 0, 80,
       kCharsetUtf8, false, false, false},
      {"VARCHAR NONE", kReference, Column(kSqlVarying, 20, kCharsetNone), Wire::kVarying, 0, 20, kCharsetNone,
       false, true, false},
      {"CHAR OCTETS", kReference, Column(kSqlText, 8, kCharsetOctets), Wire::kVarying, 0, 8, kCharsetOctets, true,
       true, false},
      {"CHAR", kName, Column(kSqlText, 240, kCharsetUtf8), Wire::kVarying, 0, 240, kCharsetUtf8, true, false, false},
      {"longest VARCHAR", kName, Column(kSqlVarying, 64000, kCharsetUtf8), Wire::kVarying, 0, 32765, kCharsetUtf8,
       false, false, false},
      {"text BLOB", kName, Column(kSqlBlob, 8, kCharsetUtf8, 0, kBlobText), Wire::kBlob, 0, 0, kCharsetUtf8, false,
       false, false},
      {"text BLOB NONE", kName, Column(kSqlBlob, 8, kCharsetNone, 0, kBlobText), Wire::kBlob, 0, 0, kCharsetNone,
       false, true, false},
      {"binary BLOB", kName, Column(kSqlBlob, 8, 0, 0, 0), Wire::kBlob, 0, 0, 0, false, true, false},
      {"BIGINT barcode", kBarcode, Column(kSqlInt64, 8), Wire::kInt64, 0, 0, 0, false, false, false},
      {"NUMERIC barcode", kBarcode, Column(kSqlInt64, 8, 0, -3), Wire::kInt64, -3, 0, 0, false, false, false},
      {"INTEGER reference", kReference, Column(kSqlLong, 4), Wire::kLong, 0, 0, 0, false, false, false},
      {"DOUBLE barcode", kBarcode, Column(kSqlDouble, 8), Wire::kDouble, 0, 0, 0, false, false, false},
      {"FLOAT barcode", kBarcode, Column(kSqlFloat, 4), Wire::kFloat, 0, 0, 0, false, false, false},
      {"DATE in a text", kName, Column(kSqlTypeDate, 4), Wire::kVarying, 0, kConvertedTextLength, kCharsetUtf8,
       false, false, false},
      {"INT128 in a text", kName, Column(kSqlInt128, 16), Wire::kVarying, 0, kConvertedTextLength, kCharsetUtf8,
       false, false, false},
      {"NUMERIC price", kPrice, Column(kSqlInt64, 8, 0, -3), Wire::kInt64, -3, 0, 0, false, false, false},
      {"SMALLINT promo", kPromo, Column(kSqlShort, 2), Wire::kShort, 0, 0, 0, false, false, false},
      {"INTEGER stock", kStock, Column(kSqlLong, 4, 0, -2), Wire::kLong, -2, 0, 0, false, false, false},
      {"FLOAT price", kPrice, Column(kSqlFloat, 4), Wire::kFloat, 0, 0, 0, false, false, false},
      {"VARCHAR price", kPrice, Column(kSqlVarying, 80, kCharsetUtf8), Wire::kDouble, 0, 0, 0, false, false, false},
      {"CHAR promo", kPromo, Column(kSqlText, 4, kCharsetUtf8), Wire::kDouble, 0, 0, 0, false, false, false},
      {"DECFLOAT price", kSalePrice, Column(kSqlDec34, 16), Wire::kDouble, 0, 0, 0, false, false, false},
      {"DATE", kSaleFrom, Column(kSqlTypeDate, 4), Wire::kDate, 0, 0, 0, false, false, false},
      {"TIMESTAMP", kSaleTo, Column(kSqlTimestamp, 8), Wire::kTimestamp, 0, 0, 0, false, false, false},
      {"TIMESTAMP WITH TIME ZONE", kSaleTo, Column(kSqlTimestampTz, 10), Wire::kTimestampTz, 0, 0, 0, false,
       false, false},
      {"TIMESTAMP WITH TIME ZONE, extended", kSaleFrom, Column(kSqlTimestampTzEx, 12), Wire::kTimestampTz, 0, 0, 0,
       false, false, false},
      {"TIME WITH TIME ZONE in a date", kSaleFrom, Column(kSqlTimeTz, 6), Wire::kVarying, 0, kConvertedTextLength,
       kCharsetUtf8, false, false, true},
      {"VARCHAR in a date", kSaleFrom, Column(kSqlVarying, 40, kCharsetUtf8), Wire::kVarying, 0,
       kConvertedTextLength, kCharsetUtf8, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = PlanOutput(ListWith(c.position, c.declared));
    ASSERT_TRUE(plan.has_value()) << plan.error().message();
    // Fatal on a mismatch, since the next line indexes the plan by position.
    ASSERT_EQ(plan->size(), std::size_t(kPositions));
    const OutputColumn& got = (*plan)[c.position];
    EXPECT_EQ(got.position, c.position);
    // The kind comes from the position, not from the declared type: a BIGINT barcode is still
    // text.
    EXPECT_EQ(got.kind, kProductColumns[c.position].kind);
    EXPECT_EQ(got.wire, c.wire);
    EXPECT_EQ(got.scale, c.scale);
    if (c.wire == Wire::kVarying) {
      EXPECT_EQ(got.length, c.length);
    }
    // A BLOB has a character set to check but no length, hence two separate conditions.
    if (c.wire == Wire::kVarying || c.wire == Wire::kBlob) {
      EXPECT_EQ(got.charset, c.charset);
    }
    EXPECT_EQ(got.fixed_text, c.fixed);
    EXPECT_EQ(got.untyped_text, c.untyped);
    EXPECT_EQ(got.not_a_date, c.not_a_date);
    EXPECT_EQ(got.name, "COL" + std::to_string(c.position));
  }
}

TEST(PlanOutput, NeedsExactlyNineColumns) {
  DescribedList list = ListWith(kBarcode, Column(kSqlVarying, 80, kCharsetUtf8));
  // The unmodified list must pass first, so that the failures below can only come from the number
  // of columns.
  ASSERT_TRUE(PlanOutput(list).has_value());
  for (int32_t count : {0, 8, 10}) {
    SCOPED_TRACE(count);
    DescribedList other = list;
    other.count = count;
    // The items are resized along with the count, so the two agree and the error is about the
    // total; for 10 this appends a default column.
    other.items.resize(std::size_t(count));
    auto plan = PlanOutput(other);
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error().message(), "la requête doit rendre 9 colonnes");
  }
}

// Lets expected bytes be written as plain ints; each is narrowed to uint8_t, so a value above 255
// would wrap silently.
std::vector<uint8_t> B(std::initializer_list<int> bytes) { return {bytes.begin(), bytes.end()}; }

TEST(OutputBlr, DescribesEachColumnAndItsNullIndicator) {
  // Two-byte numbers are written low byte first: 300 is 1 * 256 + 44, hence 44, 1 below.
  OutputColumn text{.wire = Wire::kVarying, .length = 300, .charset = kCharsetUtf8};
  // The scale is one signed byte, so -3 appears as 0xFD and -2 as 0xFE.
  OutputColumn numeric{.wire = Wire::kInt64, .scale = -3};
  OutputColumn blob{.wire = Wire::kBlob, .charset = 53, .blob_sub_type = 1};
  OutputColumn others[] = {{.wire = Wire::kShort, .scale = 0}, {.wire = Wire::kLong, .scale = -2},
                           {.wire = Wire::kFloat},             {.wire = Wire::kDouble},
                           {.wire = Wire::kDate},              {.wire = Wire::kTimestamp},
                           {.wire = Wire::kTimestampTz}};
  std::vector<OutputColumn> columns = {text, numeric, blob};
  // The byte order follows this order. Three columns plus seven make ten, and each takes a value
  // and a null indicator, which gives the 20 in the header.
  columns.insert(columns.end(), std::begin(others), std::end(others));
  // version5, begin, message 0, 20 descriptions; each value then blr_short 0.
  EXPECT_EQ(OutputBlr(columns, ProtocolFeatures::Of(16)), B({5, 2, 4, 0, 20, 0,                  //
                                       38, 4, 0, 44, 1, 7, 0,              // varying2 UTF8 300
                                       16, 0xFD, 7, 0,                     // int64 scale -3
                                       17, 1, 0, 53, 0, 7, 0,              // blob2 text WIN1252
                                       7, 0, 7, 0, 8, 0xFE, 7, 0,          // short, long -2
                                       10, 7, 0, 27, 7, 0, 12, 7, 0, 35, 7, 0,  // float double date timestamp
                                       31, 7, 0,                           // ex_timestamp_tz
                                       255, 76}));
  // Servers before 2.5 take BLOB ids as quads.
  std::vector<OutputColumn> just_blob = {blob};
  // The quad form carries a scale byte of 0 and drops both sub type and character set; 11 and 12
  // sit on either side of the switch to blob2.
  EXPECT_EQ(OutputBlr(just_blob, ProtocolFeatures::Of(11)), B({5, 2, 4, 0, 2, 0, 9, 0, 7, 0, 255, 76}));
  EXPECT_EQ(OutputBlr(just_blob, ProtocolFeatures::Of(12)), B({5, 2, 4, 0, 2, 0, 17, 1, 0, 53, 0, 7, 0, 255, 76}));
}

}  // namespace
}  // namespace telvora::firebird
