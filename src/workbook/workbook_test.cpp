// Workbooks read back as a spreadsheet program reads them
// (tests/support/read_workbook.py over the sheets' XML).
#include "workbook/workbook.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <thread>

#include "support/temp_dir.h"
#include "support/workbook_reader.h"

namespace telvora::workbook {
namespace {

using namespace std::chrono_literals;
using testing::ReadCell;

const core::ZonedTime kReadAt{std::chrono::sys_days(std::chrono::year(2025) / 3 / 1) + 9h + 42min + 7s + 250ms, 1h};
const std::string kText = "@", kEuros = "#,##0.00\\ \"€\"", kInteger = "0";

std::string Build(const std::vector<std::pair<std::string, std::vector<std::vector<Cell>>>>& sheets,
                  std::vector<std::string_view> headings = {"A", "B"}) {
  auto book = Workbook::New(kReadAt);
  EXPECT_TRUE(book) << book.error().message();
  for (const auto& [name, rows] : sheets) {
    auto added = book->AddSheet(name, headings);
    EXPECT_TRUE(added) << added.error().message();
    for (const auto& row : rows) {
      auto written = book->AddRow(row);
      EXPECT_TRUE(written) << written.error().message();
    }
  }
  auto bytes = book->Finish();
  EXPECT_TRUE(bytes) << bytes.error().message();
  return bytes ? *bytes : std::string();
}

TEST(Workbook, KeepsEveryTextATextAndEveryNumberANumber) {
  struct Case {
    std::string name;
    Cell cell;
    ReadCell read;
  } cases[] = {
      // What a spreadsheet would take for a number, a date or a formula.
      {"leading zeros", Cell::Text("000123"), {"text", "000123", kText}},
      {"the depot", Cell::Text("000001"), {"text", "000001", kText}},
      {"20 digits", Cell::Text("12345678901234567890"), {"text", "12345678901234567890", kText}},
      {"13-digit barcode", Cell::Text("3760123456789"), {"text", "3760123456789", kText}},
      {"exponent", Cell::Text("1E5"), {"text", "1E5", kText}},
      {"date", Cell::Text("10/12"), {"text", "10/12", kText}},
      {"decimal", Cell::Text("12,50"), {"text", "12,50", kText}},
      {"formula", Cell::Text("=1+1"), {"text", "=1+1", kText}},
      {"hyperlink", Cell::Text("=HYPERLINK(\"http://exemple.invalid\";\"clic\")"),
       {"text", "=HYPERLINK(\"http://exemple.invalid\";\"clic\")", kText}},
      {"plus", Cell::Text("+REF-S2"), {"text", "+REF-S2", kText}},
      {"at", Cell::Text("@REF-S3"), {"text", "@REF-S3", kText}},
      {"minus", Cell::Text("-Partagé trois"), {"text", "-Partagé trois", kText}},
      {"tab", Cell::Text("\t=cmd"), {"text", "\t=cmd", kText}},
      {"accents", Cell::Text("Pâté épicé « maison » …"), {"text", "Pâté épicé « maison » …", kText}},
      {"markup", Cell::Text("<b>gras</b> & \"cité\""), {"text", "<b>gras</b> & \"cité\"", kText}},
      {"spaces kept", Cell::Text("   "), {"text", "   ", kText}},
      {"control character", Cell::Text("a\x01z"), {"text", "a\x01z", kText}},
      {"OOXML's own escape, as written", Cell::Text("_x0041_ et _X00e9_"), {"text", "_x0041_ et _X00e9_", kText}},
      {"not UTF-8", Cell::Text("caf\xE9"), {"text", "caf\xEF\xBF\xBD", kText}},
      {"no XML character", Cell::Text("a\xEF\xBF\xBEz"), {"text", "a\xEF\xBF\xBDz", kText}},
      {"NUL", Cell::Text(std::string_view("a\0z", 3)), {"text", "a\xEF\xBF\xBDz", kText}},
      {"empty text", Cell::Text(""), {"empty", "", kText}},
      // Numbers that sum.
      {"price", Cell::Euros(12.5), {"number", "12.5", kEuros}},
      {"price, cents", Cell::Euros(1234.56), {"number", "1234.56", kEuros}},
      {"negative price", Cell::Euros(-2.5), {"number", "-2.5", kEuros}},
      {"price of no number", Cell::Euros(std::nan("")), {}},
      {"infinite price", Cell::Euros(std::numeric_limits<double>::infinity()), {}},
      {"stock", Cell::Integer(42), {"number", "42.0", kInteger}},
      {"large count", Cell::Integer(9007199254740992), {"number", "9007199254740992.0", kInteger}},
      {"nothing", Cell::Empty(), {}},
  };
  std::vector<std::vector<Cell>> rows;
  for (const auto& c : cases) rows.push_back({Cell::Text(c.name), c.cell});
  const auto sheets = testing::ReadWorkbook(Build({{"Feuille", rows}}));
  ASSERT_EQ(sheets.size(), 1u);
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].name);
    EXPECT_EQ(sheets[0].at(k + 1, 0), (ReadCell{"text", cases[k].name, kText}));
    EXPECT_EQ(sheets[0].at(k + 1, 1), cases[k].read);
  }
}

