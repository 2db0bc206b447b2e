// Spreadsheet workbooks (.xlsx) whose cells keep their kind: a text stays a
// text whatever it looks like (a formula, a number, a date, a code with
// leading zeros), a number stays a number. Written with libxlsxwriter, one
// row at a time, so that a workbook of many thousand rows costs a few
// hundred KiB while it is built beside its own bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/zoned_time.h"

namespace telvora::workbook {

// One cell's value; a text is only viewed, and must outlive the AddRow that
// writes it.
struct Cell {
  enum class Kind { kEmpty, kText, kInteger, kEuros, kLocalTime };

  // A text cell, formatted as text ("@"), so that an edit keeps it one too.
  // Bytes that are not UTF-8 and characters that XML cannot carry are
  // written as U+FFFD; control characters in OOXML's _xHHHH_ form, and a
  // text that holds that form itself is escaped so that it reads back as it
  // was. An empty text is an empty cell of the text format.
  static Cell Text(std::string_view text) { return {Kind::kText, text, 0}; }
  // A number without decimals (shown without exponent).
  static Cell Integer(int64_t n) { return {Kind::kInteger, {}, double(n)}; }
  // An amount shown in euros with two decimals; the value is kept as given.
  // A value that is no finite number is an empty cell.
  static Cell Euros(double amount) { return {Kind::kEuros, {}, amount}; }
  // A date and time, as the wall clock of `t`'s zone showed it (to the
  // second), shown 01/03/2025 10:42:07.
  static Cell LocalTime(const core::ZonedTime& t);
  static Cell Empty() { return {}; }

  Kind kind = Kind::kEmpty;
  std::string_view text;
  double number = 0;  // kLocalTime: seconds of the wall clock since 1970
};

// A workbook being written: sheets one after the other, each a table whose
// first row holds its headings (bold, frozen while the rest scrolls, with a
// filter over the table's columns), its columns as wide as their longest
// heading or value (within bounds), then the rows in order.
//
// The library writes its parts through temporary files: they stand in a
// folder of the program's own (platform::TempFolder), open only while the
// workbook is written, and the folder is removed on every path, Finish or
// not. Move-only; not thread-safe. One workbook is open at a time in the
// whole process (the library keeps state of its own across workbooks): New
// waits until the one before is finished or dropped.
class Workbook {
 public:
  // `created`: the workbook's creation time in its properties, so that the
  // same content gives the same file. Fails when the temporary folder or
  // the library's workbook cannot be made ("classeur impossible: <cause>").
  [[nodiscard]] static core::Result<Workbook> New(const core::ZonedTime& created);

  Workbook(Workbook&&) noexcept;
  Workbook& operator=(Workbook&&) noexcept;
  ~Workbook();

  // Starts the sheet `name` (1 to 31 characters, none of []:*?/\) with
  // its row of `headings`; the sheet before it is finished.
  [[nodiscard]] core::Status AddSheet(std::string_view name, std::span<const std::string_view> headings);
  // The next row of the current sheet; cells past its headings are refused,
  // missing ones left empty. More than 1 048 575 rows in a sheet are refused.
  [[nodiscard]] core::Status AddRow(std::span<const Cell> cells);
  // The whole .xlsx file. The workbook is done with after it, whatever the
  // outcome.
  [[nodiscard]] core::Result<std::string> Finish();

 private:
  struct State;
  explicit Workbook(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace telvora::workbook
