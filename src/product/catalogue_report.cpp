/*
 * Gathers what a catalogue read left out or shows as doubtful into one bounded Report. Skips::Add
 * counts each rejected row and copies the texts of the first ones into its TextStore; MakeReport
 * then takes over the Skips, groups the items that share a barcode and writes the warnings. The
 * lists hold views into the stores of the same report, so their entries must not outlive it.
 * WarnNoStockLines needs a report that MakeReport has finished, since it reads its depot and edits
 * its warnings.
 */
#include "product/catalogue_report.h"

#include <algorithm>
#include <numeric>

#include "core/text.h"

namespace telvora::product {

std::string ReportText(std::string_view text) {
  std::string out;
  out.reserve(std::min(text.size(), kReportTextBytes + 3));
  while (!text.empty()) {
    core::Rune rune = core::DecodeRune(text);
    std::string one;
    // A replacement character of size 1 stands for a byte that is not UTF-8; a real U+FFFD in the
    // text takes three bytes and is copied as it is.
    if (rune.code == core::kReplacementChar && rune.size == 1) {
      core::AppendUtf8(one, core::kReplacementChar);
    } else {
      one.assign(text.substr(0, rune.size));
    }
    // Checked before appending, so no character is split: at 99 bytes a two-byte "é" would make
    // 101, and the text ends there with the three bytes of "…", 102 in all.
    if (out.size() + one.size() > kReportTextBytes) {
      out += "…";
      break;
    }
    out += one;
    text.remove_prefix(rune.size);
  }
  return out;
}

std::string_view TextStore::Keep(std::string_view text) {
  constexpr std::size_t kBlock = 64 << 10;  // many times the longest kept text
  std::string kept = ReportText(text);
  // A text never spans two blocks: the rest of the old block is given up. Growing blocks_ moves
  // only the pointers, so earlier views stay valid.
  if (kept.size() > left_) {
    blocks_.push_back(std::make_unique<char[]>(kBlock));
    next_ = blocks_.back().get();
    left_ = kBlock;
  }
  std::copy(kept.begin(), kept.end(), next_);
  std::string_view view(next_, kept.size());
  next_ += kept.size();
  left_ -= kept.size();
  return view;
}

void Skips::Add(const Row& row, Skip reason) {
  ++counts_[std::size_t(reason)];
  if (IsPrice(row.Price)) ++priced_;
  // The counts above come before this cap, so they cover the rows that are not listed too.
  if (rows_.size() >= kReportRows) return;
  rows_.push_back(SkippedRow{.reference = texts_.Keep(row.Reference),
                             .barcode = texts_.Keep(row.Barcode),
                             .name = texts_.Keep(row.Name),
                             .price = row.Price,
                             .price_null = row.PriceNull,
                             .reason = reason});
}

int64_t Skips::Total() const { return std::accumulate(counts_.begin(), counts_.end(), int64_t{0}); }

namespace {

// The items' barcodes that more than one carries. Sorting positions, not
// texts: a million items cost 4 MB while it runs.
void FindShared(std::span<const Item> items, Report& report) {
  std::vector<uint32_t> order(items.size());
  std::iota(order.begin(), order.end(), uint32_t{0});
  // Equal barcodes fall back to the position, since std::sort does not keep the order of equals
  // and the groups must list items as read.
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    int c = items[a].Barcode().compare(items[b].Barcode());
    return c != 0 ? c < 0 : a < b;
  });
  std::size_t listed = 0;
  // Each pass takes one run of equal barcodes. Barcodes B, A, B sort to positions 1, 0, 2: the run
  // of A is skipped, the run of B counts one shared barcode and two items.
  for (std::size_t at = 0; at < order.size();) {
    std::size_t end = at + 1;
    while (end < order.size() && items[order[end]].Barcode() == items[order[at]].Barcode()) ++end;
    const std::size_t n = end - at;
    if (n > 1) {
      ++report.shared_barcodes;
      report.shared_items += int64_t(n);
      if (listed < kReportRows) {
        SharedBarcode group{
            .barcode = report.shared_texts.Keep(items[order[at]].Barcode()), .items = int64_t(n), .listed = {}};
        // The cap spans all groups: with 9,999 items listed, a group of three lists one, yet its
        // items count stays 3.
        group.listed.reserve(std::min(n, kReportRows - listed));
        for (std::size_t i = at; i < end && listed < kReportRows; ++i, ++listed) {
          const Item& item = items[order[i]];
          group.listed.push_back(SharedItem{.source_id = report.shared_texts.Keep(item.SourceID()),
                                            .name = report.shared_texts.Keep(item.Name()),
                                            .price = item.Price,
                                            .stock = item.Stock});
        }
        report.shared.push_back(std::move(group));
      }
    }
    at = end;
  }
}

