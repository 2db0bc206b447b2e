/*
 * Checks the product statements and the depot rule against literal expectations. Fill puts a limit
 * and a price column into a copy of the whole expected SQL, which must equal, byte for byte, what
 * the builders assemble from the column table. A change to that table therefore needs the same
 * change in the two formats here.
 */
#include "firebird/query.h"

#include <gtest/gtest.h>

namespace telvora::firebird {
namespace {

// The two statements, exactly as the business application's tables need them.
constexpr std::string_view kLimitedFormat =
    "SELECT FIRST %d P.CODE_BARRE, P.REF_PRODUIT, P.PRODUIT, P.%s, COALESCE((SELECT SUM(D.STOCK) FROM DEPOT2 D WHERE D.CODE_BARRE = P.CODE_BARRE AND D.CODE_DEPOT = ?), 0) AS STOCK, P.PROMO, P.D1, P.D2, P.PP1_HT FROM PRODUIT P";
constexpr std::string_view kFullFormat =
    "SELECT P.CODE_BARRE, P.REF_PRODUIT, P.PRODUIT, P.%s, COALESCE((SELECT SUM(D.STOCK) FROM DEPOT2 D WHERE D.CODE_BARRE = P.CODE_BARRE AND D.CODE_DEPOT = ?), 0) AS STOCK, P.PROMO, P.D1, P.D2, P.PP1_HT FROM PRODUIT P";

std::string Fill(std::string_view format, std::string_view limit, std::string_view field) {
  std::string text(format);
  // The full format has no "%d", so its limit is ignored.
  if (auto at = text.find("%d"); at != std::string::npos) text.replace(at, 2, limit);
  // The format must hold "%s": without it find() gives npos and replace() throws
  // std::out_of_range.
  text.replace(text.find("%s"), 2, field);
  return text;
}

TEST(ProductQuery, TextsAreExact) {
  // The lengths pin the expected texts themselves; they differ by the 9 bytes of "FIRST %d ".
  ASSERT_EQ(kLimitedFormat.size(), 220u);
  ASSERT_EQ(kFullFormat.size(), 211u);
  EXPECT_EQ(ProductQuery("PV3_HT", 50).value(), Fill(kLimitedFormat, "50", "PV3_HT"));
  for (std::string field : {"PV1_HT", "PV2_HT", "PV3_HT", "PV4_HT", "PV5_HT", "PV6_HT"}) {
    // 1 and 500 are the two ends of the accepted range.
    EXPECT_EQ(ProductQuery(field, 1).value(), Fill(kLimitedFormat, "1", field));
    EXPECT_EQ(ProductQuery(field, 500).value(), Fill(kLimitedFormat, "500", field));
    EXPECT_EQ(ProductQueryAll(field).value(), Fill(kFullFormat, "", field));
  }
}

TEST(ProductQuery, RefusesFieldsBeforeLimits) {
  // The row with "PV7_HT" and 0 breaks both rules and expects the field's error, which fixes the
  // order of the checks.
  struct Case {
    std::string field;
    int64_t limit;
    std::string error;
  } cases[] = {
      {"pv1_ht", 50, "champ de prix non autorisé"},
      {" PV1_HT", 50, "champ de prix non autorisé"},
      {"PV1_HT ", 50, "champ de prix non autorisé"},
      {"PV7_HT", 50, "champ de prix non autorisé"},
      {"PV1_HT; DROP TABLE PRODUIT", 50, "champ de prix non autorisé"},
      {"", 50, "champ de prix non autorisé"},
      {"PV7_HT", 0, "champ de prix non autorisé"},
      {"PV1_HT", 0, "limite invalide"},
      {"PV1_HT", -1, "limite invalide"},
      {"PV1_HT", 501, "limite invalide"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field + " " + std::to_string(c.limit));
    auto text = ProductQuery(c.field, c.limit);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().message(), c.error);
  }
  EXPECT_EQ(ProductQueryAll("PV0_HT").error().message(), "champ de prix non autorisé");
}

TEST(ValidateDepot, CountsBytesOfTheTrimmedText) {
  // 33 bytes fail, yet 1 + 32 + 3 = 36 raw bytes pass, as the tab and U+3000 are trimmed first.
  // "é" takes two bytes: 16 make 32 and pass, 17 make 34 and fail.
  struct Case {
    std::string depot;
    bool ok;
  } cases[] = {
      {"000001", true},
      {"  000001  ", true},
      {std::string(32, 'A'), true},
      {std::string(33, 'A'), false},
      {"\t" + std::string(32, 'A') + "\u3000", true},
      {[] { std::string s; for (int i = 0; i < 16; ++i) s += "é"; return s; }(), true},
      {[] { std::string s; for (int i = 0; i < 17; ++i) s += "é"; return s; }(), false},
      {"", false},
      {"   ", false},
      {"\u00a0\u2003", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depot);
    auto status = ValidateDepot(c.depot);
    EXPECT_EQ(status.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(status.error().message(), "dépôt invalide");
    }
  }
}

}  // namespace
}  // namespace telvora::firebird