TEST(Workbook, WritesTheLocalTimeToTheSecond) {
  const auto sheets = testing::ReadWorkbook(Build({{"Feuille", {{Cell::LocalTime(kReadAt)}}}}));
  ASSERT_EQ(sheets.size(), 1u);
  const ReadCell& cell = sheets[0].at(1, 0);
  EXPECT_EQ(cell.kind, "number");
  EXPECT_EQ(cell.format, "dd/mm/yyyy hh:mm:ss");
  // 2025-03-01 is day 45717 of the spreadsheets' calendar; 10:42:07 there.
  EXPECT_NEAR(std::stod(cell.value), 45717 + (10 * 3600 + 42 * 60 + 7) / 86400.0, 1e-9);
}

TEST(Workbook, EachSheetATableUnderFrozenFilteredHeadings) {
  const std::string long_name(80, 'n');
  const auto sheets = testing::ReadWorkbook(Build(
      {
          {"Chiffres", {{Cell::Text("Lignes lues"), Cell::Integer(13)}}},
          {"Lignes écartées",
           {{Cell::Text("REF-1"), Cell::Text("Un nom de produit assez long"), Cell::Euros(5)},
            {Cell::Text(long_name), Cell::Text("x"), Cell::Euros(1234567.5)},
            {Cell::Text("R")}}},
          {"Codes-barres partagés", {}},
      },
      {"Référence", "Nom", "Prix"}));
  ASSERT_EQ(sheets.size(), 3u);
  EXPECT_EQ(sheets[0].name, "Chiffres");
  EXPECT_EQ(sheets[1].name, "Lignes écartées");
  EXPECT_EQ(sheets[2].name, "Codes-barres partagés");
  const std::string filters[] = {"A1:C2", "A1:C4", "A1:C1"};
  for (std::size_t s = 0; s < 3; ++s) {
    SCOPED_TRACE(sheets[s].name);
    EXPECT_EQ(sheets[s].frozen, "1");
    EXPECT_EQ(sheets[s].filter, filters[s]);
    EXPECT_EQ(sheets[s].at(0, 0).value, "Référence");
    EXPECT_EQ(sheets[s].at(0, 2).value, "Prix");
    ASSERT_EQ(sheets[s].widths.size(), 3u);
    // A heading with its filter's button stays readable.
    for (double w : sheets[s].widths) EXPECT_GE(w, 8);
  }
  const auto& widths = sheets[1].widths;
  // The longest value sets its column's width, within bounds.
  EXPECT_GE(widths[1], 29);
  EXPECT_LE(widths[0], 61);
  EXPECT_GE(widths[0], 59);
  EXPECT_GE(widths[2], 13);  // 1 234 567,50 €
  EXPECT_EQ(sheets[1].at(3, 0), (ReadCell{"text", "R", kText}));
  EXPECT_EQ(sheets[1].at(3, 1), ReadCell{});
}

