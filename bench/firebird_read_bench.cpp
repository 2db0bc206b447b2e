// The full product read of a large generated catalogue through ProductsAll
// (our own client), against a bare fetch of the same statement through the
// official client library's OO API, and the memory the rows take against the
// size of their data.
//
// Run by scripts/bench.sh, which starts the server and generates the data.
// TELVORA_BENCH_LIBRARY=0 leaves the library's fetch out: Debian 12's
// library crashes against Firebird 4.0.
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "firebird/query.h"
#include "firebird/reader.h"
#include "support/fbclient/library.h"

namespace {

using namespace telvora;
using Clock = std::chrono::steady_clock;

struct Server {
  int64_t port = std::stoll(std::getenv("TELVORA_FB_PORT"));
  std::string password = std::getenv("TELVORA_FB_PASSWORD");
  std::string alias = std::getenv("TELVORA_BENCH_ALIAS") ? std::getenv("TELVORA_BENCH_ALIAS") : "large";
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Processor time of this process (user and system) so far: less disturbed
// than the clock by the other work of a shared machine.
double CpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

// Processor time of the server process so far (0 when its pid is unknown):
// the message asked for decides how much converting the server does.
double ServerCpuSeconds() {
  const char* pid = std::getenv("TELVORA_BENCH_SERVER_PID");
  if (!pid) return 0;
  std::ifstream stat(std::string("/proc/") + pid + "/stat");
  std::string line;
  std::getline(stat, line);
  std::size_t paren = line.rfind(')');
  if (paren == std::string::npos) return 0;
  std::istringstream fields(line.substr(paren + 2));
  std::string field;
  long long utime = 0, stime = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

// The best of several rounds: wall clock and this process's processor time.
struct Best {
  double wall = 1e9, cpu = 1e9, server = 1e9;
  std::vector<double> walls;
  void Add(double w, double c, double s) {
    wall = std::min(wall, w);
    cpu = std::min(cpu, c);
    server = std::min(server, s);
    walls.push_back(w);
  }
  double Worst() const { return *std::max_element(walls.begin(), walls.end()); }
};

// Fetches every row of the statement in the statement's own message format.
std::size_t BareFetch(const Server& s, const std::string& sql, const std::string& depot) {
  namespace fb = testing::fbclient;
  auto attachment = fb::Attachment::Attach({"127.0.0.1/" + std::to_string(s.port), s.alias, "SYSDBA", s.password});
  if (!attachment) {
    std::fprintf(stderr, "%s\n", attachment.error().message().c_str());
    std::exit(1);
  }
  auto transaction = fb::Transaction::BeginReadOnly(**attachment);
  fb::StatusVector st;
  fb::Ref<Firebird::IStatement> stmt((*attachment)->get()->prepare(st.get(), (*transaction)->get(), 0,
                                                                   sql.c_str(), 3, 0));
  fb::Ref<Firebird::IMessageMetadata> in(stmt->getInputMetadata(st.get()));
  fb::Ref<Firebird::IMetadataBuilder> b(in->getBuilder(st.get()));
  b->setType(st.get(), 0, SQL_VARYING + 1);
  b->setCharSet(st.get(), 0, 4);
  b->setLength(st.get(), 0, unsigned(depot.size()));
  fb::Ref<Firebird::IMessageMetadata> in2(b->getMetadata(st.get()));
  std::vector<unsigned char> inbuf(in2->getMessageLength(st.get()), 0);
  uint16_t len = uint16_t(depot.size());
  std::memcpy(inbuf.data() + in2->getOffset(st.get(), 0), &len, 2);
  std::memcpy(inbuf.data() + in2->getOffset(st.get(), 0) + 2, depot.data(), depot.size());
  fb::Ref<Firebird::IMessageMetadata> out(stmt->getOutputMetadata(st.get()));
  std::vector<unsigned char> row(out->getMessageLength(st.get()));
  fb::Ref<Firebird::IResultSet> cursor(
      stmt->openCursor(st.get(), (*transaction)->get(), in2.get(), inbuf.data(), out.get(), 0));
  std::size_t rows = 0;
  while (cursor->fetchNext(st.get(), row.data()) == Firebird::IStatus::RESULT_OK) ++rows;
  cursor->close(st.get());
  cursor.release();
  return rows;
}

std::size_t DataBytes(const std::vector<product::Row>& rows) {
  std::size_t bytes = 0;
  for (const auto& r : rows) {
    bytes += r.Barcode.size() + r.Reference.size() + r.Name.size();
    bytes += 4 * sizeof(double) + sizeof(int64_t);
    bytes += (r.SaleFrom ? sizeof(core::ZonedTime) : 0) + (r.SaleTo ? sizeof(core::ZonedTime) : 0);
  }
  return bytes;
}

}  // namespace

int main() {
  Server s;
  const std::string depot = "000001";
  const std::string sql = *firebird::ProductQueryAll("PV1_HT");
  const char* rounds_env = std::getenv("TELVORA_BENCH_ROUNDS");
  const int rounds = rounds_env ? std::max(1, std::atoi(rounds_env)) : 5;
  const char* library_env = std::getenv("TELVORA_BENCH_LIBRARY");
  const bool library = !library_env || std::string_view(library_env) != "0";
  Best ours, bare;
  std::size_t rows = 0, bare_rows = 0, data = 0, heap = 0;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    double cpu = CpuSeconds(), server = ServerCpuSeconds();
    if (library) bare_rows = BareFetch(s, sql, depot);
    bare.Add(Seconds(Clock::now() - start), CpuSeconds() - cpu, ServerCpuSeconds() - server);

    auto reader = firebird::Open("127.0.0.1", s.port, s.alias, "SYSDBA", s.password);
    std::size_t before = mallinfo2().uordblks;
    start = Clock::now();
    cpu = CpuSeconds();
    server = ServerCpuSeconds();
    auto result = reader->ProductsAll(core::Context(), "PV1_HT", depot);
    ours.Add(Seconds(Clock::now() - start), CpuSeconds() - cpu, ServerCpuSeconds() - server);
    if (!result) {
      std::fprintf(stderr, "%s\n", result.error().message().c_str());
      return 1;
    }
    heap = mallinfo2().uordblks - before;
    rows = result->size();
    data = DataBytes(*result);
    (void)reader->Close();
  }
  if (!library) {
    std::printf("rows: %zu, best of %d rounds\n", rows, rounds);
    std::printf("ProductsAll: %.3f s (worst round %.3f s)\n", ours.wall, ours.Worst());
    std::printf("  processor time, client: %.3f s", ours.cpu);
    if (std::getenv("TELVORA_BENCH_SERVER_PID")) std::printf("; server: %.3f s", ours.server);
    std::printf("\n");
  } else {
    std::printf("rows: %zu (bare fetch: %zu), best of %d rounds\n", rows, bare_rows, rounds);
    std::printf("ProductsAll: %.3f s   library's bare fetch: %.3f s   ratio: %.2f (goal < 1)\n", ours.wall, bare.wall,
                ours.wall / bare.wall);
    std::printf("  worst rounds: %.3f s and %.3f s\n", ours.Worst(), bare.Worst());
    std::printf("  processor time, client: %.3f s and %.3f s", ours.cpu, bare.cpu);
    if (std::getenv("TELVORA_BENCH_SERVER_PID")) std::printf("; server: %.3f s and %.3f s", ours.server, bare.server);
    std::printf("\n");
  }
  std::printf("heap held by the rows: %.1f MiB for %.1f MiB of data: %.2f x (goal about <= 2)\n",
              heap / 1048576.0, data / 1048576.0, double(heap) / double(data));
  return 0;
}
