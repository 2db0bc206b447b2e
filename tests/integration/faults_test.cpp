// Faults of the parts around the connector, against real parts: a Firebird
// server killed or frozen in the middle of a read, an ingestion service that
// closes, resets or stalls its connections, a browser that goes away.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <atomic>
#include <future>
#include <mutex>

#include "app/handler.h"
#include "cloud/client.h"
#include "config/manager.h"
#include "firebird/reader.h"
#include "support/firebird_server.h"
#include "support/http_client.h"
#include "support/ingest_standin.h"
#include "support/own_firebird.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace telvora::app {
namespace {

using namespace std::chrono_literals;
using testing::Reply;

std::string Form(int64_t port, const std::string& password, const std::string& database, const std::string& url) {
  return "{\"firebird_host\":\"127.0.0.1\",\"firebird_port\":" + std::to_string(port) +
         ",\"database_path\":\"" + database + "\",\"username\":\"SYSDBA\",\"password\":\"" + password +
         "\",\"depot\":\"000001\",\"price_field\":\"PV1_HT\",\"cloud_api_url\":\"" + url +
         "\",\"connector_key\":\"connector-key\"}";
}

// The console in this process, with the program's own loader and sender.
class Console {
 public:
  explicit Console(productLoader load = defaultProductLoader, Deadlines deadlines = {})
      : manager_(dir_ / "Telvora/config.json", config::DefaultProtector(dir_ / "Telvora")),
        server_(newHandler(manager_, std::move(load), defaultCloudSender, deadlines), ServerLimits()) {}

  Reply Post(const std::string& action, const std::string& body) {
    testing::RawClient client(server_.port(), 200s);
    auto reply = client.Request(testing::Get("POST", "/api/" + action, "127.0.0.1:17891", "", body));
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(Reply{});
  }
  uint16_t port() const { return server_.port(); }

