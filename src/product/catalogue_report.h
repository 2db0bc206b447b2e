// What a read tells about the catalogue beside its items: the rows it left
// out and why, the barcodes that several items share, and the signs of a
// slip in the settings. Bounded: a read of a million rows keeps a few MiB.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "product/product.h"

namespace telvora::product {

// Rows listed per list of a report; every row is counted all the same.
inline constexpr std::size_t kReportRows = 10000;
// A price column that prices fewer rows than this share (in percent) of a
// read is almost surely not the shop's price list.
inline constexpr int64_t kFewPricedPercent = 1;
// Bytes kept of each listed text: longer ones are cut at a character and end
// with "…".
inline constexpr std::size_t kReportTextBytes = 100;

// The texts of a report's listed rows, packed in blocks that never move:
// ten thousand rows cost their texts and not an allocation each. Move-only.
class TextStore {
 public:
  // ReportText(text), kept as long as the store.
  std::string_view Keep(std::string_view text);

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
};

// One row left out, its texts as read (valid UTF-8, cut as above), kept by
// the Skips that lists it.
struct SkippedRow {
  std::string_view reference, barcode, name;
  double price = 0;
  bool price_null = false;  // the row had no price at all (price is then 0)
  Skip reason = Skip::kBarcode;
};

// The rows that a read leaves out, in the order of the read: all counted by
// reason, the first kReportRows listed. Not thread-safe.
class Skips {
 public:
  void Add(const Row& row, Skip reason);

  int64_t Count(Skip reason) const { return counts_[std::size_t(reason)]; }
  int64_t Total() const;
  // Rows left out with a price above zero (for their barcode or their name).
  int64_t Priced() const { return priced_; }
  const std::vector<SkippedRow>& Rows() const { return rows_; }

 private:
  std::array<int64_t, kSkipKinds> counts_{};
  int64_t priced_ = 0;
  std::vector<SkippedRow> rows_;
  TextStore texts_;
};

// An item that shares its barcode with another, as it was uploaded; its
// texts kept by the report.
struct SharedItem {
  std::string_view source_id, name;
  double price = 0;
  int64_t stock = 0;
};
struct SharedBarcode {
  std::string_view barcode;
  int64_t items = 0;             // every item that carries it
  std::vector<SharedItem> listed;  // in the order of the read, within the report's cap
};

// The report of one read. Move-only.
struct Report {
  std::string action;  // "preview" or "dry-run"
  ZonedTime read_at;   // when the read ended, in the local zone
  std::string depot;   // trimmed, as the statement received it
  std::string price_field;
  int64_t rows = 0, items = 0, skipped = 0;
  Skips skips;
  int64_t shared_barcodes = 0;  // barcodes carried by more than one item
  int64_t shared_items = 0;     // the items that carry them
  // In ascending byte order of the barcode; kReportRows items at most in all.
  std::vector<SharedBarcode> shared;
  TextStore shared_texts;
  // French sentences, each for a setting that is almost surely wrong.
  std::vector<std::string> warnings;
};

// The report of a read that gave `items` and left out `skipped` rows, listed
// in `skips`.
Report MakeReport(std::string action, ZonedTime read_at, std::string_view depot, std::string price_field,
                  std::span<const Item> items, int64_t skipped, Skips skips);

// "dépôts présents : « 000001 », « 000002 »" (", …" after them when the
// table holds more), or "aucun dépôt dans DEPOT2" when `held` is empty.
std::string HeldDepots(std::span<const std::string> held, bool more);
// Marks `report` as read for a depot that no DEPOT2 line names: its warning
// says so and names what the table holds, in place of the weaker "aucun
// stock", first among the warnings.
void WarnNoStockLines(Report& report, std::span<const std::string> held, bool more);

// `text` as a report lists it: bytes that are not UTF-8 replaced by U+FFFD,
// cut after kReportTextBytes at a character, then "…".
std::string ReportText(std::string_view text);

}  // namespace telvora::product
