// The report's files at the report's caps: a read of 36 000 rows of which
// 12 000 are left out and 24 000 share their barcodes in pairs, so that both
// lists hold their 10 000 rows, every text at its longest kept length. For
// the workbook and the CSV: the best and median time of a few builds, the
// file's size, and the peak resident memory (VmHWM) that a build adds to the
// process holding the report. Never run as a test.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/report.h"
#include "product/catalogue_report.h"
#include "product/product.h"

namespace {

using namespace telvora;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A line of /proc/self/status in MiB ("VmHWM", "VmRSS").
double StatusMiB(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field + ":")) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  }
  return -1;
}

// Starts the peak anew from what the process holds now.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A text of `bytes` bytes: accented letters and digits, as a shop writes them.
std::string Text(const std::string& head, std::size_t bytes) {
  std::string text = head;
  while (text.size() + 2 <= bytes) text += (text.size() % 7 == 0) ? "é" : "0";
  return text;
}

product::Report MakeCapped() {
  const core::ZonedTime now{std::chrono::sys_days(std::chrono::year(2025) / 3 / 1) + 9h, 1h};
  product::Normalizer normalizer(now);
  product::Skips skips;
  for (int k = 0; k < 36000; ++k) {
    product::Row row;
    const std::string n = std::to_string(k);
    row.Reference = Text("0" + n, 20);
    row.Name = Text("=Produit " + n + " ", product::kReportTextBytes);
    row.Price = 1234.56 + k;
    row.Stock = k % 50;
    if (k % 3 == 0) {
      row.Barcode = Text("000" + n, 20);
      row.PriceNull = k % 2 == 0;
      row.Price = 0;  // left out for its price
    } else {
      row.Barcode = Text("00" + std::to_string(k / 3), 20);  // the two others of each three share it
    }
    if (auto skip = normalizer.Add(row)) skips.Add(row, *skip);
  }
  product::Normalized out = std::move(normalizer).Take();
  return product::MakeReport("dry-run", now, "000001", "PV1_HT", out.items, out.skipped, std::move(skips));
}

struct Figures {
  double best = 1e9, median = 0, peak_mib = 0;
  std::size_t bytes = 0;
};

template <class Build>
Figures Measure(Build build) {
  constexpr int kRuns = 7;
  Figures f;
  std::vector<double> times;
  for (int run = 0; run < kRuns; ++run) {
    ResetPeak();
    const double before = StatusMiB("VmRSS");
    const auto start = Clock::now();
    std::string file = build();
    times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    f.peak_mib = std::max(f.peak_mib, StatusMiB("VmHWM") - before);
    f.bytes = file.size();
  }
  std::sort(times.begin(), times.end());
  f.best = times.front();
  f.median = times[kRuns / 2];
  return f;
}

}  // namespace

int main() {
  const double empty = StatusMiB("VmRSS");
  const product::Report report = MakeCapped();
  std::size_t shared_listed = 0;
  for (const auto& group : report.shared) shared_listed += group.listed.size();
  std::printf("report: %zu rows left out and %zu shared items listed; resident %.1f MiB with it, %.1f before\n",
              report.skips.Rows().size(), shared_listed, StatusMiB("VmRSS"), empty);
  const Figures xlsx = Measure([&] {
    auto file = app::ReportXlsx(report);
    if (!file) {
      std::fprintf(stderr, "%s\n", file.error().message().c_str());
      std::exit(1);
    }
    return std::move(*file);
  });
  const Figures csv = Measure([&] { return app::ReportCsv(report); });
  for (const auto& [name, f] : {std::pair{"workbook", xlsx}, std::pair{"CSV", csv}}) {
    std::printf("%-8s best %6.1f ms, median %6.1f ms, %8zu bytes, peak +%.1f MiB over the report\n", name,
                f.best * 1000, f.median * 1000, f.bytes, f.peak_mib);
  }
  return 0;
}
