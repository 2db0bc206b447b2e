#include "firebird/query.h"

#include <array>

#include "core/text.h"
#include "firebird/product_columns.h"

namespace telvora::firebird {
namespace {

constexpr std::array<std::string_view, 6> kAllowedPriceFields = {"PV1_HT", "PV2_HT", "PV3_HT",
                                                                  "PV4_HT", "PV5_HT", "PV6_HT"};

bool AllowedPriceField(std::string_view field) {
  for (auto allowed : kAllowedPriceFields) {
    if (field == allowed) return true;
  }
  return false;
}

// The select list of the product read, the price column in its place, and
// its source.
std::string WithPriceField(std::string_view price_field) {
  std::string text;
  for (const ProductColumn& column : kProductColumns) {
    if (!text.empty()) text += ", ";
    const std::size_t marker = column.expression.find("%s");
    if (marker == std::string_view::npos) {
      text += column.expression;
    } else {
      text += column.expression.substr(0, marker);
      text += price_field;
      text += column.expression.substr(marker + 2);
    }
  }
  text += " ";
  text += kProductSource;
  return text;
}

}  // namespace

core::Status ValidateDepot(std::string_view depot) {
  std::string_view trimmed = core::TrimSpace(depot);
  if (trimmed.empty() || trimmed.size() > kMaxDepotBytes) return core::Fail("dépôt invalide");
  return {};
}

core::Result<std::string> ProductQuery(std::string_view price_field, int64_t limit) {
  if (!AllowedPriceField(price_field)) return core::Fail("champ de prix non autorisé");
  if (limit < 1 || limit > 500) return core::Fail("limite invalide");
  return "SELECT FIRST " + std::to_string(limit) + " " + WithPriceField(price_field);
}

core::Result<std::string> ProductQueryAll(std::string_view price_field) {
  if (!AllowedPriceField(price_field)) return core::Fail("champ de prix non autorisé");
  return "SELECT " + WithPriceField(price_field);
}

}  // namespace telvora::firebird
