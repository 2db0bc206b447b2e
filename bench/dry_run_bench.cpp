// The dry run of a large generated catalogue end to end through the HTTP API
// (intake, full read, normalization, upload to a local ingestion stand-in),
// against the raw read plus the raw upload of the same data; and the peak
// heap of the dry run against the size of the rows' data.
//
// Run by scripts/bench.sh, which starts the server and generates the data.
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/handler.h"
#include "cloud/client.h"
#include "config/manager.h"
#include "firebird/reader.h"
#include "support/http_client.h"
#include "support/ingest_standin.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace {

using namespace telvora;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Samples the heap in use while it lives; peak() is the highest seen.
class HeapWatch {
 public:
  HeapWatch() : base_(mallinfo2().uordblks), thread_([this] {
    while (!stop_) {
      peak_ = std::max<std::size_t>(peak_, mallinfo2().uordblks);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }) {}
  ~HeapWatch() {
    stop_ = true;
    thread_.join();
  }
  std::size_t peak() const { return peak_ > base_ ? peak_ - base_ : 0; }

 private:
  std::size_t base_;
  std::atomic<std::size_t> peak_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::size_t DataBytes(const std::vector<product::Row>& rows) {
  std::size_t bytes = 0;
  for (const auto& r : rows) {
    bytes += r.Barcode.size() + r.Reference.size() + r.Name.size() + 4 * sizeof(double) + sizeof(int64_t);
    bytes += (r.SaleFrom ? sizeof(platform::ZonedTime) : 0) + (r.SaleTo ? sizeof(platform::ZonedTime) : 0);
  }
  return bytes;
}

}  // namespace

int main() {
  const int64_t port = std::stoll(std::getenv("TELVORA_FB_PORT"));
  const std::string password = std::getenv("TELVORA_FB_PASSWORD");
  const std::string alias = std::getenv("TELVORA_BENCH_ALIAS") ? std::getenv("TELVORA_BENCH_ALIAS") : "large";
  testing::IngestStandIn standin;
  standin.KeepBodies(false);
  testing::TempDir dir;
  config::Manager manager(dir / "Telvora/config.json", config::DefaultProtector(dir / "Telvora"));
  testing::TestServer console(app::newHandler(manager, app::defaultProductLoader, app::defaultCloudSender),
                              app::ServerLimits());

  // The raw read, and the raw upload of what it gives.
  auto start = Clock::now();
  auto reader = firebird::Open("127.0.0.1", port, alias, "SYSDBA", password);
  auto rows = reader->ProductsAll(core::Context(), "PV1_HT", "000001");
  const double read = Seconds(Clock::now() - start);
  if (!rows) {
    std::fprintf(stderr, "%s\n", rows.error().message().c_str());
    return 1;
  }
  (void)reader->Close();
  const std::size_t data = DataBytes(*rows);
  const std::size_t row_count = rows->size();
  auto items = product::NormalizeAll(*rows, platform::LocalNow()).items;
  rows->clear();
  rows->shrink_to_fit();
  start = Clock::now();
  auto client = cloud::New(standin.url(), "bench-key");
  auto sent = client->SendAll(core::Context(), items);
  const double upload = Seconds(Clock::now() - start);
  if (!sent) {
    std::fprintf(stderr, "%s\n", sent.error().message().c_str());
    return 1;
  }
  items.clear();
  items.shrink_to_fit();
  standin.Script({});

  // The dry run through the API.
  std::string body = "{\"firebird_host\":\"127.0.0.1\",\"firebird_port\":" + std::to_string(port) +
                     ",\"database_path\":\"" + alias + "\",\"username\":\"SYSDBA\",\"password\":\"" + password +
                     "\",\"depot\":\"000001\",\"price_field\":\"PV1_HT\",\"cloud_api_url\":\"" + standin.url() +
                     "\",\"connector_key\":\"bench-key\"}";
  std::size_t peak = 0;
  std::optional<testing::Reply> reply;
  start = Clock::now();
  {
    HeapWatch watch;
    testing::RawClient http(console.port(), std::chrono::seconds(600));
    reply = http.Request(testing::Get("POST", "/api/dry-run", "127.0.0.1:17891", "", body));
    peak = watch.peak();
  }
  const double dry_run = Seconds(Clock::now() - start);
  if (!reply || reply->status != 200) {
    std::fprintf(stderr, "dry run failed: %s\n", reply ? reply->body.c_str() : "no reply");
    return 1;
  }
  std::printf("rows: %zu   reply: %s", row_count, reply->body.c_str());
  std::printf("raw read: %.3f s   raw upload: %.3f s   dry run: %.3f s   ratio: %.2f (goal <= 1.25)\n", read,
              upload, dry_run, dry_run / (read + upload));
  std::printf("peak heap of the dry run: %.1f MiB "
              "for %.1f MiB of row data: %.2f x (goal < 2)\n",
              peak / 1048576.0, data / 1048576.0, double(peak) / double(data));
  return 0;
}
