// Reads and connection tests against a hostile server on loopback (rows
// without end, BLOB texts that no row names, a description that never ends,
// binary BLOB texts that grow once decoded, texts that the JSON writer
// multiplies), through the Reader as the console uses it (each row normalized
// as it arrives, the items kept): how long until the read's bound ends it,
// what it handed over, and the peak resident memory (VmHWM) against the
// read's budget; then what the items write as the console writes them (a
// preview's reply, a dry run's upload bodies through the cloud client, to a
// transport that only takes them) and the peak once written. Each case runs
// in a process of its own and its server in another, so that the peak is the
// client's alone. Needs no Firebird server.
//
// Run by scripts/bench.sh.
#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "cloud/client.h"
#include "core/json.h"
#include "firebird/product_read.h"
#include "firebird/reader.h"
#include "firebird/testing/scripted_product.h"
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

// The peak resident memory starts again from what is resident now, the
// memory that the cases before freed given back first so that it does not
// hide what this case takes.
void ResetPeak() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

// What one case's server sends: its script, then `more` again and again.
struct Server {
  std::vector<uint8_t> script;
  std::function<std::vector<uint8_t>()> more;
};

struct Case {
  const char* name;
  std::function<Server()> server;
  int64_t limit;  // 0: the full read of a dry run; -1: the connection test
  std::size_t budget;
  // The action's own deadline, at most 4 s here: a client without a bound
  // shows how fast it grows rather than taking the machine.
  std::chrono::milliseconds deadline = std::chrono::milliseconds::zero();
};

// Takes every body as the cloud would, keeping only the largest one's size.
class TakeAll : public cloud::Transport {
 public:
  core::Result<int> Post(const core::Context&, const std::string&, const std::string&,
                         const std::string& body) const override {
    largest = std::max(largest, body.size());
    return 200;
  }
  mutable std::size_t largest = 0;
};

// What the console writes of `items`: the preview's reply, or every upload
// body of a dry run; the size of the reply or of the largest body.
std::size_t Write(const Case& c, const std::vector<product::Item>& items) {
  if (c.limit != 0) {
    core::json::Record list = [&items](core::json::Writer& j) {
      j.BeginArray();
      for (const auto& item : items) product::WriteJson(j, item);
      j.EndArray();
    };
    auto reply = core::json::Encode(
        core::json::Object{{"items", std::move(list)}, {"selected", int64_t(items.size())}, {"skipped", 0}});
    return reply ? reply->size() : 0;
  }
  auto client = cloud::New("http://127.0.0.1:9/", "key");
  if (!client) return 0;
  auto transport = std::make_shared<TakeAll>();
  client->HTTP = transport;
  (void)client->SendAll(core::Context(), items);
  return transport->largest;
}

// The case's server in a process of its own (its script and its copies
// are not the client's memory); its port, once it listens.
pid_t StartServer(const Case& c, uint16_t& port) {
  int ends[2];
  if (pipe(ends) != 0) std::exit(1);
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    Server script = c.server();
    // The Reader's TCP check, then its connection.
    wire::ScriptedServer server(std::move(script.script), std::move(script.more), 2);
    const uint16_t listening = server.port();
    if (write(ends[1], &listening, sizeof listening) != sizeof listening) _exit(1);
    close(ends[1]);
    (void)server.Received();
    _exit(0);
  }
  close(ends[1]);
  if (read(ends[0], &port, sizeof port) != sizeof port) std::exit(1);
  close(ends[0]);
  return child;
}

