#include "firebird/query.h"

#include <array>

#include "core/text.h"

namespace telvora::firebird {
namespace {

constexpr std::array<std::string_view, 6> kAllowedPriceFields = {"PV1_HT", "PV2_HT", "PV3_HT",
                                                                  "PV4_HT", "PV5_HT", "PV6_HT"};

constexpr std::string_view kColumnsAndSource =
    "P.CODE_BARRE, P.REF_PRODUIT, P.PRODUIT, P.%s, COALESCE((SELECT SUM(D.STOCK) FROM DEPOT2 D "
    "WHERE D.CODE_BARRE = P.CODE_BARRE AND D.CODE_DEPOT = ?), 0) AS STOCK, P.PROMO, P.D1, P.D2, "
    "P.PP1_HT FROM PRODUIT P";

bool AllowedPriceField(std::string_view field) {
  for (auto allowed : kAllowedPriceFields) {
    if (field == allowed) return true;
  }
  return false;
}

std::string WithPriceField(std::string_view price_field) {
  const std::size_t marker = kColumnsAndSource.find("%s");
  std::string text(kColumnsAndSource.substr(0, marker));
  text += price_field;
  text += kColumnsAndSource.substr(marker + 2);
  return text;
}

// Windows-1252 bytes 0x80 to 0x9F; the rest of the range is Latin-1.

}  // namespace

core::Status ValidateDepot(std::string_view depot) {
  std::string_view trimmed = core::TrimSpace(depot);
  if (trimmed.empty() || trimmed.size() > 32) return core::Fail("dépôt invalide");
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
