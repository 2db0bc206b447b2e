// The report of the last read, as the console keeps and serves it: in
// memory only (the program writes no log), replaced by the next read's.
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

#include <memory>
#include <mutex>
#include <string>

#include "core/json.h"
#include "product/report.h"

namespace telvora::app {

// The console's one kept report. Thread-safe.
class Reports {
 public:
  void Keep(std::shared_ptr<const product::Report> report);
  // The last kept, or null.
  std::shared_ptr<const product::Report> Last() const;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const product::Report> last_;
};

// The reply of GET /api/report for `report` (null: none yet).
core::json::Value ReportJson(std::shared_ptr<const product::Report> report);

// The report as a spreadsheet file, as French office programs open it: UTF-8
// with a byte-order mark, ";" between fields, CRLF, fields quoted when they
// hold ";", a quote or a line end; a figures block, an empty line, then one
// table of the listed rows under French headings. A text that a spreadsheet
// would run as a formula (it begins with "=", "+", "-", "@", a tab or a
// carriage return) is written with a "'" before it.
std::string ReportCsv(const product::Report& report);
// telvora-rapport-AAAAMMJJ-HHMM.csv, of the read's local time.
std::string ReportFileName(const product::Report& report);

}  // namespace telvora::app
