// Faults of the parts around the connector, against real parts: a Firebird
// server killed in the middle of a read, an ingestion service that closes,
// resets or stalls its connections, a browser that goes away.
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
#include "support/firebird_server.h"
#include "support/http_client.h"
#include "support/ingest_standin.h"
#include "support/process.h"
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
  explicit Console(productLoader load = defaultProductLoader)
      : manager_(dir_ / "Telvora/config.json", config::DefaultProtector(dir_ / "Telvora")),
        server_(newHandler(manager_, std::move(load), defaultCloudSender), ServerLimits()) {}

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

// A Firebird server of this test alone, which it may kill and start again.
class OwnFirebird {
 public:
  OwnFirebird() {
    port_ = 31700 + (::getpid() % 200);
    Script("start " + std::to_string(port_));
    env_ = testing::ReadAll(dir_ / "firebird/env.sh");
  }
  ~OwnFirebird() { Script("stop"); }
  void Kill() {
    pid_t pid = std::stoi(testing::ReadAll(dir_ / "firebird/server.pid"));
    ::kill(pid, SIGKILL);
  }
  void Resume() { Script("resume"); }
  int64_t port() const { return port_; }
  std::string password() const {
    std::size_t at = env_.find("TELVORA_FB_PASSWORD=") + 20;
    return env_.substr(at, env_.find('\n', at) - at);
  }

 private:
  void Script(const std::string& args) {
    std::string command = std::string(TELVORA_ROOT) + "/scripts/firebird-test-server.sh " +
                          (args.starts_with("start") ? "start " + (dir_ / "firebird") + args.substr(5)
                                                     : args + " " + (dir_ / "firebird"));
    ASSERT_EQ(std::system((command + " >/dev/null").c_str()), 0) << command;
  }
  testing::TempDir dir_;
  int64_t port_ = 0;
  std::string env_;
};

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
