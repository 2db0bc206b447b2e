// The program itself: started as a user starts it, on the console's real port.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio.hpp>

#include "support/firebird_server.h"
#include "support/http_client.h"
#include "support/ingest_standin.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace telvora {
namespace {

using namespace std::chrono_literals;
using testing::Process;
using testing::RawClient;
using testing::TempDir;

constexpr uint16_t kConsolePort = 17891;

std::string Binary() { return TELVORA_BINARY; }

bool PortAnswers() {
  try {
    RawClient client(kConsolePort, 2s);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<testing::Reply> AskConsole(const std::string& path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    try {
      RawClient client(kConsolePort);
      return client.Request(testing::Get("GET", path));
    } catch (const std::exception&) {
      std::this_thread::sleep_for(50ms);
    }
  }
  return std::nullopt;
}

// Whether the process ignores SIGPIPE, from its SigIgn mask in /proc.
bool IgnoresBrokenPipe(const std::string& pid) {
  std::string status = testing::ReadAll("/proc/" + pid + "/status");
  std::size_t at = status.find("SigIgn:");
  if (at == std::string::npos) return false;
  uint64_t mask = std::stoull(status.substr(at + 7, status.find('\n', at) - at - 7), nullptr, 16);
  return (mask >> (SIGPIPE - 1)) & 1;
}

class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(PortAnswers()) << "port 17891 is taken: another copy is running";
    std::filesystem::create_directories(dir_.path() / "bin");
    // A browser stand-in that records each URL it is asked to open.
    testing::WriteAll(dir_.path() / "bin/xdg-open",
                      "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + calls_path() + "'\n");
    ::chmod((dir_ / "bin/xdg-open").c_str(), 0755);
  }

  std::string calls_path() const { return dir_ / "browser-calls"; }
  std::string calls() const { return testing::ReadAll(calls_path()); }
  std::map<std::string, std::string> Env() const {
    return {{"LOCALAPPDATA", dir_ / "appdata"}, {"PATH", (dir_ / "bin") + ":/usr/bin:/bin"}};
  }
  // Waits for the browser task, which runs 200 ms after the start.
  std::string WaitForBrowser() const {
    for (int i = 0; i < 100 && calls().empty(); ++i) std::this_thread::sleep_for(50ms);
    return calls();
  }

  TempDir dir_;
};

TEST_F(EntryTest, ServesTheConsoleAndASecondStartOpensIt) {
  Process first(Binary(), {"--ignored", "arguments"}, Env());
  auto status = AskConsole("/api/status");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->body, "{\"bind\":\"127.0.0.1:17891\",\"ok\":true,\"version\":\"1.0.0\"}\n");
  EXPECT_EQ(WaitForBrowser(), "http://127.0.0.1:17891\n");
  // A peer that closes its end must not kill the program: SIGPIPE ignored.
  ASSERT_FALSE(IgnoresBrokenPipe(std::to_string(::getpid()))) << "the test itself must not pass it on";
  EXPECT_TRUE(IgnoresBrokenPipe(std::to_string(first.pid())));

  // A second copy (the owner who closed the tab starts the program again)
  // opens the first one's console and ends, leaving the first serving.
  Process second(Binary(), {}, Env());
  EXPECT_EQ(second.WaitExit(3s), 0);
  for (int i = 0; i < 100 && calls() == "http://127.0.0.1:17891\n"; ++i) std::this_thread::sleep_for(20ms);
  std::this_thread::sleep_for(400ms);  // long enough for a browser task to have run
  EXPECT_EQ(calls(), "http://127.0.0.1:17891\nhttp://127.0.0.1:17891\n");
  EXPECT_EQ(AskConsole("/api/status")->status, 200);
  EXPECT_FALSE(first.WaitExit(0ms).has_value());
}

// The port held by another program, however near its answer comes to the
// console's: the copy ends silently, and opens nothing.
TEST_F(EntryTest, APortHeldByAnotherProgramEndsSilently) {
  struct Case {
    std::string name;
    std::optional<std::string> reply;  // none: accepts and never answers
  } cases[] = {
      {"another program's status", "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n{\"ok\":true}\n"},
      {"a refusal", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"},
      {"the console's body under another status",
       "HTTP/1.1 503 Service Unavailable\r\n\r\n{\"bind\":\"127.0.0.1:17891\",\"ok\":true,\"version\":\"1.0.0\"}\n"},
      {"no answer", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(
        io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), kConsolePort));
    std::atomic<bool> done = false;
    std::thread holder([&] {
      std::vector<boost::asio::ip::tcp::socket> kept;
      acceptor.non_blocking(true);
      while (!done) {
        boost::system::error_code ec;
        boost::asio::ip::tcp::socket peer(io);
        acceptor.accept(peer, ec);
        if (ec) {
          std::this_thread::sleep_for(10ms);
          continue;
        }
        peer.non_blocking(false);
        if (c.reply) {
          std::array<char, 2048> request;
          (void)peer.read_some(boost::asio::buffer(request), ec);
          boost::asio::write(peer, boost::asio::buffer(*c.reply), ec);
          peer.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
        }
        kept.push_back(std::move(peer));
      }
    });
    Process copy(Binary(), {}, Env());
    EXPECT_EQ(copy.WaitExit(5s), 0);
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(calls(), "");
    done = true;
    holder.join();
  }
}

TEST_F(EntryTest, WithoutASettingsFolderEndsAtOnceAndBindsNothing) {
  Process p(Binary(), {}, {{"LOCALAPPDATA", ""}, {"PATH", (dir_ / "bin") + ":/usr/bin:/bin"}});
  EXPECT_EQ(p.WaitExit(3s), 0);
  EXPECT_FALSE(PortAnswers());
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(calls(), "");
}

