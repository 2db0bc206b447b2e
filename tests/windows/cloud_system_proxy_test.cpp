// The Windows transport behind the proxy of the user's own settings of the
// system (no proxy variable in the environment): the settings are written
// where Windows keeps them for the current user (the Wine prefix's
// HKCU\...\Internet Settings\Connections), and the recording proxy of the
// tests stands in front of the TLS front that scripts/windows-tests.sh
// starts, in front of the ingestion stand-in.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <list>

#include "cloud/client.h"
#include "support/ingest_standin.h"
#include "support/ports.h"
#include "support/recording_proxy.h"
#include "support/sample_items.h"
#include "support/system.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace telvora::cloud {
namespace {

using namespace std::chrono_literals;
using core::Context;
using testing::RecordingProxy;

const std::string kURL = "https://ingest.test:8443/api/ingest.php";
const std::string kKey = "k3y-never-for-the-system-proxy";
constexpr wchar_t kConnections[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

// The user's proxy settings as the system's settings page writes them (the
// DefaultConnectionSettings block: its version, a counter, the flags, then
// the proxy list, the bypass list and the configuration script's address,
// each after its length), put back as they were at the end of the scope.
class SystemProxySettings {
 public:
  static constexpr DWORD kDirect = 1, kProxy = 2, kScript = 4, kDetect = 8;

  SystemProxySettings(DWORD flags, const std::string& proxy, const std::string& bypass = "",
                      const std::string& script = "") {
    EXPECT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kConnections, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                                nullptr),
              ERROR_SUCCESS);
    DWORD size = 0, type = 0;
    if (::RegQueryValueExW(key_, L"DefaultConnectionSettings", nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
      old_.emplace(size, '\0');
      ::RegQueryValueExW(key_, L"DefaultConnectionSettings", nullptr, &type, reinterpret_cast<BYTE*>(old_->data()),
                         &size);
    }
    static std::atomic<DWORD> counter = 1;
    std::string block;
    auto dword = [&](DWORD v) { block.append(reinterpret_cast<const char*>(&v), sizeof v); };
    auto text = [&](const std::string& t) {
      dword(DWORD(t.size()));
      block += t;
    };
    dword(0x46);
    dword(counter++);
    dword(flags);
    text(proxy);
    text(bypass);
    text(script);
    block.append(32, '\0');  // the fields that follow, unused here
    EXPECT_EQ(::RegSetValueExW(key_, L"DefaultConnectionSettings", 0, REG_BINARY,
                               reinterpret_cast<const BYTE*>(block.data()), DWORD(block.size())),
              ERROR_SUCCESS);
  }
  ~SystemProxySettings() {
    if (old_) {
      ::RegSetValueExW(key_, L"DefaultConnectionSettings", 0, REG_BINARY, reinterpret_cast<const BYTE*>(old_->data()),
                       DWORD(old_->size()));
    } else {
      ::RegDeleteValueW(key_, L"DefaultConnectionSettings");
    }
    ::RegCloseKey(key_);
  }
  SystemProxySettings(const SystemProxySettings&) = delete;
  SystemProxySettings& operator=(const SystemProxySettings&) = delete;

 private:
  HKEY key_ = nullptr;
  std::optional<std::string> old_;
};

// The proxy variables unset, or one of them set.
class ProxyEnv {
 public:
  explicit ProxyEnv(const char* name = nullptr, const std::string& value = "") {
    for (const char* n : {"HTTPS_PROXY", "HTTP_PROXY", "NO_PROXY"}) vars_.emplace_back(n, std::nullopt);
    if (name != nullptr) vars_.emplace_back(name, value);
  }

 private:
  std::list<testing::ScopedEnv> vars_;
};

// A configuration script served on the loopback, counting its downloads.
class ScriptServer {
 public:
  explicit ScriptServer(std::string script)
      : script_(std::move(script)), server_([this](http::Response& w, const http::Request&) {
          ++downloads_;
          w.Set("Content-Type", "application/x-ns-proxy-autoconfig");
          w.body = script_;
        }) {}
  std::string url() const { return "http://127.0.0.1:" + std::to_string(server_.port()) + "/proxy.pac"; }
  int downloads() const { return downloads_; }

 private:
  std::string script_;
  std::atomic<int> downloads_ = 0;
  testing::TestServer server_;
};

class CloudSystemProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* front = std::getenv("TELVORA_TLS_FRONT_PORT");
    const char* ca = std::getenv("TELVORA_TEST_CA");
    if (front == nullptr || ca == nullptr) GTEST_SKIP() << "scripts/windows-tests.sh starts the TLS front";
    ASSERT_TRUE(testing::TrustTestAuthority(ca)) << "the test authority is not trusted: " << ca;
    front_ = uint16_t(std::stoi(front));
  }
  std::string Preamble() const { return "UPSTREAM " + std::to_string(standin_.port()) + "\n"; }

  // Sends 1001 items and expects them at the stand-in with the key, the
  // proxy having seen only tunnels to ingest.test, never the key or a body.
  void ExpectDeliveredThrough(const RecordingProxy& proxy) {
    std::size_t before = standin_.requests().size();
    auto items = testing::SampleItems(1001);
    auto sent = New(kURL, kKey)->SendAll(Context(), items);
    ASSERT_TRUE(sent.has_value()) << sent.error().message();
    auto requests = standin_.requests();
    ASSERT_EQ(requests.size() - before, 3u);
    for (std::size_t i = before; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].host, "ingest.test:8443");
      EXPECT_EQ(requests[i].authorization, "Bearer " + kKey);
    }
    ASSERT_FALSE(proxy.seen().empty());
    for (const auto& seen : proxy.seen()) {
      EXPECT_TRUE(seen.head.starts_with("CONNECT ingest.test:8443 HTTP/1.1\r\n")) << seen.head;
      EXPECT_EQ(seen.all.find(kKey), std::string::npos);
      EXPECT_EQ(seen.all.find("Bearer"), std::string::npos);
      EXPECT_EQ(seen.all.find("source_id"), std::string::npos);
    }
  }

  // Whether one upload asks `proxy` (which refuses every tunnel).
  static bool Asks(const RecordingProxy& proxy) {
    std::size_t before = proxy.seen().size();
    Client client = *New(kURL, kKey);
    client.Backoff = 1ms;
    client.Retries = 0;
    client.HTTP = NewTransport(5s);
    auto items = testing::SampleItems(1);
    auto sent = client.Send(Context(), items);
    EXPECT_FALSE(sent.has_value());
    bool asked = proxy.seen().size() > before;
    if (!sent.has_value()) {
      EXPECT_EQ(sent.error().message().find("le proxy") != std::string::npos, asked) << sent.error().message();
    }
    return asked;
  }

  testing::IngestStandIn standin_;
  uint16_t front_ = 0;
};

