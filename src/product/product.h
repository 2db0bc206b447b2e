// Product rows as read from the database, and the normalized items that are
// previewed and uploaded.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "platform/local_time.h"

namespace telvora::product {

using platform::ZonedTime;

// One product of one depot, as read.
struct Row {
  std::string Barcode;  // possibly with blanks around it; empty when none
  std::string Reference;
  std::string Name;
  double Price = 0;
  int64_t Stock = 0;
  double Promo = 0;  // only whether it is zero matters
  std::optional<ZonedTime> SaleFrom;
  std::optional<ZonedTime> SaleTo;
  double SalePrice = 0;
};

// One normalized product.
struct Item {
  std::string SourceID;
  std::string SKU;
  std::string Barcode;
  std::string Name;
  double Price = 0;
  std::optional<double> SalePrice;  // only while the promotion is in force
  int64_t Stock = 0;
  std::string UpdatedAt;  // UTC, whole seconds: 2025-03-01T09:30:00Z
  std::string SaleFrom;   // 2025-03-01 while the promotion is in force, else empty
  std::string SaleTo;

  bool operator==(const Item&) const = default;
};

// The JSON form of an item: keys in field order; "sale_price" null when
// absent; "sale_from" and "sale_to" left out when empty. A price that is not
// finite makes the writer fail.
void WriteJson(core::json::Writer& w, const Item& item);

// The item for `row`, or nullopt when the row is skipped: no barcode or no
// name once trimmed, or a price not above zero.
std::optional<Item> Normalize(const Row& row, const ZonedTime& now);

struct Normalized {
  std::vector<Item> items;  // in the order of the rows
  int64_t skipped = 0;
};
Normalized NormalizeAll(const std::vector<Row>& rows, const ZonedTime& now);

// Midnight UTC of the calendar date of `t` in its own zone, so that comparing
// two results compares calendar dates whatever their zones.
std::chrono::sys_days dateOnly(const ZonedTime& t);

}  // namespace telvora::product