TEST(Workbook, RefusesWhatASheetCannotHold) {
  auto book = Workbook::New(kReadAt);
  ASSERT_TRUE(book);
  const std::vector<std::string_view> headings = {"A"};
  auto no_sheet = book->AddRow(std::vector<Cell>{Cell::Text("x")});
  ASSERT_FALSE(no_sheet);
  EXPECT_EQ(no_sheet.error().message(), "classeur impossible: ligne hors d'une feuille");
  for (const std::string& name : std::vector<std::string>{"a/b", "[x]", std::string(32, 'x'), ""}) {
    SCOPED_TRACE(name);
    auto refused = book->AddSheet(name, headings);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with("classeur impossible: ")) << refused.error().message();
  }
  ASSERT_TRUE(book->AddSheet("Feuille", headings));
  auto wide = book->AddRow(std::vector<Cell>{Cell::Text("x"), Cell::Text("y")});
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().message(), "classeur impossible: plus de cellules que de colonnes");
  // What was refused left the workbook whole.
  ASSERT_TRUE(book->AddRow(std::vector<Cell>{Cell::Text("x")}));
  auto bytes = book->Finish();
  ASSERT_TRUE(bytes);
  EXPECT_EQ(testing::ReadWorkbook(*bytes)[0].at(1, 0).value, "x");
}

// The same content gives the same file, whenever it is written.
TEST(Workbook, SameContentSameBytes) {
  const std::vector<std::vector<Cell>> rows = {{Cell::Text("000123"), Cell::Euros(1.5)}};
  const std::string first = Build({{"Feuille", rows}});
  std::this_thread::sleep_for(1100ms);
  EXPECT_EQ(Build({{"Feuille", rows}}), first);
  EXPECT_TRUE(first.starts_with("PK\x03\x04"));
}

// The library's temporary files stay in a folder of the workbook's own,
// closed to others, and nothing is left once the workbook is done, however
// it ends.
TEST(Workbook, LeavesNothingInTheTemporaryFolder) {
  testing::TempDir tmp;
  testing::ScopedEnv env("TMPDIR", tmp.path().string());
  auto children = [](const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> found;
    for (const auto& e : std::filesystem::directory_iterator(dir)) found.push_back(e.path());
    return found;
  };
  const std::vector<std::string_view> headings = {"A"};
  for (bool finish : {true, false}) {
    SCOPED_TRACE(finish ? "finished" : "dropped");
    {
      auto book = Workbook::New(kReadAt);
      ASSERT_TRUE(book);
      ASSERT_TRUE(book->AddSheet("Feuille", headings));
      for (int k = 0; k < 2000; ++k) ASSERT_TRUE(book->AddRow(std::vector<Cell>{Cell::Text("000123")}));
      auto folders = children(tmp.path());
      ASSERT_EQ(folders.size(), 1u);
      struct stat st;
      ASSERT_EQ(::stat(folders[0].c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777, 0700u);
      // At most the workbook's own file: the sheets' files are unlinked as
      // soon as they are open.
      EXPECT_LE(children(folders[0]).size(), 1u);
      if (finish) {
        auto bytes = book->Finish();
        ASSERT_TRUE(bytes);
        EXPECT_TRUE(bytes->starts_with("PK"));
      }
    }
    EXPECT_TRUE(children(tmp.path()).empty());
  }
}

TEST(Workbook, TellsWhyItCannotStart) {
  testing::TempDir tmp;
  testing::ScopedEnv env("TMPDIR", (tmp.path() / "absent").string());
  auto book = Workbook::New(kReadAt);
  ASSERT_FALSE(book);
  EXPECT_EQ(book.error().message(), "classeur impossible: dossier temporaire impossible: mkdtemp " +
                                        (tmp.path() / "absent").string() + ": No such file or directory");
}

}  // namespace
}  // namespace telvora::workbook
