// Test helper: an .xlsx workbook as a spreadsheet program reads it, through
// tests/support/read_workbook.py (Python's zipfile and XML reader over the
// sheets' own XML). POSIX only (it runs python3).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/script_records.h"
#include "support/temp_dir.h"

namespace telvora::testing {

struct ReadCell {
  std::string kind;  // text, number, empty, bool, error, formula; "" for no cell
  std::string value, format;
  bool operator==(const ReadCell&) const = default;
};
inline void PrintTo(const ReadCell& c, std::ostream* os) {
  *os << (c.kind.empty() ? "(none)" : c.kind) << " \"" << c.value << "\" [" << c.format << "]";
}

struct ReadSheet {
  std::string name;
  std::string frozen;  // rows frozen at the top
  std::string filter;  // the filter's range, A1:G8
  std::vector<double> widths;
  std::vector<std::vector<ReadCell>> rows;  // rows[0] is row 1, up to its last cell

  const ReadCell& at(std::size_t row, std::size_t col) const {
    static const ReadCell none;
    return row < rows.size() && col < rows[row].size() ? rows[row][col] : none;
  }
};

inline std::pair<std::size_t, std::size_t> CellPosition(const std::string& ref) {
  std::size_t col = 0, at = 0;
  for (; at < ref.size() && ref[at] >= 'A' && ref[at] <= 'Z'; ++at) col = col * 26 + std::size_t(ref[at] - 'A' + 1);
  return {std::stoul(ref.substr(at)) - 1, col - 1};
}

// The records that read_workbook.py prints for the file at `path`.
inline std::vector<std::vector<std::string>> WorkbookRecords(const std::string& path) {
  return ScriptRecords("python3 " TELVORA_ROOT "/tests/support/read_workbook.py '" + path + "' 2>&1");
}

// The sheets of the workbook `bytes`, in order.
inline std::vector<ReadSheet> ReadWorkbook(const std::string& bytes) {
  TempDir dir;
  const std::string path = dir / "classeur.xlsx";
  WriteAll(path, bytes);
  std::vector<ReadSheet> sheets;
  for (const auto& r : WorkbookRecords(path)) {
    if (r[0] == "sheet") {
      sheets.push_back({.name = r.at(1)});
      continue;
    }
    if (sheets.empty()) continue;
    ReadSheet& sheet = sheets.back();
    if (r[0] == "frozen") sheet.frozen = r.at(1);
    if (r[0] == "filter") sheet.filter = r.at(1);
    if (r[0] == "widths" && !r.at(1).empty()) {
      for (std::size_t f = 0;;) {
        std::size_t comma = r[1].find(',', f);
        sheet.widths.push_back(std::stod(r[1].substr(f, comma - f)));
        if (comma == std::string::npos) break;
        f = comma + 1;
      }
    }
    if (r[0] == "cell") {
      auto [row, col] = CellPosition(r.at(1));
      if (sheet.rows.size() <= row) sheet.rows.resize(row + 1);
      if (sheet.rows[row].size() <= col) sheet.rows[row].resize(col + 1);
      sheet.rows[row][col] = {r.at(2), r.at(3), r.at(4)};
    }
  }
  return sheets;
}

}  // namespace telvora::testing
