// The full product read of a large generated catalogue through ProductsAll
// (our own client), against a bare fetch of the same statement through the
// official client library's OO API, and the memory the rows take against the
// size of their data.
//
// Run by scripts/bench.sh, which starts the server and generates the data.
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "firebird/query.h"
#include "firebird/reader.h"
#include "support/fbclient/client.h"

namespace {

using namespace telvora;
using Clock = std::chrono::steady_clock;

struct Server {
  int64_t port = std::stoll(std::getenv("TELVORA_FB_PORT"));
  std::string password = std::getenv("TELVORA_FB_PASSWORD");
  std::string alias = std::getenv("TELVORA_BENCH_ALIAS") ? std::getenv("TELVORA_BENCH_ALIAS") : "large";
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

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
  const int rounds = 3;
  double ours = 1e9, bare = 1e9;
  std::size_t rows = 0, bare_rows = 0, data = 0, heap = 0;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    bare_rows = BareFetch(s, sql, depot);
    bare = std::min(bare, Seconds(Clock::now() - start));

    auto reader = firebird::Open("127.0.0.1", s.port, s.alias, "SYSDBA", s.password);
    std::size_t before = mallinfo2().uordblks;
    start = Clock::now();
    auto result = reader->ProductsAll(core::Context(), "PV1_HT", depot);
    ours = std::min(ours, Seconds(Clock::now() - start));
    if (!result) {
      std::fprintf(stderr, "%s\n", result.error().message().c_str());
      return 1;
    }
    heap = mallinfo2().uordblks - before;
    rows = result->size();
    data = DataBytes(*result);
    (void)reader->Close();
  }
  std::printf("rows: %zu (bare fetch: %zu)\n", rows, bare_rows);
  std::printf("ProductsAll: %.3f s   library's bare fetch: %.3f s   ratio: %.2f (goal < 1)\n", ours, bare, ours / bare);
  std::printf("heap held by the rows: %.1f MiB for %.1f MiB of data: %.2f x (goal about <= 2)\n",
              heap / 1048576.0, data / 1048576.0, double(heap) / double(data));
  return 0;
}