TEST_F(CloudSystemProxy, CarriesEveryBatchThroughTheNamedProxy) {
  struct Case {
    std::string name;
    std::function<std::string(uint16_t)> list;
  } cases[] = {
      {"one proxy", [](uint16_t p) { return "127.0.0.1:" + std::to_string(p); }},
      {"per scheme", [](uint16_t p) { return "http=127.0.0.1:1;https=127.0.0.1:" + std::to_string(p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyEnv env;
    RecordingProxy proxy(front_, Preamble());
    SystemProxySettings settings(SystemProxySettings::kDirect | SystemProxySettings::kProxy, c.list(proxy.port()),
                                 "other.test;<local>");
    ExpectDeliveredThrough(proxy);
    EXPECT_EQ(proxy.seen().size(), 1u) << "the three batches share one tunnel";
  }
}

TEST_F(CloudSystemProxy, TheBypassListHolds) {
  RecordingProxy proxy;
  proxy.Refuse("403 Forbidden");
  struct Case {
    std::string bypass;
    bool asked;
  } cases[] = {
      {"", true},           {"other.test", true},  {"ingest.test", false}, {"*.test", false},
      {"INGEST.TEST", false}, {"<local>", true}, {"a.lan; ingest.test", false}, {"gest.test", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("bypass \"" + c.bypass + "\"");
    ProxyEnv env;
    SystemProxySettings settings(SystemProxySettings::kDirect | SystemProxySettings::kProxy,
                                 "127.0.0.1:" + std::to_string(proxy.port()), c.bypass);
    EXPECT_EQ(Asks(proxy), c.asked);
  }
  // Settings that name a proxy without turning it on leave the road direct.
  ProxyEnv env;
  SystemProxySettings off(SystemProxySettings::kDirect, "127.0.0.1:" + std::to_string(proxy.port()));
  EXPECT_FALSE(Asks(proxy));
}

TEST_F(CloudSystemProxy, TheEnvironmentWins) {
  RecordingProxy system_proxy;
  system_proxy.Refuse("403 Forbidden");
  auto system = [&] {
    return std::make_unique<SystemProxySettings>(SystemProxySettings::kDirect | SystemProxySettings::kProxy,
                                                 "127.0.0.1:" + std::to_string(system_proxy.port()));
  };
  {
    RecordingProxy env_proxy(front_, Preamble());
    ProxyEnv env("HTTPS_PROXY", env_proxy.url());
    auto settings = system();
    ExpectDeliveredThrough(env_proxy);
  }
  {
    // A proxy only for plain http: the environment still decides, and sends
    // https directly.
    ProxyEnv env("HTTP_PROXY", "http://127.0.0.1:1");
    auto settings = system();
    EXPECT_FALSE(Asks(system_proxy));
  }
  {
    ProxyEnv env("NO_PROXY", "ingest.test");
    auto settings = system();
    EXPECT_FALSE(Asks(system_proxy));
  }
  EXPECT_TRUE(system_proxy.seen().empty());
  {
    ProxyEnv env;
    auto settings = system();
    EXPECT_TRUE(Asks(system_proxy)) << "the system's proxy is asked once the environment names none";
  }
}

TEST_F(CloudSystemProxy, FollowsTheConfigurationScript) {
  RecordingProxy proxy(front_, Preamble());
  ScriptServer script("function FindProxyForURL(url, host) {\n"
                      "  if (host == \"ingest.test\") return \"PROXY 127.0.0.1:" +
                      std::to_string(proxy.port()) +
                      "\";\n"
                      "  return \"DIRECT\";\n"
                      "}\n");
  ProxyEnv env;
  // The named proxy is the one a script that works overrides.
  SystemProxySettings settings(SystemProxySettings::kDirect | SystemProxySettings::kScript |
                                   SystemProxySettings::kProxy,
                               "127.0.0.1:1", "", script.url());
  ExpectDeliveredThrough(proxy);
  EXPECT_GE(script.downloads(), 1);
}

TEST_F(CloudSystemProxy, AScriptThatCannotBeHadLeavesTheNamedProxy) {
  RecordingProxy proxy(front_, Preamble());
  ProxyEnv env;
  SystemProxySettings settings(SystemProxySettings::kDirect | SystemProxySettings::kScript |
                                   SystemProxySettings::kProxy,
                               "127.0.0.1:" + std::to_string(proxy.port()), "",
                               "http://127.0.0.1:" + std::to_string(testing::RefusedPort()) + "/proxy.pac");
  ExpectDeliveredThrough(proxy);
}

}  // namespace
}  // namespace telvora::cloud
