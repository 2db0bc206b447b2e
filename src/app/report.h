// The reports of the last reads, as the console keeps and serves them: in
// memory only (the program writes no log). GET /api/report,
// /api/report.xlsx and /api/report.csv serve the last read's; with
// "?action=ID" the read of the
// action that its page named ID (header "Telvora-Action"), while it is among
// the last Reports::kKept reads: a page shows its own read, whatever other
// tabs read since. An id with no kept read answers
// {"message":"aucune lecture terminée pour cette action","ready":false}
// (the files: 404).
//
// GET /api/report, once a read has ended (a Record, keys in this order):
//   "ready" true, "action" "preview" or "dry-run", "read_at" local time of
//   the read's end (2025-03-01T10:42:07+01:00), "depot" (trimmed),
//   "price_field", "rows", "items", "skipped", "reasons" (each reason's
//   "reason" and "rows", in the rules' order), "warnings" (texts),
//   "skipped_rows" (the first rows left out: "reason", "reference",
//   "barcode", "name", "price" as read, null when not finite),
//   "shared_barcodes", "shared_items", "shared" (barcodes in ascending order:
//   "barcode", "items", "listed" of "source_id", "name", "price", "stock"),
//   "list_limit" (rows per list).
//   Before: {"message":"aucune lecture terminée depuis le démarrage","ready":false}.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.h"
#include "product/catalogue_report.h"

namespace telvora::app {

// The console's kept reports, the last kKept, each under its action's id
// (possibly empty). Thread-safe.
class Reports {
 public:
  static constexpr std::size_t kKept = 16;

  void Keep(std::shared_ptr<const product::Report> report, std::string action = {});
  // The last kept, or null.
  std::shared_ptr<const product::Report> Last() const;
  // The latest kept for that id (not empty), or null.
  std::shared_ptr<const product::Report> Of(std::string_view action) const;

 private:
  mutable std::mutex mu_;
  std::deque<std::pair<std::string, std::shared_ptr<const product::Report>>> kept_;  // oldest first
};

// The reply of GET /api/report for `report` (null: none yet).
core::json::Value ReportJson(std::shared_ptr<const product::Report> report);

// The report as a workbook whose cells keep what the database holds: a
// sheet "Chiffres" of the read's figures and warnings ("Rubrique",
// "Valeur": the read's local time as a date, the depot and the price column
// as texts, the counts as numbers), a sheet "Lignes écartées" ("Motif",
// "Référence", "Code-barres", "Nom", "Prix") and a sheet "Codes-barres
// partagés" ("Code-barres", "Articles", "Référence", "Nom", "Prix",
// "Stock"), each listing what the report lists. Codes and names are text
// cells whatever they look like (000123, 1E5, 10/12, =1+1), prices numbers
// in euros with two decimals (none for a row without a price), stock and
// counts numbers. Fails when the workbook cannot be written ("classeur
// impossible: <cause>").
[[nodiscard]] core::Result<std::string> ReportXlsx(const product::Report& report);

// The report as a text file for programs, as French office programs also
// open it: UTF-8 with a byte-order mark, ";" between fields, CRLF, fields
// quoted when they hold ";", a quote or a line end; a figures block, an
// empty line, then one table of the listed rows under French headings.
// Prices with a decimal comma (12,5), none for a row without a price. A
// text that a spreadsheet would run as a formula (it begins with "=", "+",
// "-", "@", a tab or a carriage return) is written with a "'" before it.
std::string ReportCsv(const product::Report& report);
// telvora-rapport-AAAAMMJJ-HHMMSS followed by `extension` (".csv"), of the
// read's local time.
std::string ReportFileName(const product::Report& report, std::string_view extension);

}  // namespace telvora::app
