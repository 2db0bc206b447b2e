// The console under load on 127.0.0.1: many clients at once beside running
// previews, and a flood of connections that stall in their header block.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/handler.h"
#include "config/manager.h"
#include "support/firebird_server.h"
#include "support/http_client.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace telvora::app {
namespace {

using namespace std::chrono_literals;

class LoadTest : public ::testing::Test {
 protected:
  LoadTest()
      : manager_(dir_ / "Telvora/config.json", config::DefaultProtector(dir_ / "Telvora")),
        server_(newHandler(manager_, defaultProductLoader, defaultCloudSender), ServerLimits()) {}

  std::string PreviewForm() const {
    return "{\"firebird_host\":\"127.0.0.1\",\"firebird_port\":" + std::to_string(fb_.port) +
           ",\"database_path\":\"catalogue\",\"username\":\"SYSDBA\",\"password\":\"" + fb_.password +
           "\",\"depot\":\"000001\",\"price_field\":\"PV1_HT\",\"cloud_api_url\":\"https://x.example/api\","
           "\"connector_key\":\"k\"}";
  }

  testing::TempDir dir_;
  testing::FirebirdServer fb_ = testing::FirebirdServer::FromEnv();
  config::Manager manager_;
  testing::TestServer server_;
};

TEST_F(LoadTest, FiftyClientsBesidePreviewsAllServed) {
  std::atomic<bool> previews_on = true;
  std::atomic<int> previews = 0, failed = 0, served = 0;
  std::vector<std::thread> threads;
  for (int p = 0; p < 2; ++p) {
    threads.emplace_back([&] {
      testing::RawClient client(server_.port(), 60s);
      while (previews_on) {
        auto r = client.Request(testing::Get("POST", "/api/preview", "127.0.0.1:17891", "", PreviewForm()));
        if (!r || r->status != 200) ++failed;
        ++previews;
      }
    });
  }
  const std::string paths[] = {"/api/status", "/api/config", "/"};
  std::vector<std::thread> clients;
  for (int c = 0; c < 50; ++c) {
    clients.emplace_back([&, c] {
      testing::RawClient client(server_.port(), 60s);
      for (int i = 0; i < 60; ++i) {
        auto r = client.Request(testing::Get("GET", paths[(c + i) % 3]));
        if (!r || r->status != 200) {
          ++failed;
        } else {
          ++served;
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  previews_on = false;
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(served, 3000);
  EXPECT_GT(previews, 0);
}

// At the cap a stalled connection gives its place once it has waited the
// grace for its request: a new client waits behind the flood in the
// system's queue, a second or two, and is served long before the header
// limit would have closed the flood.
TEST_F(LoadTest, ConnectionsStalledInTheirHeaderDoNotLockANewClientOut) {
  std::vector<std::unique_ptr<testing::RawClient>> stalled;
  for (int i = 0; i < 300; ++i) {
    stalled.push_back(std::make_unique<testing::RawClient>(server_.port()));
    stalled.back()->Send("GET /api/status HTTP/1.1\r\nHost: 127.0.");  // and nothing more
  }
  auto start = std::chrono::steady_clock::now();
  testing::RawClient fresh(server_.port());
  auto reply = fresh.Request(testing::Get("GET", "/api/status"));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - start, ServerLimits().header_timeout);
}

}  // namespace
}  // namespace telvora::app
