// Our Firebird client against a scripted server: the input's first byte
// picks what the client offers, the rest is every byte the server sends,
// whatever the client asks. From the connect to the detach (the accept forms,
// the authentication rounds, responses and their status vectors, the
// statement's description, fetch batches, BLOB segments, BLOB texts sent with
// their rows) nothing crashes, leaks or allocates beyond the message
// (scripts/fuzz.sh caps each allocation), the read holds no more than its
// budget (the preview's, so that the process's memory limit in
// scripts/fuzz.sh is one no input may reach), a limited read hands over no
// more rows than its limit, the client stops once the server has closed, and
// every failure is an error with a message.
//
// The seeds are real exchanges with the test servers, 3.0 and 4.0, and with a
// Firebird 5.0.4 built from its sources (protocol 19), recorded by this
// binary: TELVORA_WIRE_RECORD=DIR with the TELVORA_FB_* variables of
// scripts/firebird-test-server.sh writes one file per exchange into DIR (the
// recorded client refuses wire encryption, so that the replies replay; the
// one seed that allows it stops at its first encrypted reply; types4 is a
// database of the 4.0 and 5.0 servers only), and fb25-products and
// fb5-inline-blobs, the exchanges that src/firebird/recorded_test.cpp
// replays (it says how they were recorded). They enter the corpus named by
// their SHA-1. A few are recorded exchanges edited to reach a check, named
// for it: BLOB segments cut or in a wrong state, a description cut short and
// asked again or naming a column beyond Firebird's 252 bytes, texts sent
// with rows that no row names, within what a preview's batch can name and
// beyond.
// TELVORA_WIRE_VERBOSE=1 prints how each run ended.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "firebird/product_read.h"
#include "firebird/query.h"
#include "firebird/wire/connection.h"

namespace {

using namespace telvora;
using namespace std::chrono_literals;
namespace wire = firebird::wire;

// The first byte of an input.
constexpr uint8_t kPluginsMask = 0x03;  // which plugin list, below
constexpr uint8_t kOldProtocols = 0x04;  // only the versions of Firebird 2.5
constexpr uint8_t kWireCrypt = 0x08;     // encryption allowed
constexpr uint8_t kPing = 0x10;          // the connection test's statement instead of the products'
constexpr uint8_t kPreview = 0x20;       // a read limited to a preview's rows

constexpr int64_t kPreviewRows = 50;

const char* const kPluginLists[] = {"Srp256,Srp,Legacy_Auth", "Srp", "Legacy_Auth", "Srp256"};

wire::ConnectParams Params(uint8_t flags, uint16_t port, std::string database, std::string password) {
  wire::ConnectParams p;
  p.host = "127.0.0.1";
  p.port = port;
  p.database = std::move(database);
  p.user = "sysdba";
  p.password = std::move(password);
  p.os_user = "fuzz";
  p.host_name = "fuzz-host";
  p.pid = 4242;
  p.program = "/opt/telvora/telvora";
  p.plugins = kPluginLists[flags & kPluginsMask];
  if (flags & kOldProtocols) p.protocols = {10, 11, 12};
  p.wire_crypt = (flags & kWireCrypt) != 0;
  return p;
}

// What a product read or a connection test does on one connection; a read
// limited to `limit` rows when it is not 0.
core::Status Exchange(const core::Context& context, const wire::ConnectParams& params, bool ping, int64_t limit,
                      int& rows) {
  ASSIGN_OR_RETURN(std::unique_ptr<wire::Connection> connection, wire::Connection::Open(context, params));
  ASSIGN_OR_RETURN(int32_t transaction, connection->StartTransaction(context, wire::kReadOnlyTpb));
  if (ping) {
    RETURN_IF_ERROR(firebird::Ping(*connection, context, transaction));
  } else {
    ASSIGN_OR_RETURN(std::string sql,
                     limit == 0 ? firebird::ProductQueryAll("PV1_HT") : firebird::ProductQuery("PV1_HT", limit));
    RETURN_IF_ERROR(firebird::ReadProducts(*connection, context, transaction, sql, "000001",
                                       [&](const product::Row&) { ++rows; },
                                       {.rows = limit, .bytes = firebird::kPreviewByteBudget}, [&] { rows = 0; }));
  }
  RETURN_IF_ERROR(connection->Commit(context, transaction));
  return connection->Detach(context);
}

int ListenLoopback(uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) std::abort();
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
    std::abort();
  }
  port = ntohs(at.sin_port);
  return fd;
}