// 12345 as "12 345", as the page writes counts.
std::string Thousands(int64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  const std::size_t first = digits.front() == '-' ? 1 : 0;
  for (std::size_t k = 0; k < digits.size(); ++k) {
    // A space goes where a multiple of three digits is left, but not before the first digit:
    // -123456 gives "-123 456".
    if (k > first && (digits.size() - k) % 3 == 0) out += ' ';
    out += digits[k];
  }
  return out;
}

}  // namespace

Report MakeReport(std::string action, ZonedTime read_at, std::string_view depot, std::string price_field,
                  std::span<const Item> items, int64_t skipped, Skips skips) {
  Report report;
  report.action = std::move(action);
  report.read_at = read_at;
  report.depot = std::string(core::TrimSpace(depot));
  report.price_field = std::move(price_field);
  report.items = int64_t(items.size());
  report.skipped = skipped;
  report.rows = report.items + skipped;
  report.skips = std::move(skips);
  FindShared(items, report);

  // The first case that fits wins, and each item counts as priced. The share is compared without
  // division: of 10,000 rows, 99 priced give 9,900 < 10,000 and a warning, 100 give none.
  if (report.rows == 0) {
    report.warnings.push_back("aucun produit dans la base : vérifiez le chemin de la base de données");
  } else if (const int64_t priced = report.items + report.skips.Priced(); priced == 0) {
    report.warnings.push_back("aucun prix positif dans " + report.price_field + " : vérifiez le champ prix");
  } else if (priced * 100 < report.rows * kFewPricedPercent) {
    // A column that the shop fills for a handful of products is almost surely
    // not its price list: the rest would be left out unnoticed.
    report.warnings.push_back("seulement " + Thousands(priced) + (priced == 1 ? " ligne" : " lignes") + " sur " +
                              Thousands(report.rows) + (priced == 1 ? " a" : " ont") + " un prix positif dans " +
                              report.price_field + " : vérifiez le champ prix");
  }
  // all_of is true for an empty list, hence the check for items first.
  if (!items.empty() && std::all_of(items.begin(), items.end(), [](const Item& i) { return i.Stock == 0; })) {
    report.warnings.push_back("aucun stock dans le dépôt « " + ReportText(report.depot) +
                              " » : vérifiez le code du dépôt");
  }
  return report;
}

std::string HeldDepots(std::span<const std::string> held, bool more) {
  if (held.empty()) return "aucun dépôt dans DEPOT2";
  std::string text = "dépôts présents : ";
  for (std::size_t k = 0; k < held.size(); ++k) text += (k ? ", « " : "« ") + ReportText(held[k]) + " »";
  if (more) text += ", …";
  return text;
}

void WarnNoStockLines(Report& report, std::span<const std::string> held, bool more) {
  // This prefix must match the sentence written in MakeReport; change both together, or the weaker
  // warning stays beside the new one.
  std::erase_if(report.warnings, [](const std::string& w) { return w.starts_with("aucun stock dans le dépôt"); });
  report.warnings.insert(report.warnings.begin(), "aucune ligne de stock pour le dépôt « " + ReportText(report.depot) +
                                                      " » (" + HeldDepots(held, more) +
                                                      ") : chaque article aurait un stock 0, vérifiez le code du dépôt");
}

}  // namespace telvora::product