void Run(const Case& c) {
  uint16_t port = 0;
  const pid_t server = StartServer(c, port);
  auto reader = firebird::Open("127.0.0.1", port, "catalogue", "sysdba", "secret");
  if (!reader) {
    std::fprintf(stderr, "%s\n", reader.error().message().c_str());
    std::exit(1);
  }
  ResetPeak();
  const double before = StatusMiB("VmRSS");
  product::Normalizer normalizer(core::ZonedTime{});
  int64_t handed = 0;
  const auto start = Clock::now();
  core::Status read;
  {
    core::ScopedContext deadline = c.deadline.count() == 0
                                       ? core::ScopedContext::WithCancel(core::Context())
                                       : core::ScopedContext::WithTimeout(core::Context(), c.deadline);
    if (c.limit < 0) {
      read = reader->Test(deadline);
    } else {
      read = reader->EachProduct(deadline, "PV1_HT", "000001", c.limit, [&](const product::Row& row) {
        normalizer.Add(row);
        ++handed;
      });
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double peak = StatusMiB("VmHWM");
  (void)reader->Close();
  product::Normalized items = std::move(normalizer).Take();
  std::printf("%s: %.2f s, %lld rows handed over (%zu items), %s\n", c.name, seconds, (long long)handed,
              items.items.size(), read ? "read ended" : read.error().message().c_str());
  std::printf("  peak resident memory: %.0f MiB (%.0f MiB before the read), budget %zu MiB\n", peak, before,
              c.budget >> 20);
  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);
  // As the console: a failed read or a connection test writes nothing.
  if (!read || c.limit < 0) return;
  const std::size_t written = Write(c, items.items);
  std::printf("  %s of %.1f MiB, peak once written: %.0f MiB\n", c.limit != 0 ? "preview reply" : "largest upload body",
              double(written) / (1 << 20), StatusMiB("VmHWM"));
}

// The product read's prologue, then batches of `row` without end, each
// saying more will follow.
std::function<Server()> EndlessRows(firebird::DeclaredColumns columns, firebird::ScriptedRow row) {
  return [=] {
    wire::XdrOut batch;
    for (int i = 0; i < wire::kFetchBatch; ++i) firebird::SendRow(batch, columns, row);
    wire::BatchEnd(batch, wire::kBatchMore);
    return Server{firebird::ReadPrologue(columns).data(), [rows = batch.data()] { return rows; }};
  };
}

// One batch of `count` rows that ends the cursor, each BLOB text of the
// columns (barcode, name) `blob_text`.
std::function<Server()> FewRows(firebird::DeclaredColumns columns, firebird::ScriptedRow row, int count,
                                std::string blob_text) {
  return [=] {
    wire::XdrOut script = firebird::ReadPrologue(columns);
    const int blobs_per_row = (columns.barcode_type == wire::kSqlBlob) + columns.name_blob;
    firebird::ScriptedRow r = row;
    for (int i = 0; i < count; ++i) {
      r.barcode_blob = 100 + 2 * i;
      r.blob = 101 + 2 * i;
      firebird::SendRow(script, columns, r);
    }
    wire::BatchEnd(script, wire::kBatchEnd);
    if (blobs_per_row > 0) {
      wire::SendBlobs(script, std::vector<std::string>(std::size_t(count * blobs_per_row), blob_text));
    }
    wire::ReadEpilogue(script);
    return Server{script.data(), {}};
  };
}

// At protocol 19, empty BLOB texts that no row names, without end, after
// `prologue`.
std::function<Server()> InlineFlood(std::function<wire::XdrOut()> prologue) {
  return [=] {
    wire::XdrOut texts;
    for (int i = 0; i < 1024; ++i) wire::SendInlineBlob(texts, 999, "");
    return Server{prologue().data(), [flood = texts.data()] { return flood; }};
  };
}

// A description of 4096 columns in both lists, one a reply, each named with
// `name` bytes and said to be cut short, so that the client asks again 8191
// times; then plain successes for whatever the client asks.
std::function<Server()> LongDescribe(std::size_t name) {
  return [=] {
    constexpr int32_t kColumns = 4096;
    auto reply = [=](bool first, uint8_t list, int32_t index) {
      wire::InfoReply r;
      if (first) r.Number(wire::kInfoSqlStmtType, wire::kStmtTypeSelect);
      r.Tag(list)
          .Number(wire::kInfoSqlDescribeVars, kColumns)
          .Number(wire::kInfoSqlSqldaSeq, index)
          .Number(wire::kInfoSqlType, wire::kSqlLong)
          .Number(wire::kInfoSqlSubType, 0)
          .Number(wire::kInfoSqlScale, 0)
          .Number(wire::kInfoSqlLength, 4)
          .Text(wire::kInfoSqlField, std::string(name, 'N'))
          .Tag(wire::kInfoSqlDescribeEnd)
          .Tag(list == wire::kInfoSqlBind && index == kColumns ? wire::kInfoEnd : wire::kInfoTruncated);
      wire::XdrOut out;
      wire::Success(out, 0, r.bytes());
      return out.data();
    };
    wire::XdrOut prologue;
    wire::Accept(prologue, wire::op_accept, wire::kProtocolVersion13);
    wire::Success(prologue, 1);  // attach
    wire::Success(prologue, 7);  // transaction
    wire::Success(prologue, 3);  // statement
    const std::vector<uint8_t> first = reply(true, wire::kInfoSqlSelect, 1);
    prologue.Fixed(first);
    auto next = std::make_shared<int32_t>(2);
    return Server{prologue.data(), [=] {
                    const int32_t i = (*next)++;
                    if (i <= kColumns) return reply(false, wire::kInfoSqlSelect, i);
                    if (i <= 2 * kColumns) return reply(false, wire::kInfoSqlBind, i - kColumns);
                    wire::XdrOut ok;
                    for (int k = 0; k < 64; ++k) wire::Success(ok, 0);
                    return ok.data();
                  }};
  };
}

// One batch of `count` rows whose names are binary BLOBs of `size` bytes
// 0x80 each ("€" once decoded, three bytes), their answers made round by
// round as the client asks (SendBlobs' order) rather than held; then plain
// successes.
std::function<Server()> BinaryNames(int count, std::size_t size) {
  return [=] {
    const firebird::DeclaredColumns columns{.name_blob = true, .name_sub_type = 0, .name_charset = wire::kCharsetNone};
    wire::XdrOut prologue = firebird::ReadPrologue(columns);
    for (int i = 0; i < count; ++i) firebird::SendRow(prologue, columns, {.blob = 100 + i});
    wire::BatchEnd(prologue, wire::kBatchEnd);
    for (int i = 0; i < count; ++i) wire::Success(prologue, 9 + i);  // opens
    struct State {
      std::size_t sent = 0, room = 16384;
      bool done = false;
    };
    auto state = std::make_shared<State>();
    return Server{prologue.data(), [=] {
                    wire::XdrOut out;
                    if (state->done) {
                      for (int k = 0; k < 64; ++k) wire::Success(out, 0);
                      return out.data();
                    }
                    const std::size_t part = std::min(size - state->sent, state->room - 2);
                    state->sent += part;
                    const bool last = state->sent == size && part < state->room - 2;
                    std::vector<uint8_t> data = {uint8_t(part), uint8_t(part >> 8)};
                    data.resize(2 + part, 0x80);
                    if (part == 0) data.clear();
                    for (int i = 0; i < count; ++i) wire::Success(out, last ? 2 : 0, data);
                    state->room = 65535;
                    state->done = last;
                    return out.data();
                  }};
  };
}

}  // namespace

