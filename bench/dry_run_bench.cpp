// The dry run of generated catalogues end to end through the real program's
// HTTP API (intake, full read, normalization, upload to a local ingestion
// stand-in), against the raw read plus the raw upload of the same data; the
// program's peak resident memory (VmHWM) after a preview and after the dry
// run, for each size, so that the growth can be seen. Then twelve dry runs
// one after another on one program: its resident memory (VmRSS) after each,
// which must come back rather than grow with each worker thread that serves
// one; the run fails when the last exceeds 1.25 times the second. Given
// TELVORA_BENCH_BASELINE, another build of the program (the one before a
// change) does the same twelve runs, and both are set side by side: best and
// median time, peak resident memory.
//
// Run by scripts/bench.sh, which starts the server and generates the data:
// TELVORA_BENCH_ALIASES lists "alias:count" pairs, TELVORA_BENCH_BINARY the
// program to measure (the one just built by default), TELVORA_BENCH_ALIAS the
// catalogue of the sequential runs. With TELVORA_BENCH_ROUNDS=N it makes only
// N rounds of one dry run of each listed catalogue in turn, and sets each
// catalogue's median beside the first's (BLOB names beside the same catalogue
// with VARCHAR names, say).
#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>
#include <cstdio>
#include <sstream>
#include <sys/stat.h>

#include "cloud/client.h"
#include "firebird/reader.h"
#include "platform/local_time.h"
#include "support/http_client.h"
#include "support/ingest_standin.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using namespace telvora;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A line of /proc/PID/status in MiB ("VmHWM", "VmRSS").
double StatusMiB(pid_t pid, const std::string& field) {
  std::string status = testing::ReadAll("/proc/" + std::to_string(pid) + "/status");
  std::size_t at = status.find(field + ":");
  if (at == std::string::npos) return -1;
  return std::stod(status.substr(at + field.size() + 1)) / 1024.0;
}

// A folder holding an xdg-open that does nothing: no browser opens.
std::string NoBrowser(const testing::TempDir& home) {
  std::filesystem::create_directories(home.path() / "bin");
  testing::WriteAll(home.path() / "bin/xdg-open", "#!/bin/sh\nexit 0\n");
  ::chmod((home / "bin/xdg-open").c_str(), 0755);
  return home / "bin";
}

