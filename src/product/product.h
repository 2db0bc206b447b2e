// Product rows as read from the database, and the normalized items that are
// previewed and uploaded.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/zoned_time.h"

namespace telvora::product {

using core::ZonedTime;

// One product of one depot, as read.
struct Row {
  std::string Barcode;  // possibly with blanks around it; empty when none
  std::string Reference;
  std::string Name;
  double Price = 0;
  bool PriceNull = false;  // the price column held NULL (Price is then 0)
  int64_t Stock = 0;
  double Promo = 0;  // only whether it is zero matters
  std::optional<ZonedTime> SaleFrom;
  std::optional<ZonedTime> SaleTo;
  double SalePrice = 0;
};

// One normalized product. Its texts share one allocation (the source id,
// when it is the barcode, is not stored twice), and the "updated_at" text is
// shared by every item of one read: a whole catalogue is held at once until
// it is uploaded. Copyable value; immutable texts once built.
class Item {
 public:
  Item() = default;
  // `updated_at` is the UTC text of the read's time, such as
  // 2025-03-01T09:30:00Z, shared with the read's other items.
  Item(std::string_view source_id, std::string_view barcode, std::string_view name, double price,
       int64_t stock, std::shared_ptr<const std::string> updated_at);

  std::string_view SourceID() const;
  std::string_view SKU() const { return Barcode(); }
  std::string_view Barcode() const;
  std::string_view Name() const;
  std::string_view UpdatedAt() const;
  // 2025-03-01 while the promotion is in force, else empty.
  std::string SaleFrom() const;
  std::string SaleTo() const;
  // The promotion in force: its price and its first and last days.
  void SetPromotion(double sale_price, std::chrono::sys_days from, std::chrono::sys_days to);

  double Price = 0;
  std::optional<double> SalePrice;  // only while the promotion is in force
  int64_t Stock = 0;

  bool operator==(const Item& other) const;

 private:
  std::string texts_;  // the source id unless it is the barcode, the barcode, the name
  uint32_t barcode_at_ = 0;
  uint32_t name_at_ = 0;
  std::shared_ptr<const std::string> updated_at_;
  int32_t sale_from_ = 0;  // days since 1970-01-01, while has_sale_days_
  int32_t sale_to_ = 0;
  bool has_sale_days_ = false;
};

// The JSON form of an item: keys in field order; "sale_price" null when
// absent; "sale_from" and "sale_to" left out when empty. A price that is not
// finite makes the writer fail.
void WriteJson(core::json::Writer& w, const Item& item);

// The texts of a Row.
enum class RowText : uint8_t { kBarcode, kReference, kName };
// The most bytes that the item of a row takes in WriteJson's text (a reply,
// an upload body), its separator in a list included: its fixed part
// (kItemFixedBytes) and each of its texts written as often as an item may
// write it. Never less than the item's text, whatever the row holds.
std::size_t WrittenBound(const Row& row);
// The part of WrittenBound that `text`, as the row's text of that kind,
// takes: its written form as often as an item may write it (TimesWritten).
std::size_t WrittenBound(RowText kind, std::string_view text);
// The barcode thrice (source id, sku, barcode), the others once.
inline std::size_t TimesWritten(RowText kind) { return kind == RowText::kBarcode ? 3 : 1; }
// The same for an item: never less than what WriteJson writes of it.
std::size_t WrittenBound(const Item& item);
// The keys, numbers, dates and separators of one item at their longest.
inline constexpr std::size_t kItemFixedBytes = 256;

// Whether `value` can stand as a price: above zero and finite (NaN and the
// infinities have no JSON form).
bool IsPrice(double value);

// Why a row yields no item: the first of normalization's rules that it
// fails, in their order.
enum class Skip : uint8_t {
  kBarcode,  // no barcode once trimmed
  kName,     // no name once trimmed
  kPrice,    // a price not above zero or not finite
};
inline constexpr std::size_t kSkipKinds = 3;
// The reason's French text, as the report shows it: "code-barres vide",
// "nom vide", "prix absent ou non positif".
std::string_view SkipText(Skip reason);
// Why `row` is skipped, or nullopt when it yields an item.
std::optional<Skip> SkipOf(const Row& row);

// The item for `row`, or nullopt when the row is skipped: no barcode or no
// name once trimmed, or a price not above zero or not finite (NaN, ±inf). A
// promotional price not above zero or not finite gives no promotion.
std::optional<Item> Normalize(const Row& row, const ZonedTime& now);

struct Normalized {
  std::vector<Item> items;  // in the order of the rows
  int64_t skipped = 0;
};
Normalized NormalizeAll(const std::vector<Row>& rows, const ZonedTime& now);

// NormalizeAll one row at a time, for a reader that hands rows over as they
// are fetched, so that the rows of a whole read are never held at once.
class Normalizer {
 public:
  explicit Normalizer(const ZonedTime& now);
  void Reserve(std::size_t rows) { out_.items.reserve(rows); }
  // Why the row was skipped; nullopt when it gave an item.
  std::optional<Skip> Add(const Row& row);
  // What the rows added so far gave; the normalizer is then empty.
  Normalized Take() &&;

 private:
  ZonedTime now_;
  std::shared_ptr<const std::string> updated_at_;
  Normalized out_;
};

// Midnight UTC of the calendar date of `t` in its own zone, so that comparing
// two results compares calendar dates whatever their zones.
std::chrono::sys_days dateOnly(const ZonedTime& t);

}  // namespace telvora::product