int main() {
  using std::chrono::seconds;
  // Plain VARCHARs of the usual size, and three texts of 32 KiB.
  const firebird::DeclaredColumns usual;
  const firebird::DeclaredColumns wide{.text_length = 32765};
  const firebird::DeclaredColumns blob_names{.name_blob = true};
  const std::string big(32765, 'x');
  const firebird::ScriptedRow wide_row{.barcode = big, .reference = big, .name = big};
  const std::string angles(32765, '<');
  const firebird::DeclaredColumns blob_barcode{.barcode_type = wire::kSqlBlob};
  const std::string blob_angles(std::size_t(31) << 19, '<');
  const Case cases[] = {
      {"dry run, endless small rows", EndlessRows(usual, {}), 0, firebird::kReadByteBudget},
      {"dry run, endless rows of three 32 KiB texts", EndlessRows(wide, wide_row), 0, firebird::kReadByteBudget},
      {"preview, endless small rows", EndlessRows(usual, {}), 50, firebird::kPreviewByteBudget},
      {"preview, endless rows of three 32 KiB texts", EndlessRows(wide, wide_row), 50, firebird::kPreviewByteBudget},
      {"preview, endless BLOB texts that no row names (protocol 19)",
       InlineFlood([=] { return firebird::ReadPrologue(blob_names, wire::kProtocolVersion19); }), 50,
       firebird::kPreviewByteBudget, seconds(4)},
      {"connection test, endless BLOB texts that no row names (protocol 19)",
       InlineFlood([] { return firebird::PingPrologue(wire::kProtocolVersion19); }), -1, firebird::kPreviewByteBudget,
       seconds(4)},
      {"preview, a description of 4096 columns named with 32 KB, asked again 8191 times", LongDescribe(32700), 50,
       firebird::kPreviewByteBudget, seconds(4)},
      {"connection test, the same description", LongDescribe(32700), -1, firebird::kPreviewByteBudget, seconds(4)},
      {"preview, the same description named with 252 bytes, Firebird's most", LongDescribe(252), 50,
       firebird::kPreviewByteBudget, seconds(4)},
      // Texts that the JSON writer multiplies: "<" is written \u003c and a
      // barcode without a reference three times.
      {"preview, 50 rows of a 32 KiB barcode and name of \"<\"",
       FewRows(wide, {.barcode = angles, .reference = "", .name = angles}, 50, ""), 50, firebird::kPreviewByteBudget},
      {"preview, a BLOB barcode of 15.5 MiB of \"<\"", FewRows(blob_barcode, {.reference = ""}, 1, blob_angles), 50,
       firebird::kPreviewByteBudget},
      {"dry run, three BLOB barcodes of 15.5 MiB of \"<\"", FewRows(blob_barcode, {.reference = ""}, 3, blob_angles),
       0, firebird::kReadByteBudget},
      {"dry run, five BLOB barcodes of 15.5 MiB of \"<\"", FewRows(blob_barcode, {.reference = ""}, 5, blob_angles),
       0, firebird::kReadByteBudget},
      // Plain texts that the budget takes whole: held as items and written
      // in one body at once.
      {"dry run, 33 BLOB names of 15.5 MiB", FewRows(blob_names, {}, 33, std::string(blob_angles.size(), 'n')), 0,
       firebird::kReadByteBudget},
      {"dry run, 60 BLOB names of 15.5 MiB", FewRows(blob_names, {}, 60, std::string(blob_angles.size(), 'n')), 0,
       firebird::kReadByteBudget},
      {"dry run, 63 binary BLOB names of 16 MiB", BinaryNames(63, std::size_t(16) << 20), 0,
       firebird::kReadByteBudget, seconds(20)},
  };
  // TELVORA_BENCH_CASE: only the cases whose name holds it.
  const char* only = std::getenv("TELVORA_BENCH_CASE");
  for (const Case& c : cases) {
    if (only && !std::string_view(c.name).contains(only)) continue;
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
      Run(c);
      std::fflush(stdout);
      _exit(0);
    }
    waitpid(child, nullptr, 0);
  }
  return 0;
}
