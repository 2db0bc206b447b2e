// The product read's select list, in one place: the statement's text, the
// output message asked of the server and the row decoder all follow it.
#pragma once

#include <array>
#include <string_view>

namespace telvora::firebird {

// The positions of the select list.
enum Position : unsigned {
  kBarcode,
  kReference,
  kName,
  kPrice,
  kStock,
  kPromo,
  kSaleFrom,
  kSaleTo,
  kSalePrice,
  kPositions,
};

// What a position holds, whatever type the shop's database declares.
enum class Kind { kText, kNumber, kDate };

struct ProductColumn {
  Position position;
  Kind kind;
  // The expression in the select list; "%s" stands for the price column.
  std::string_view expression;
};

inline constexpr std::array<ProductColumn, kPositions> kProductColumns = {{
    {kBarcode, Kind::kText, "P.CODE_BARRE"},
    {kReference, Kind::kText, "P.REF_PRODUIT"},
    {kName, Kind::kText, "P.PRODUIT"},
    {kPrice, Kind::kNumber, "P.%s"},
    {kStock, Kind::kNumber,
     "COALESCE((SELECT SUM(D.STOCK) FROM DEPOT2 D WHERE D.CODE_BARRE = P.CODE_BARRE AND D.CODE_DEPOT = ?), 0) AS "
     "STOCK"},
    {kPromo, Kind::kNumber, "P.PROMO"},
    {kSaleFrom, Kind::kDate, "P.D1"},
    {kSaleTo, Kind::kDate, "P.D2"},
    {kSalePrice, Kind::kNumber, "P.PP1_HT"},
}};

// The source of the select list.
inline constexpr std::string_view kProductSource = "FROM PRODUIT P";

}  // namespace telvora::firebird