int Accept(int listener) {
  for (;;) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno != EINTR && errno != ECONNABORTED) std::abort();
  }
}

// Moves bytes between sockets without ever blocking on one: `to_b` from a
// to b, b's bytes to a (and to `recorded`, when given; a's to `sent`). With
// no b, `script` is what a receives and a's bytes are dropped. Ends when a closes, or b
// does, or nothing moves for 5 s; a's sending side ends once all is sent.
void Pump(int a, int b, std::string_view script, std::string* recorded, std::string* sent = nullptr) {
  bool a_shut = false;
  std::string to_a(script), to_b;
  char chunk[65536];
  auto flush = [](int fd, std::string& pending) {
    while (!pending.empty()) {
      ssize_t n = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        pending.erase(0, std::size_t(n));
        continue;
      }
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    }
    return true;
  };
  for (;;) {
    pollfd p[2] = {{a, short(POLLIN | (to_a.empty() ? 0 : POLLOUT)), 0},
                   {b, short(POLLIN | (to_b.empty() ? 0 : POLLOUT)), 0}};
    int ready = ::poll(p, b >= 0 ? 2 : 1, 5000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::recv(a, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
      if (n > 0 && b >= 0) {
        to_b.append(chunk, std::size_t(n));
        if (sent) sent->append(chunk, std::size_t(n));
      }
    }
    if (b >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t n = ::recv(b, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
      if (n > 0) {
        to_a.append(chunk, std::size_t(n));
        if (recorded) recorded->append(chunk, std::size_t(n));
      }
    }
    if (!flush(a, to_a) || (b >= 0 && !flush(b, to_b))) return;
    if (b < 0 && to_a.empty() && !a_shut) {
      // All said: the client must notice the end rather than wait.
      ::shutdown(a, SHUT_WR);
      a_shut = true;
    }
  }
}

// The server of every run: a loopback port whose connections each receive
// the current script. Lives until the process ends.
class ScriptedServer {
 public:
  ScriptedServer() : listener_(ListenLoopback(port_)) {
    std::thread([this] { Run(); }).detach();
  }
  uint16_t port() const { return port_; }
  void Set(std::string script) {
    std::lock_guard lock(mu_);
    script_ = std::move(script);
  }

 private:
  void Run() {
    for (;;) {
      int fd = Accept(listener_);
      std::string script;
      {
        std::lock_guard lock(mu_);
        script = script_;
      }
      Pump(fd, -1, script, nullptr);
      ::close(fd);
    }
  }

  uint16_t port_ = 0;
  int listener_;
  std::mutex mu_;
  std::string script_;
};

// `recorded` with every long text value made of one repeated character (a
// length word, the repeats, the padding) cut to two characters: the same
// exchange, small enough for mutations to reach what follows the rows.
std::string CutRepeatedTexts(const std::string& recorded) {
  // The repeated unit (2 or 3 bytes) of a long text value at `at`, or 0.
  auto unit_at = [&](std::size_t at) -> std::size_t {
    if (at + 4 > recorded.size()) return 0;
    const auto* p = reinterpret_cast<const uint8_t*>(recorded.data() + at);
    const std::size_t length = std::size_t(p[0]) << 24 | std::size_t(p[1]) << 16 | std::size_t(p[2]) << 8 | p[3];
    if (length < 1024 || at + 4 + length > recorded.size()) return 0;
    const std::string_view text(recorded.data() + at + 4, length);
    for (std::size_t unit : {2, 3}) {
      if (length % unit != 0) continue;
      std::size_t k = unit;
      while (k < length && text[k] == text[k % unit]) ++k;
      if (k == length) return unit;
    }
    return 0;
  };
  std::string out;
  for (std::size_t i = 0; i < recorded.size();) {
    const std::size_t unit = unit_at(i);
    if (unit == 0) {
      out += recorded[i++];
      continue;
    }
    const auto* p = reinterpret_cast<const uint8_t*>(recorded.data() + i);
    const std::size_t length = std::size_t(p[0]) << 24 | std::size_t(p[1]) << 16 | std::size_t(p[2]) << 8 | p[3];
    const std::size_t cut = 2 * unit;
    out += std::string("\0\0\0", 3) + char(cut);
    out += recorded.substr(i + 4, cut);
    out.append((4 - cut % 4) % 4, '\0');
    i += 4 + (length + 3) / 4 * 4;
  }
  return out;
}

// Records the server's side of real exchanges with the test server, and in
// NAME.sent the client's, for the replays of src/firebird/recorded_test.cpp.
// TELVORA_WIRE_RECORD_CASES=NAME,NAME records only those.
void Record(const std::string& folder) {
  const char* port_text = std::getenv("TELVORA_FB_PORT");
  const char* password = std::getenv("TELVORA_FB_PASSWORD");
  if (port_text == nullptr || password == nullptr) {
    std::cerr << "TELVORA_FB_PORT and TELVORA_FB_PASSWORD are needed\n";
    std::exit(2);
  }
  const uint16_t server_port = uint16_t(std::atoi(port_text));
  struct Case {
    std::string name;
    uint8_t flags;
    std::string database, password;
  } cases[] = {
      {"products", 0, "catalogue", password},
      {"ping", kPing, "catalogue", password},
      {"blobs-and-long-texts", 0, "types", password},
      {"int128-decfloat-zoned", 0, "types4", password},
      {"no-product-table", 0, "bare", password},
      {"empty-catalogue", 0, "empty", password},
      {"unknown-database", 0, "/nonexistent/base.fdb", password},
      {"wrong-password", 0, "catalogue", "wrong"},
      {"srp-sha1", 1, "catalogue", password},
      {"legacy-auth", 2, "catalogue", password},
      {"old-protocols", kOldProtocols, "catalogue", password},
      {"wire-crypt", kWireCrypt, "catalogue", password},
      // Firebird 2.5 (protocol 12, the legacy hash in the attach), and 5.0
      // (protocol 19, BLOB names sent with their rows) with Legacy_Auth and
      // WireCrypt = Disabled: a replay of Srp or of encrypted replies could
      // never match the client's random keys.
      {"fb25-products", 2, "catalogue", password},
      {"fb5-inline-blobs", 2, "blobnames", password},
  };
  const std::string only = std::getenv("TELVORA_WIRE_RECORD_CASES") ? std::getenv("TELVORA_WIRE_RECORD_CASES") : "";
  for (const Case& c : cases) {
    if (!only.empty() && ("," + only + ",").find("," + c.name + ",") == std::string::npos) continue;
    uint16_t port = 0;
    int listener = ListenLoopback(port);
    std::string recorded, sent;
    std::thread proxy([&] {
      int client = Accept(listener);
      int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in at{};
      at.sin_family = AF_INET;
      at.sin_port = htons(server_port);
      at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(server, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) std::abort();
      Pump(client, server, "", &recorded, &sent);
      ::close(server);
      ::close(client);
    });
    auto deadline = core::ScopedContext::WithTimeout(core::Context(), 20s);
    int rows = 0;
    auto status = Exchange(deadline, Params(c.flags, port, c.database, c.password), c.flags & kPing, 0, rows);
    proxy.join();
    ::close(listener);
    std::cout << c.name << ": " << (status ? "ok" : status.error().message()) << ", " << rows << " rows, "
              << recorded.size() << " bytes\n";
    std::ofstream(folder + "/" + c.name, std::ios::binary) << char(c.flags) << recorded;
    std::ofstream(folder + "/" + c.name + ".sent", std::ios::binary) << sent;
    if (c.database == "types") {
      std::ofstream(folder + "/" + c.name + "-cut", std::ios::binary) << char(c.flags) << CutRepeatedTexts(recorded);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* folder = std::getenv("TELVORA_WIRE_RECORD")) {
    Record(folder);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static ScriptedServer* server = new ScriptedServer();
  static const bool verbose = std::getenv("TELVORA_WIRE_VERBOSE") != nullptr;
  server->Set(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  // The server closes after its script: the deadline is only a safety net.
  auto deadline = core::ScopedContext::WithTimeout(core::Context(), 5s);
  int rows = 0;
  const int64_t limit = data[0] & kPreview ? kPreviewRows : 0;
  auto status =
      Exchange(deadline, Params(data[0], server->port(), "catalogue", "masterkey"), data[0] & kPing, limit, rows);
  if (!status && status.error().message().empty()) std::abort();
  if (verbose) {
    std::cerr << "wire_client_fuzz: " << (status ? "ok" : status.error().message()) << ", " << rows << " rows\n";
  }
  // A client still waiting when the server has long closed is a hang.
  if (deadline.context().Done()) std::abort();
  // Each row came in a fetch reply of at least three words of the script.
  if (std::size_t(rows) * 12 > size) std::abort();
  if (limit != 0 && rows > limit) std::abort();
  return 0;
}