TEST_F(EntryTest, ReadsSettingsFromLocalAppData) {
  // A damaged file does not stop the start: it is read only on request.
  testing::WriteAll(dir_.path() / "appdata/Telvora/config.json", "{damaged");
  Process p(Binary(), {}, Env());
  auto reply = AskConsole("/api/config");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 500);

  testing::WriteAll(dir_.path() / "appdata/Telvora/config.json", R"({"firebird_host":"from-appdata"})");
  reply = AskConsole("/api/config");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200);
  EXPECT_NE(reply->body.find("\"firebird_host\":\"from-appdata\""), std::string::npos);
}

TEST_F(EntryTest, NeverRunsABrowserFromTheCurrentFolder) {
  // The stand-in is reachable only through relative PATH entries.
  Process p(Binary(), {}, {{"LOCALAPPDATA", dir_ / "appdata"}, {"PATH", ".:bin::/nonexistent"}},
            dir_.path().string());
  ASSERT_TRUE(AskConsole("/api/status").has_value());
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(calls(), "");
  EXPECT_FALSE(p.WaitExit(0ms).has_value());  // a failed launch is ignored
}

TEST_F(EntryTest, KilledWhileSavingLeavesAWholeSettingsFile) {
  // Saves in a loop (each action saves first), the program killed at once.
  auto form = [](const std::string& host) {
    return "{\"firebird_host\":\"" + host + "\",\"firebird_port\":1,\"database_path\":\"" +
           std::string(2000, 'd') + "\",\"username\":\"u\",\"password\":\"p\",\"depot\":\"000001\","
           "\"price_field\":\"PV1_HT\",\"cloud_api_url\":\"https://x.example/a\",\"connector_key\":\"k\"}";
  };
  const std::string settings = dir_ / "appdata/Telvora/config.json";
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    auto program = std::make_unique<Process>(Binary(), std::vector<std::string>{}, Env());
    ASSERT_TRUE(AskConsole("/api/status").has_value());
    std::atomic<bool> go = true;
    std::thread saver([&] {
      for (int i = 0; go; ++i) {
        try {
          RawClient client(kConsolePort, 2s);
          (void)client.Request(testing::Get("POST", "/api/test-firebird", "127.0.0.1:17891", "",
                                            form(i % 2 ? "odd-host" : "even-host")));
        } catch (const std::exception&) {
        }
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + 37 * round));
    program.reset();  // SIGKILL
    go = false;
    saver.join();
    std::string text = testing::ReadAll(settings);
    const bool whole = text.ends_with("\n}") && text.find("\"protected_connector_key\": \"") != std::string::npos &&
                       (text.find("\"firebird_host\": \"odd-host\"") != std::string::npos ||
                        text.find("\"firebird_host\": \"even-host\"") != std::string::npos);
    EXPECT_TRUE(whole) << text.substr(0, 200);
  }
}

TEST_F(EntryTest, RepeatedActionsGrowNeitherMemoryNorThreadsNorDescriptors) {
  testing::IngestStandIn standin;
  testing::FirebirdServer fb = testing::FirebirdServer::FromEnv();
  // The address sanitizer holds freed memory back for a while: without that
  // quarantine, resident memory shows what the program keeps.
  auto env = Env();
  env["ASAN_OPTIONS"] = "quarantine_size_mb=0";
  Process program(Binary(), {}, env);
  ASSERT_TRUE(AskConsole("/api/status").has_value());
  const std::string form = "{\"firebird_host\":\"127.0.0.1\",\"firebird_port\":" + std::to_string(fb.port) +
                           ",\"database_path\":\"catalogue\",\"username\":\"SYSDBA\",\"password\":\"" +
                           fb.password + "\",\"depot\":\"000001\",\"price_field\":\"PV1_HT\","
                           "\"cloud_api_url\":\"" + standin.url() + "\",\"connector_key\":\"k\"}";
  auto round = [&](int n) {
    for (int i = 0; i < n; ++i) {
      for (std::string action : {"preview", "dry-run"}) {
        RawClient client(kConsolePort, 30s);
        auto r = client.Request(testing::Get("POST", "/api/" + action, "127.0.0.1:17891", "", form));
        ASSERT_TRUE(r.has_value());
        ASSERT_EQ(r->status, 200) << r->body;
      }
    }
  };
  struct Sample {
    double rss_mib;
    int threads, descriptors;
  };
  auto sample = [&] {
    std::string status = testing::ReadAll("/proc/" + std::to_string(program.pid()) + "/status");
    auto field = [&](const std::string& name) {
      std::size_t at = status.find(name + ":");
      return std::stod(status.substr(at + name.size() + 1));
    };
    int descriptors = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(program.pid()) + "/fd")) {
      (void)e;
      ++descriptors;
    }
    return Sample{field("VmRSS") / 1024, int(field("Threads")), descriptors};
  };
  round(20);  // warm: pools, caches and the worker threads all made
  Sample warm = sample();
  round(150);
  // The last client's connection may still be closing on the server's side.
  Sample after = sample();
  for (int i = 0; i < 50 && (after.descriptors > warm.descriptors || after.threads > warm.threads); ++i) {
    std::this_thread::sleep_for(100ms);
    after = sample();
  }
  std::printf("soak: after 20 rounds %.1f MiB, %d threads, %d descriptors; after 150 more %.1f MiB, %d threads, "
              "%d descriptors\n",
              warm.rss_mib, warm.threads, warm.descriptors, after.rss_mib, after.threads, after.descriptors);
  EXPECT_LE(after.threads, warm.threads);
  EXPECT_LE(after.descriptors, warm.descriptors);
  EXPECT_LT(after.rss_mib - warm.rss_mib, 16.0);  // the sanitizer's allocator grows too
}

}  // namespace
}  // namespace telvora