// The program under measure, on the console's port, with its own settings
// folder; killed at the end.
// True when something answers on the console's port.
bool PortHeld() {
  try {
    testing::RawClient probe(17891);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Another program on the console's port would be measured in ours' place.
std::string FreePort(const std::string& binary) {
  for (int i = 0; i < 600 && PortHeld(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (PortHeld()) {
    std::fprintf(stderr, "port 17891 held by another program: %s not measured\n", binary.c_str());
    std::exit(1);
  }
  return binary;
}

class Program {
 public:
  explicit Program(const std::string& binary)
      : process_(FreePort(binary), {}, {{"LOCALAPPDATA", home_ / "appdata"}, {"PATH", NoBrowser(home_)}}) {
    for (int i = 0; i < 200; ++i) {
      try {
        testing::RawClient probe(17891);
        break;
      } catch (const std::exception&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
    }
  }
  pid_t pid() const { return process_.pid(); }

 private:
  testing::TempDir home_;
  testing::Process process_;
};

std::string DryRunBody(const std::string& alias, int64_t port, const std::string& password,
                       const testing::IngestStandIn& standin) {
  return "{\"firebird_host\":\"127.0.0.1\",\"firebird_port\":" + std::to_string(port) +
         ",\"database_path\":\"" + alias + "\",\"username\":\"SYSDBA\",\"password\":\"" + password +
         "\",\"depot\":\"000001\",\"price_field\":\"PV1_HT\",\"cloud_api_url\":\"" + standin.url() +
         "\",\"connector_key\":\"bench-key\"}";
}

// POSTs `body` to `route` on the console; false, having said why, unless 200.
bool Ask(const std::string& route, const std::string& body, double& seconds) {
  testing::RawClient http(17891, std::chrono::seconds(600));
  auto began = Clock::now();
  auto reply = http.Request(testing::Get("POST", route, "127.0.0.1:17891", "", body));
  seconds = Seconds(Clock::now() - began);
  if (!reply || reply->status != 200) {
    std::fprintf(stderr, "%s failed: %s\n", route.c_str(), reply ? reply->body.c_str() : "no reply");
    return false;
  }
  return true;
}

struct Figures {
  int64_t count = 0;
  double read = 0, upload = 0, dry_run = 0, preview = 0;
  double idle_hwm = 0, preview_hwm = 0, dry_run_hwm = 0;
};

std::optional<Figures> Measure(const std::string& alias, int64_t count, int64_t port, const std::string& password,
                               const std::string& binary, testing::IngestStandIn& standin) {
  Figures f;
  f.count = count;
  // The raw read, and the raw upload of what it gives.
  auto start = Clock::now();
  auto reader = firebird::Open("127.0.0.1", port, alias, "SYSDBA", password);
  auto rows = reader->ProductsAll(core::Context(), "PV1_HT", "000001");
  f.read = Seconds(Clock::now() - start);
  if (!rows) {
    std::fprintf(stderr, "%s: %s\n", alias.c_str(), rows.error().message().c_str());
    return std::nullopt;
  }
  (void)reader->Close();
  auto items = product::NormalizeAll(*rows, platform::LocalNow()).items;
  rows->clear();
  rows->shrink_to_fit();
  start = Clock::now();
  auto sent = cloud::New(standin.url(), "bench-key")->SendAll(core::Context(), items);
  f.upload = Seconds(Clock::now() - start);
  if (!sent) {
    std::fprintf(stderr, "%s\n", sent.error().message().c_str());
    return std::nullopt;
  }
  items.clear();
  items.shrink_to_fit();

  // The real program, fresh for each size, on the console's port.
  Program program(binary);
  f.idle_hwm = StatusMiB(program.pid(), "VmHWM");
  const std::string body = DryRunBody(alias, port, password, standin);
  auto ask = [&](const std::string& route, double& seconds) { return Ask(route, body, seconds); };
  if (!ask("/api/preview", f.preview)) return std::nullopt;
  f.preview_hwm = StatusMiB(program.pid(), "VmHWM");
  if (!ask("/api/dry-run", f.dry_run)) return std::nullopt;
  f.dry_run_hwm = StatusMiB(program.pid(), "VmHWM");
  return f;
}

struct Sequence {
  std::vector<double> seconds;
  double second_rss = 0, last_rss = 0, peak = 0;
  double Best() const { return *std::min_element(seconds.begin(), seconds.end()); }
  double Median() const {
    std::vector<double> sorted = seconds;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
  }
};

// Twelve dry runs of `alias` one after another on one program; nullopt when
// one fails. The memory after the last may not exceed 1.25 times that after
// the second (the first ones fill caches that stay).
std::optional<Sequence> Sequential(const std::string& alias, int64_t port, const std::string& password,
                                   const std::string& binary, const testing::IngestStandIn& standin) {
  constexpr int kRuns = 12;
  Program program(binary);
  const std::string body = DryRunBody(alias, port, password, standin);
  std::printf("\n%d sequential dry runs of %s by %s: resident MiB after each (idle %.1f)\n", kRuns, alias.c_str(),
              binary.c_str(), StatusMiB(program.pid(), "VmRSS"));
  Sequence run;
  for (int i = 0; i < kRuns; ++i) {
    double seconds = 0;
    if (!Ask("/api/dry-run", body, seconds)) return std::nullopt;
    run.seconds.push_back(seconds);
    run.last_rss = StatusMiB(program.pid(), "VmRSS");
    if (i == 1) run.second_rss = run.last_rss;
    std::printf("%3d %8.1f MiB %7.2f s\n", i + 1, run.last_rss, seconds);
    std::fflush(stdout);
  }
  run.peak = StatusMiB(program.pid(), "VmHWM");
  std::printf("last / second: %.2f (goal: at most 1.25); peak %.1f MiB\n", run.last_rss / run.second_rss, run.peak);
  return run;
}

// `rounds` rounds of one dry run of each catalogue in turn on one program,
// so that each meets the machine as the others do: the median of each and
// its ratio to the first's. Nullopt when a dry run fails (a read beyond its
// deadline among them).
std::optional<std::vector<double>> Interleaved(const std::vector<std::string>& aliases, int rounds, int64_t port,
                                               const std::string& password, const std::string& binary,
                                               const testing::IngestStandIn& standin) {
  Program program(binary);
  std::vector<std::vector<double>> seconds(aliases.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < aliases.size(); ++i) {
      double s = 0;
      if (!Ask("/api/dry-run", DryRunBody(aliases[i], port, password, standin), s)) return std::nullopt;
      seconds[i].push_back(s);
    }
  }
  std::vector<double> medians;
  for (auto& runs : seconds) {
    std::sort(runs.begin(), runs.end());
    medians.push_back(runs[runs.size() / 2]);
  }
  std::printf("\n%d interleaved dry runs of each catalogue by %s\n", rounds, binary.c_str());
  std::printf("%-16s %10s %10s %10s\n", "catalogue", "median s", "best s", "/ first");
  for (std::size_t i = 0; i < aliases.size(); ++i) {
    std::printf("%-16s %10.3f %10.3f %10.2f\n", aliases[i].c_str(), medians[i], seconds[i].front(),
                medians[i] / medians[0]);
  }
  std::fflush(stdout);
  return medians;
}

}  // namespace

int main() {
  const int64_t port = std::stoll(std::getenv("TELVORA_FB_PORT"));
  const std::string password = std::getenv("TELVORA_FB_PASSWORD");
  const char* aliases = std::getenv("TELVORA_BENCH_ALIASES");
  const std::string binary = std::getenv("TELVORA_BENCH_BINARY") ? std::getenv("TELVORA_BENCH_BINARY")
                                                                 : TELVORA_BINARY;
  testing::IngestStandIn standin;
  standin.KeepBodies(false);

  std::printf("program: %s\n", binary.c_str());
  // TELVORA_BENCH_ROUNDS: only the interleaved rounds of the listed
  // catalogues, by this program and by the baseline when there is one.
  if (const char* rounds = std::getenv("TELVORA_BENCH_ROUNDS")) {
    std::vector<std::string> names;
    std::istringstream listed(aliases ? aliases : "large:100000");
    for (std::string pair; listed >> pair;) names.push_back(pair.substr(0, pair.find(':')));
    auto ours = Interleaved(names, std::stoi(rounds), port, password, binary, standin);
    if (!ours) return 1;
    if (const char* baseline = std::getenv("TELVORA_BENCH_BASELINE")) {
      if (!Interleaved(names, std::stoi(rounds), port, password, baseline, standin)) return 1;
    }
    return 0;
  }
  std::printf("%9s %9s %9s %9s %6s %11s %11s %11s %10s\n", "products", "read s", "upload s", "dry run s",
              "ratio", "idle MiB", "preview MiB", "dry run MiB", "preview ms");
  std::istringstream list(aliases ? aliases : "large:100000");
  std::string pair;
  std::vector<Figures> all;
  while (list >> pair) {
    std::size_t colon = pair.find(':');
    auto f = Measure(pair.substr(0, colon), std::stoll(pair.substr(colon + 1)), port, password, binary, standin);
    if (!f) return 1;
    all.push_back(*f);
    std::printf("%9lld %9.3f %9.3f %9.3f %6.2f %11.1f %11.1f %11.1f %10.1f\n", (long long)f->count, f->read,
                f->upload, f->dry_run, f->dry_run / (f->read + f->upload), f->idle_hwm, f->preview_hwm,
                f->dry_run_hwm, f->preview * 1000);
    std::fflush(stdout);
  }
  std::printf("goals: 100 000 products at most 48 MiB and a ratio of at most 1.10; "
              "1 000 000 at most 10 times the memory of 100 000\n");
  const char* sequential = std::getenv("TELVORA_BENCH_ALIAS");
  const std::string alias = sequential ? sequential : "large";
  auto ours = Sequential(alias, port, password, binary, standin);
  if (!ours) return 1;
  bool ok = ours->last_rss / ours->second_rss <= 1.25;
  // The same dry runs by another build of the program (the one before a
  // change), so that both are measured on the same machine in the same hour.
  if (const char* baseline = std::getenv("TELVORA_BENCH_BASELINE")) {
    auto before = Sequential(alias, port, password, baseline, standin);
    if (!before) return 1;
    std::printf("\n%-10s %10s %10s %10s\n", "", "best s", "median s", "peak MiB");
    std::printf("%-10s %10.3f %10.3f %10.1f\n", "this", ours->Best(), ours->Median(), ours->peak);
    std::printf("%-10s %10.3f %10.3f %10.1f\n", "baseline", before->Best(), before->Median(), before->peak);
    std::printf("this / baseline: time %.2f (best), %.2f (median), peak memory %.2f "
                "(goals: time at most 1, peak at most 1)\n",
                ours->Best() / before->Best(), ours->Median() / before->Median(), ours->peak / before->peak);
  }
  return ok ? 0 : 1;
}
