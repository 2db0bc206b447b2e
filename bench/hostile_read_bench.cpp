// Reads against a hostile server on loopback that sends rows without end,
// through the Reader as the console's loader uses it (each row normalized as
// it arrives, the items kept): how long until the read's bound ends it, what
// it handed over, and the process's peak resident memory (VmHWM) against the
// read's budget. Needs no Firebird server.
//
// Run by scripts/bench.sh.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "firebird/reader.h"
#include "firebird/product_read.h"
#include "firebird/scripted_product.h"
#include "product/product.h"

namespace {

using namespace telvora;
namespace wire = firebird::wire;
using Clock = std::chrono::steady_clock;

// A line of /proc/self/status in MiB ("VmHWM", "VmRSS").
double StatusMiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field + ":")) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  }
  return -1;
}

// The peak resident memory starts again from what is resident now.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Case {
  const char* name;
  firebird::DeclaredColumns columns;
  firebird::ScriptedRow row;
  int64_t limit;  // 0: the full read of a dry run
  std::size_t budget;
};

void Run(const Case& c) {
  wire::XdrOut prologue = firebird::ReadPrologue(c.columns);
  // Batches of what the client asks for, each saying more will follow.
  auto batch = [&] {
    wire::XdrOut out;
    for (int i = 0; i < wire::kFetchBatch; ++i) firebird::SendRow(out, c.columns, c.row);
    wire::BatchEnd(out, wire::kBatchMore);
    return out.data();
  };
  const std::vector<uint8_t> rows = batch();
  // The Reader's TCP check, then its connection.
  wire::ScriptedServer server(prologue.data(), [&] { return rows; }, 2);

  auto reader = firebird::Open("127.0.0.1", server.port(), "catalogue", "sysdba", "secret");
  if (!reader) {
    std::fprintf(stderr, "%s\n", reader.error().message().c_str());
    std::exit(1);
  }
  ResetPeak();
  const double before = StatusMiB("VmRSS");
  product::Normalizer normalizer(core::ZonedTime{});
  int64_t handed = 0;
  const auto start = Clock::now();
  auto read = reader->EachProduct(core::Context(), "PV1_HT", "000001", c.limit, [&](const product::Row& row) {
    normalizer.Add(row);
    ++handed;
  });
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double peak = StatusMiB("VmHWM");
  (void)reader->Close();
  product::Normalized items = std::move(normalizer).Take();
  std::printf("%s: %.2f s, %lld rows handed over (%zu items), %s\n", c.name, seconds, (long long)handed,
              items.items.size(), read ? "read ended" : read.error().message().c_str());
  std::printf("  peak resident memory: %.0f MiB (%.0f MiB before the read), budget %zu MiB\n", peak, before,
              c.budget >> 20);
}

}  // namespace

int main() {
  // Plain VARCHARs of the usual size, and three texts of 32 KiB.
  const firebird::DeclaredColumns usual;
  const firebird::DeclaredColumns wide{.text_length = 32765};
  const std::string big(32765, 'x');
  const Case cases[] = {
      {"dry run, endless small rows", usual, {}, 0, firebird::kReadByteBudget},
      {"dry run, endless rows of three 32 KiB texts", wide, {.barcode = big, .reference = big, .name = big}, 0,
       firebird::kReadByteBudget},
      {"preview, endless small rows", usual, {}, 50, firebird::kPreviewByteBudget},
      {"preview, endless rows of three 32 KiB texts", wide, {.barcode = big, .reference = big, .name = big}, 50,
       firebird::kPreviewByteBudget},
  };
  for (const Case& c : cases) Run(c);
  return 0;
}
