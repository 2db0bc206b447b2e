// The workbook's temporary folder under a user's temporary folder whatever
// its name: the library opens its files through the C runtime's narrow
// functions, which read the system's code page, not UTF-8.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"
#include "support/temp_dir.h"
#include "workbook/workbook.h"

namespace telvora::workbook {
namespace {

TEST(WorkbookWindows, WritesUnderATemporaryFolderOfAnyName) {
  testing::TempDir base;
  const std::vector<std::string_view> headings = {"Code"};
  // In the code page (1252), then not in it (its short name serves).
  for (std::string name : {"Hélène Œuvre", "Ωμέγα"}) {
    SCOPED_TRACE(name);
    const std::filesystem::path user_temp = base.path() / platform::PathFromUtf8(name);
    std::filesystem::create_directory(user_temp);
    testing::ScopedEnv tmp("TMP", platform::PathToUtf8(user_temp));
    testing::ScopedEnv temp("TEMP", platform::PathToUtf8(user_temp));
    {
      auto book = Workbook::New({});
      ASSERT_TRUE(book) << book.error().message();
      ASSERT_TRUE(book->AddSheet("Feuille", headings));
      for (int k = 0; k < 500; ++k) ASSERT_TRUE(book->AddRow(std::vector<Cell>{Cell::Text("000123")}));
      ASSERT_EQ(std::distance(std::filesystem::directory_iterator(user_temp), {}), 1);
      auto bytes = book->Finish();
      ASSERT_TRUE(bytes) << bytes.error().message();
      EXPECT_TRUE(bytes->starts_with("PK\x03\x04"));
      EXPECT_NE(bytes->find("xl/worksheets/sheet1.xml"), std::string::npos);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(user_temp), {}), 0);
  }
}

}  // namespace
}  // namespace telvora::workbook