 private:
  testing::TempDir dir_;
  config::Manager manager_;
  testing::TestServer server_;
};

using testing::OwnFirebird;

TEST(Faults, FirebirdKilledInTheMiddleOfARead) {
  OwnFirebird fb;
  testing::IngestStandIn standin;
  Console console;
  // The slow catalogue keeps the server busy for seconds before its first
  // row: the kill lands in the middle of the read, whatever the machine.
  auto dry_run = std::async(std::launch::async, [&] {
    return console.Post("dry-run", Form(fb.port(), fb.password(), "slow", standin.url()));
  });
  std::this_thread::sleep_for(700ms);
  fb.Kill();
  Reply failed = dry_run.get();
  EXPECT_EQ(failed.status, 502);
  EXPECT_TRUE(failed.body.starts_with("{\"error\":\"Lecture Firebird impossible: ")) << failed.body;
  EXPECT_TRUE(standin.requests().empty());

  // The program serves on, and reads again once the server is back.
  testing::RawClient client(console.port());
  EXPECT_EQ(client.Request(testing::Get("GET", "/api/status"))->status, 200);
  fb.Resume();
  Reply preview = console.Post("preview", Form(fb.port(), fb.password(), "catalogue", standin.url()));
  EXPECT_EQ(preview.status, 200) << preview.body;
  EXPECT_NE(preview.body.find("\"selected\":"), std::string::npos);
}

// A server that stops dead (a server PC going to sleep, a pulled cable):
// frozen with SIGSTOP, it answers nothing, not even the cancel, and the
// client gives up after the grace. Every action ends at its deadline plus
// that grace; the margin is for a loaded machine.
constexpr auto kDeadline = 1500ms;
constexpr auto kCancelGrace = 1s;
constexpr auto kLoadMargin = 1500ms;

struct Timed {
  core::Status status;
  std::chrono::steady_clock::duration took;
};
Timed RunFor(std::chrono::milliseconds limit, const std::function<core::Status(const core::Context&)>& action) {
  auto start = std::chrono::steady_clock::now();  // before the deadline's own start
  auto deadline = core::ScopedContext::WithTimeout(core::Context(), limit);
  core::Status status = action(deadline);
  return {std::move(status), std::chrono::steady_clock::now() - start};
}

void ExpectDeadline(const Timed& t, const std::string& error = "context deadline exceeded") {
  ASSERT_FALSE(t.status.has_value());
  EXPECT_EQ(t.status.error().message(), error);
  EXPECT_GE(t.took, kDeadline);
  EXPECT_LT(t.took, kDeadline + kCancelGrace + kLoadMargin);
}

TEST(Faults, FrozenFirebirdEndsEachReaderActionAtItsDeadline) {
  OwnFirebird fb;
  constexpr int kProducts = 20000;
  fb.AddLarge("large", kProducts);
  auto open = [&] {
    auto reader = firebird::Open("127.0.0.1", fb.port(), "large", "SYSDBA", fb.password());
    EXPECT_TRUE(reader.has_value());
    return std::move(*reader);
  };
  struct Action {
    std::string name;
    std::function<core::Status(firebird::Reader&, const core::Context&)> run;
  } actions[] = {
      {"Test", [](firebird::Reader& r, const core::Context& c) { return r.Test(c); }},
      {"Products",
       [](firebird::Reader& r, const core::Context& c) -> core::Status {
         RETURN_IF_ERROR(r.Products(c, "PV1_HT", "000001", 50));
         return {};
       }},
      {"ProductsAll",
       [](firebird::Reader& r, const core::Context& c) -> core::Status {
         RETURN_IF_ERROR(r.ProductsAll(c, "PV1_HT", "000001"));
         return {};
       }},
  };

  fb.Freeze();
  for (const Action& action : actions) {
    SCOPED_TRACE("frozen before the login: " + action.name);
    firebird::Reader reader = open();
    ExpectDeadline(RunFor(kDeadline, [&](const core::Context& c) { return action.run(reader, c); }));
  }
  fb.Thaw();

  for (int64_t limit : {0, 500}) {
    // Frozen as the first rows arrive: the next batch (or, for the limited
    // read, the commit) is never answered.
    SCOPED_TRACE("frozen in the middle of a read limited to " + std::to_string(limit));
    firebird::Reader reader = open();
    int rows = 0;
    ExpectDeadline(RunFor(kDeadline, [&](const core::Context& c) {
      return reader.EachProduct(c, "PV1_HT", "000001", limit, [&](const product::Row&) {
        if (rows++ == 0) fb.Freeze();
      });
    }));
    fb.Thaw();
    EXPECT_GT(rows, 0);
    EXPECT_LT(rows, limit == 0 ? kProducts : limit + 1);
  }

  {
    SCOPED_TRACE("frozen after a login kept for the next test");
    firebird::Reader reader = open();
    ASSERT_TRUE(reader.Test(core::Context()).has_value());
    fb.Freeze();
    // The ping's statement was cancelled: the ping's generic error.
    ExpectDeadline(RunFor(kDeadline, [&](const core::Context& c) { return reader.Test(c); }),
                   "driver: bad connection");
    fb.Thaw();
  }

  // Thawed, the server reads again and holds nothing of the abandoned reads.
  firebird::Reader reader = open();
  auto rows = reader.ProductsAll(core::Context(), "PV1_HT", "000001");
  ASSERT_TRUE(rows.has_value()) << rows.error().message();
  EXPECT_EQ(rows->size(), std::size_t(kProducts));
  std::string open_transactions = "?";
  for (int i = 0; i < 100 && open_transactions != "0"; ++i) {
    if (i > 0) std::this_thread::sleep_for(100ms);
    open_transactions = fb.server().OpenTransactionsOfThisProcess("large");
  }
  EXPECT_EQ(open_transactions, "0");
}

TEST(Faults, FrozenFirebirdEndsEachConsoleActionAtItsDeadline) {
  OwnFirebird fb;
  fb.AddLarge("large", 100000);
  testing::IngestStandIn standin;
  constexpr auto kRead = 6000ms;  // more than the whole read takes here
  Console console(defaultProductLoader, {kDeadline, kDeadline, kRead, kDeadline});
  auto post = [&](const std::string& action, const std::string& database) {
    auto start = std::chrono::steady_clock::now();
    Reply r = console.Post(action, Form(fb.port(), fb.password(), database, standin.url()));
    return std::make_pair(r, std::chrono::steady_clock::now() - start);
  };

  fb.Freeze();
  for (std::string action : {"test-firebird", "preview"}) {
    SCOPED_TRACE("frozen before the login: " + action);
    auto [r, took] = post(action, "catalogue");
    EXPECT_EQ(r.body, std::string("{\"error\":\"") +
                          (action == "preview" ? "Lecture" : "Connexion") +
                          " Firebird impossible: context deadline exceeded\"}\n");
    EXPECT_GE(took, kDeadline);
    EXPECT_LT(took, kDeadline + kCancelGrace + kLoadMargin);
  }
  fb.Thaw();

  // In the middle of the dry run's read, which takes seconds here.
  auto dry_run = std::async(std::launch::async, [&] { return post("dry-run", "large"); });
  std::this_thread::sleep_for(500ms);
  fb.Freeze();
  auto [r, took] = dry_run.get();
  fb.Thaw();
  EXPECT_EQ(r.body, "{\"error\":\"Lecture Firebird impossible: context deadline exceeded\"}\n");
  EXPECT_LT(took, kRead + kCancelGrace + kLoadMargin);
  EXPECT_TRUE(standin.requests().empty());

  // Thawed, the same server reads again.
  auto [again, again_took] = post("preview", "catalogue");
  EXPECT_EQ(again.status, 200) << again.body;
}

// An ingestion service on a raw socket: answers the first `good` requests
// 200, then misbehaves with every request as `mode` says.
class FaultyIngest {
 public:
  enum class Mode { kClose, kReset, kStall };
  FaultyIngest(Mode mode, int good)
      : mode_(mode), good_(good), acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] { Serve(); });
  }
  ~FaultyIngest() {
    stop_ = true;
    // Wakes the blocked accept (closing the socket alone would not).
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    thread_.join();
  }
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/api/ingest.php";
  }
  // The first item of every request received, in order.
  std::vector<std::string> firsts() const {
    std::lock_guard lock(mu_);
    return firsts_;
  }

 private:
  void Serve() {
    while (!stop_) {
      boost::system::error_code ec;
      boost::asio::ip::tcp::socket socket(io_);
      acceptor_.accept(socket, ec);
      if (ec) return;
      for (;;) {  // the requests of one kept-alive connection
        std::string head;
        boost::asio::read_until(socket, boost::asio::dynamic_buffer(head), "\r\n\r\n", ec);
        if (ec) break;
        std::size_t end = head.find("\r\n\r\n") + 4;
        std::size_t length = std::stoul(head.substr(head.find("Content-Length: ") + 16));
        std::string body = head.substr(end);
        if (body.size() < length) {
          body.resize(length);
          boost::asio::read(socket, boost::asio::buffer(body.data() + (head.size() - end), length - (head.size() - end)), ec);
        }
        int number;
        {
          std::lock_guard lock(mu_);
          std::size_t at = body.find("\"source_id\":\"") + 13;
          firsts_.push_back(body.substr(at, body.find('"', at) - at));
          number = int(firsts_.size());
        }
        if (number <= good_) {
          boost::asio::write(socket, boost::asio::buffer(std::string_view("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")), ec);
          continue;
        }
        if (mode_ == Mode::kReset) {
          linger reset{1, 0};
          ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        } else if (mode_ == Mode::kStall) {
          stalled_.push_back(std::move(socket));  // never answered, never closed
        }
        break;
      }
    }
  }

  Mode mode_;
  int good_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::vector<boost::asio::ip::tcp::socket> stalled_;
  mutable std::mutex mu_;
  std::vector<std::string> firsts_;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

