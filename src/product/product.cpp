#include "product/product.h"

#include <cstdio>

#include "core/text.h"

namespace telvora::product {
namespace {

std::string FormatDay(std::chrono::sys_days day) {
  std::chrono::year_month_day ymd(day);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()));
  return buf;
}

std::string FormatUtc(std::chrono::sys_time<std::chrono::microseconds> t) {
  auto seconds = std::chrono::floor<std::chrono::seconds>(t);  // dropped, not rounded
  auto day = std::chrono::floor<std::chrono::days>(seconds);
  std::chrono::hh_mm_ss time(seconds - day);
  char buf[16];
  std::snprintf(buf, sizeof buf, "T%02d:%02d:%02dZ", int(time.hours().count()),
                int(time.minutes().count()), int(time.seconds().count()));
  return FormatDay(day) + buf;
}

}  // namespace

std::chrono::sys_days dateOnly(const ZonedTime& t) {
  return std::chrono::floor<std::chrono::days>(t.instant + t.offset);
}

void WriteJson(core::json::Writer& w, const Item& item) {
  w.BeginObject();
  w.Key("source_id");
  w.String(item.SourceID);
  w.Key("sku");
  w.String(item.SKU);
  w.Key("barcode");
  w.String(item.Barcode);
  w.Key("name");
  w.String(item.Name);
  w.Key("price");
  w.Double(item.Price);
  w.Key("sale_price");
  if (item.SalePrice) {
    w.Double(*item.SalePrice);
  } else {
    w.Null();
  }
  w.Key("stock");
  w.Int(item.Stock);
  w.Key("updated_at");
  w.String(item.UpdatedAt);
  if (!item.SaleFrom.empty()) {
    w.Key("sale_from");
    w.String(item.SaleFrom);
  }
  if (!item.SaleTo.empty()) {
    w.Key("sale_to");
    w.String(item.SaleTo);
  }
  w.EndObject();
}

std::optional<Item> Normalize(const Row& row, const ZonedTime& now) {
  std::string_view barcode = core::TrimSpace(row.Barcode);
  std::string_view name = core::TrimSpace(row.Name);
  // An ordered comparison: a price that is not a number passes.
  if (barcode.empty() || name.empty() || row.Price <= 0) return std::nullopt;
  std::string_view reference = core::TrimSpace(row.Reference);

  Item item;
  item.SourceID = std::string(reference.empty() ? barcode : reference);
  item.SKU = std::string(barcode);
  item.Barcode = std::string(barcode);
  item.Name = std::string(name);
  item.Price = row.Price;
  item.Stock = row.Stock;
  item.UpdatedAt = FormatUtc(now.instant);

  // A NaN marker counts as not zero; a NaN promotional price is not above zero.
  const bool considered = row.Promo != 0 && row.SalePrice > 0 && row.SaleFrom && row.SaleTo;
  if (considered) {
    auto today = dateOnly(now);
    auto first = dateOnly(*row.SaleFrom);
    auto last = dateOnly(*row.SaleTo);
    if (!(today < first) && !(today > last)) {
      item.SalePrice = row.SalePrice;
      item.SaleFrom = FormatDay(first);
      item.SaleTo = FormatDay(last);
    }
  }
  return item;
}

Normalized NormalizeAll(const std::vector<Row>& rows, const ZonedTime& now) {
  Normalized out;
  out.items.reserve(rows.size());
  for (const Row& row : rows) {
    if (auto item = Normalize(row, now)) {
      out.items.push_back(std::move(*item));
    } else {
      ++out.skipped;
    }
  }
  return out;
}

}  // namespace telvora::product
