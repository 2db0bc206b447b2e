#include "workbook/workbook.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <vector>

#include "core/text.h"
#include "platform/files.h"
#include "platform/temp_folder.h"

namespace telvora::workbook {
namespace {

// Column widths, in the width of a digit.
constexpr double kMinWidth = 8;
constexpr double kMaxWidth = 60;
// Room for the filter's button beside a heading.
constexpr double kFilterButton = 3;
constexpr lxw_row_t kMaxRows = 1048576;

std::unexpected<core::Error> Failed(lxw_error error) {
  return core::Fail(core::Error::Wrap("classeur impossible", core::Error(lxw_strerror(error))));
}

// Characters of a UTF-8 text, as a width.
double Chars(std::string_view text) {
  return double(std::count_if(text.begin(), text.end(),
                              [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// `text` as a cell may hold it, into `out`: valid UTF-8 of characters that
// XML carries (the library writes control characters as _xHHHH_; a NUL
// would end its C string), and a literal _xHHHH_ with its "_" written as
// _x005F_, which readers turn back into "_".
void CellText(std::string_view text, std::string& out) {
  out.clear();
  std::size_t kept = 0;  // text[kept, at) is still to be copied as it is
  for (std::size_t at = 0; at < text.size();) {
    std::string_view rest = text.substr(at);
    const core::Rune rune = core::DecodeRune(rest);
    const bool escape = rune.code == U'_' && rest.size() >= 7 && (rest[1] == 'x' || rest[1] == 'X') &&
                        std::all_of(rest.begin() + 2, rest.begin() + 6, IsHex) && rest[6] == '_';
    const bool replace = (rune.code == core::kReplacementChar && rune.size == 1) || rune.code == 0 ||
                         rune.code == 0xFFFE || rune.code == 0xFFFF;
    if (escape || replace) {
      out.append(text.substr(kept, at - kept));
      if (escape) {
        out += "_x005F_";
      } else {
        core::AppendUtf8(out, core::kReplacementChar);
      }
      kept = at + rune.size;
    }
    at += rune.size;
  }
  out.append(text.substr(kept));
}

}  // namespace

Cell Cell::LocalTime(const core::ZonedTime& t) {
  auto wall = std::chrono::floor<std::chrono::seconds>(t.instant + t.offset);
  return {Kind::kLocalTime, {}, double(wall.time_since_epoch().count())};
}

// libxlsxwriter keeps state of its own across workbooks (gmtime's buffer for
// the properties, its temporary names' seed): one workbook at a time.
static std::mutex library_mu;

struct Workbook::State {
  std::unique_lock<std::mutex> lock{library_mu};  // released last
  platform::TempFolder folder;
  std::string file;  // narrow, for the library
  lxw_workbook* book = nullptr;
  lxw_format *bold = nullptr, *text = nullptr, *integer = nullptr, *euros = nullptr, *time = nullptr;

  lxw_worksheet* sheet = nullptr;
  std::vector<double> widths;
  lxw_row_t row = 0;  // the next row to write
  std::string escaped;

  explicit State(platform::TempFolder f) : folder(std::move(f)) {}
  ~State() {
    // Closing is the library's only way to let go of the temporary files
    // that its sheets keep open (on Windows they would stay, and the folder
    // with them, until the program ends); what it writes is dropped with
    // the folder.
    if (book != nullptr) workbook_close(book);
  }

  core::Status EndSheet() {
    if (sheet == nullptr) return {};
    for (std::size_t c = 0; c < widths.size(); ++c) {
      lxw_error e = worksheet_set_column(sheet, lxw_col_t(c), lxw_col_t(c), std::clamp(widths[c], kMinWidth, kMaxWidth),
                                         nullptr);
      if (e != LXW_NO_ERROR) return Failed(e);
    }
    if (!widths.empty()) {
      lxw_error e = worksheet_autofilter(sheet, 0, 0, row - 1, lxw_col_t(widths.size() - 1));
      if (e != LXW_NO_ERROR) return Failed(e);
    }
    sheet = nullptr;
    return {};
  }
};

core::Result<Workbook> Workbook::New(const core::ZonedTime& created) {
  auto folder = platform::TempFolder::Make();
  if (!folder) return core::Fail(core::Error::Wrap("classeur impossible", folder.error()));
  auto state = std::make_unique<State>(std::move(*folder));
  state->file = state->folder.NarrowPath() + "/rapport.xlsx";

  lxw_workbook_options options{};
  // Rows go to the sheet's file as they come: memory does not grow with them.
  options.constant_memory = LXW_TRUE;
  std::string tmpdir = state->folder.NarrowPath();  // copied by the library
  options.tmpdir = tmpdir.data();
  state->book = workbook_new_opt(state->file.c_str(), &options);
  if (state->book == nullptr) return Failed(LXW_ERROR_CREATING_XLSX_FILE);

  lxw_doc_properties properties{};
  properties.created = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(created.instant));
  if (lxw_error e = workbook_set_properties(state->book, &properties); e != LXW_NO_ERROR) return Failed(e);

  lxw_workbook* book = state->book;
  state->bold = workbook_add_format(book);
  state->text = workbook_add_format(book);
  state->integer = workbook_add_format(book);
  state->euros = workbook_add_format(book);
  state->time = workbook_add_format(book);
  if (!state->bold || !state->text || !state->integer || !state->euros || !state->time) {
    return Failed(LXW_ERROR_MEMORY_MALLOC_FAILED);
  }
  format_set_bold(state->bold);
  format_set_num_format(state->text, "@");
  format_set_num_format(state->integer, "0");
  // Excel's own euro format of a French workbook: 1 234,56 € there.
  format_set_num_format(state->euros, "#,##0.00\\ \"€\"");
  format_set_num_format(state->time, "dd/mm/yyyy hh:mm:ss");
  return Workbook(std::move(state));
}

Workbook::Workbook(std::unique_ptr<State> state) : state_(std::move(state)) {}
Workbook::Workbook(Workbook&&) noexcept = default;
Workbook& Workbook::operator=(Workbook&&) noexcept = default;
Workbook::~Workbook() = default;

core::Status Workbook::AddSheet(std::string_view name, std::span<const std::string_view> headings) {
  State& s = *state_;
  RETURN_IF_ERROR(s.EndSheet());
  if (name.empty()) return core::Fail("classeur impossible: feuille sans nom");
  std::string sheet_name(name);
  if (lxw_error e = workbook_validate_sheet_name(s.book, sheet_name.c_str()); e != LXW_NO_ERROR) return Failed(e);
  s.sheet = workbook_add_worksheet(s.book, sheet_name.c_str());
  if (s.sheet == nullptr) return Failed(LXW_ERROR_MEMORY_MALLOC_FAILED);
  s.widths.clear();
  s.row = 0;
  for (std::size_t c = 0; c < headings.size(); ++c) {
    std::string heading(headings[c]);
    if (lxw_error e = worksheet_write_string(s.sheet, 0, lxw_col_t(c), heading.c_str(), s.bold); e != LXW_NO_ERROR) {
      return Failed(e);
    }
    s.widths.push_back(Chars(heading) + kFilterButton);
  }
  worksheet_freeze_panes(s.sheet, 1, 0);
  s.row = 1;
  return {};
}

core::Status Workbook::AddRow(std::span<const Cell> cells) {
  State& s = *state_;
  if (s.sheet == nullptr) return core::Fail("classeur impossible: ligne hors d'une feuille");
  if (cells.size() > s.widths.size()) return core::Fail("classeur impossible: plus de cellules que de colonnes");
  if (s.row >= kMaxRows) return core::Fail("classeur impossible: plus de 1 048 575 lignes dans une feuille");
  for (std::size_t c = 0; c < cells.size(); ++c) {
    const Cell& cell = cells[c];
    const lxw_col_t col = lxw_col_t(c);
    double width = 0;
    lxw_error e = LXW_NO_ERROR;
    switch (cell.kind) {
      case Cell::Kind::kEmpty:
        break;
      case Cell::Kind::kText: {
        // The library takes C strings: a text is copied once.
        CellText(cell.text, s.escaped);
        e = worksheet_write_string(s.sheet, s.row, col, s.escaped.c_str(), s.text);
        width = Chars(cell.text);
        break;
      }
      case Cell::Kind::kInteger:
        e = worksheet_write_number(s.sheet, s.row, col, cell.number, s.integer);
        width = double(std::to_string(int64_t(cell.number)).size()) * 4 / 3;
        break;
      case Cell::Kind::kEuros:
        if (!std::isfinite(cell.number)) break;
        e = worksheet_write_number(s.sheet, s.row, col, cell.number, s.euros);
        // Digits, their group spaces, the cents and " €".
        width = double(std::to_string(int64_t(std::fabs(cell.number))).size()) * 4 / 3 + 5;
        break;
      case Cell::Kind::kLocalTime: {
        // Excel's day 25569 is 1970-01-01.
        e = worksheet_write_number(s.sheet, s.row, col, cell.number / 86400 + 25569, s.time);
        width = 19;
        break;
      }
    }
    if (e != LXW_NO_ERROR) return Failed(e);
    s.widths[c] = std::max(s.widths[c], width + 1);
  }
  ++s.row;
  return {};
}

core::Result<std::string> Workbook::Finish() {
  std::unique_ptr<State> s = std::move(state_);
  RETURN_IF_ERROR(s->EndSheet());
  lxw_error e = workbook_close(std::exchange(s->book, nullptr));
  if (e != LXW_NO_ERROR) return Failed(e);
  auto bytes = platform::ReadFile(s->folder.Path() + "/rapport.xlsx");
  if (!bytes) return core::Fail(core::Error::Wrap("classeur impossible", bytes.error()));
  return bytes;
}

}  // namespace telvora::workbook