std::vector<product::Item> Items(int n) {
  auto now = std::make_shared<const std::string>("2025-03-01T09:30:00Z");
  std::vector<product::Item> items;
  for (int i = 0; i < n; ++i) items.emplace_back("R" + std::to_string(i), "B" + std::to_string(i), "n", 1, 0, now);
  return items;
}

TEST(Faults, IngestionThatClosesResetsOrStalls) {
  struct Case {
    std::string name;
    FaultyIngest::Mode mode;
    std::size_t sends;  // of the second batch
  } cases[] = {
      // libcurl sends once more, at once, when a kept-alive connection ends
      // without a word of reply: the first attempt reaches the service twice.
      {"close", FaultyIngest::Mode::kClose, 5},
      {"reset", FaultyIngest::Mode::kReset, 5},
      {"stall", FaultyIngest::Mode::kStall, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaultyIngest ingest(c.mode, /*good=*/1);
    core::Result<int64_t> sent;
    if (c.mode == FaultyIngest::Mode::kStall) {
      // A stalled service costs each attempt its whole time limit: a short one here.
      cloud::Client client{.URL = ingest.url(), .Key = "k", .HTTP = cloud::NewTransport(300ms),
                           .Backoff = 10ms};
      sent = client.SendAll(core::Context(), Items(1200));
      ASSERT_FALSE(sent.has_value());
      EXPECT_NE(sent.error().message().find("Client.Timeout exceeded"), std::string::npos) << sent.error().message();
    } else {
      // Through the dry run, with the program's own sender.
      Console console([](const core::Context&, config::Config, int64_t,
                         ActionProgress&) -> core::Result<LoadedProducts> {
        return LoadedProducts{Items(1200), 0};
      });
      Reply r = console.Post("dry-run", Form(3050, "x", "catalogue", ingest.url()));
      EXPECT_EQ(r.status, 502);
      EXPECT_TRUE(r.body.starts_with("{\"error\":\"Envoi Cloud impossible: Post \\\"" + ingest.url() + "\\\": "))
          << r.body;
    }
    // The first batch went; the second was tried four times; the third never.
    std::vector<std::string> want = {"R0"};
    want.resize(1 + c.sends, "R500");
    EXPECT_EQ(ingest.firsts(), want);
  }
}

TEST(Faults, BrowserGoneStopsTheReadAndSendsNothing) {
  testing::FirebirdServer fb = testing::FirebirdServer::FromEnv();
  testing::IngestStandIn standin;
  Console console;
  for (std::string action : {"preview", "dry-run"}) {
    SCOPED_TRACE(action);
    auto browser = std::make_unique<testing::RawClient>(console.port());
    browser->Send(testing::Get("POST", "/api/" + action, "127.0.0.1:17891", "",
                               Form(fb.port, fb.password, "slow", standin.url())));
    std::this_thread::sleep_for(500ms);  // the server is computing the first row
    ASSERT_EQ(fb.OpenTransactionsOfThisProcess("slow"), "1");
    browser.reset();  // the tab is closed
    std::string open = "1";
    for (int i = 0; i < 40 && open != "0"; ++i) {
      std::this_thread::sleep_for(50ms);
      open = fb.OpenTransactionsOfThisProcess("slow");
    }
    EXPECT_EQ(open, "0");
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(standin.requests().empty());
}

}  // namespace
}  // namespace telvora::app
