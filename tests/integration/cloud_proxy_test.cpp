// The ingestion client behind a proxy, on both systems: a recording proxy of
// the tests' own in front of a TLS front (tls_front, started by the test
// scripts, with a certificate for ingest.test from a test authority) in
// front of the ingestion stand-in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <list>

#include "cloud/client.h"
#include "cloud/proxy.h"
#include "integration/no_proxy_cases.h"
#include "support/ingest_standin.h"
#include "support/ports.h"
#include "support/recording_proxy.h"
#include "support/sample_items.h"
#include "support/system.h"
#include "support/temp_dir.h"

namespace telvora::cloud {
namespace {

using namespace std::chrono_literals;
using core::Context;
using testing::IngestStandIn;
using testing::RecordingProxy;

const std::string kURL = "https://ingest.test:8443/api/ingest.php";
const std::string kKey = "k3y-never-for-the-proxy";

// The proxy variables as a test sets them, every other one unset. Windows
// has one variable whatever the case of its name.
class ProxyEnv {
 public:
  ProxyEnv(const char* name, const std::string& value, const char* no_proxy_name = "NO_PROXY",
           const std::string& no_proxy = "") {
    for (const char* n : {"https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"}) vars_.emplace_back(n, std::nullopt);
    vars_.emplace_back(name, value);
    if (!no_proxy.empty()) vars_.emplace_back(no_proxy_name, no_proxy);
  }

 private:
  std::list<testing::ScopedEnv> vars_;
};

TEST(NoProxy, ExemptsAsLibcurlDoes) {
  for (const auto& c : testing::NoProxyCases()) {
    SCOPED_TRACE(c.host + " in \"" + c.list + "\"");
    EXPECT_EQ(NoProxyExempts(c.host, c.list), c.exempt);
  }
}

TEST(ParseProxy, TakesTheCredentialsOutOfTheName) {
  struct Case {
    std::string text, name, user, password;
  } cases[] = {
      {"http://shop:s%40cret@127.0.0.1:3128", "127.0.0.1:3128", "shop", "s@cret"},
      {"http://127.0.0.1:3128/", "127.0.0.1:3128", "", ""},
      {"proxy.shop.test", "proxy.shop.test:1080", "", ""},
      {"http://user@[::1]:8080", "[::1]:8080", "user", ""},
      {"HTTP://a:b:c@proxy:1", "proxy:1", "a", "b:c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto proxy = ParseProxy(c.text);
    ASSERT_TRUE(proxy.has_value());
    EXPECT_EQ(proxy->scheme, "http");
    EXPECT_EQ(proxy->Name(), c.name);
    EXPECT_EQ(proxy->user, c.user);
    EXPECT_EQ(proxy->password, c.password);
  }
  for (const char* bad : {"http://", "http://user:pass@", "http://proxy:0", "http://proxy:99999", "http://proxy:x"}) {
    EXPECT_FALSE(ParseProxy(bad).has_value()) << bad;
  }
}

// This machine is reached directly whatever the proxy variables say: the
// connector's own console and a stand-in on loopback never go out through a
// shop's proxy, which could not reach them.
TEST(ProxyFor, ThisMachineIsNeverReachedThroughAProxy) {
  const EnvLookup env = [](const char* name) -> std::string {
    std::string_view n = name;
    return n == "HTTPS_PROXY" || n == "HTTP_PROXY" ? "http://proxy.shop.test:3128" : "";
  };
  struct Case {
    std::string host;
    bool local;
  } cases[] = {
      {"localhost", true},     {"127.0.0.1", true},     {"127.8.9.10", true},  {"::1", true},
      {"::ffff:127.0.0.1", true}, {"ingest.test", false}, {"localhost.test", false},
      {"10.0.0.1", false},     {"128.0.0.1", false},    {"::2", false},
  };
  for (const auto& c : cases) {
    for (const char* scheme : {"https", "http"}) {
      SCOPED_TRACE(std::string(scheme) + "://" + c.host);
      EXPECT_EQ(ProxyFor(scheme, c.host, env), c.local ? "" : "http://proxy.shop.test:3128");
    }
  }
}

TEST(CloudProxy, AStandInOnThisMachineIsPostedToDirectly) {
  RecordingProxy proxy;
  proxy.Refuse("403 Forbidden");
  IngestStandIn standin;
  std::list<testing::ScopedEnv> vars;
  for (const char* n : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"}) vars.emplace_back(n, std::nullopt);
  vars.emplace_back("HTTP_PROXY", proxy.url());
  auto transport = NewTransport(5s);
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    auto status = transport->Post(Context(), "http://" + host + ":" + std::to_string(standin.port()) +
                                                 "/api/ingest.php", kKey, "{}");
    ASSERT_TRUE(status.has_value()) << status.error().message();
    EXPECT_EQ(*status, 200);
  }
  EXPECT_TRUE(proxy.seen().empty());
  EXPECT_EQ(standin.requests().size(), 2u);
}

TEST(SystemProxy, TakesTheEntryOfTheScheme) {
  struct Case {
    std::string list, https, http;
  } cases[] = {
      {"proxy.shop.lan:3128", "proxy.shop.lan:3128", "proxy.shop.lan:3128"},
      {"proxy.shop.lan", "proxy.shop.lan:80", "proxy.shop.lan:80"},
      {"http=web:8080;https=secure:8443", "secure:8443", "web:8080"},
      {"HTTPS=secure:8443 http=web:8080", "secure:8443", "web:8080"},
      {"http=web:8080", "", "web:8080"},
      {"socks=socks.lan:1080", "", ""},
      {"ftp=f:21; any.lan:3128", "any.lan:3128", "any.lan:3128"},
      {"https=secure:8443;fallback:3128", "secure:8443", "fallback:3128"},
      {"http://proxy.lan/", "http://proxy.lan:80", "http://proxy.lan:80"},
      {"[fd00::1]:3128", "[fd00::1]:3128", "[fd00::1]:3128"},
      {"[fd00::1]", "[fd00::1]:80", "[fd00::1]:80"},
      {"", "", ""},
      {" ; ;", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(SystemProxyEntry("https", c.list), c.https);
    EXPECT_EQ(SystemProxyEntry("http", c.list), c.http);
  }
}

TEST(SystemProxy, BypassListAsWindowsWritesIt) {
  struct Case {
    std::string host, list;
    bool bypassed;
  } cases[] = {
      {"ingest.test", "ingest.test", true},
      {"INGEST.test", "ingest.TEST", true},
      {"ingest.test", "other.test;ingest.test", true},
      {"ingest.test", "other.test, ingest.test", true},
      {"ingest.test", "*.test", true},
      {"ingest.test", "*", true},
      {"ingest.test", "in*st.test", true},
      {"ingest.test", "gest.test", false},
      {"ingest.test", "ingest", false},
      {"ingest.test", "*.lan;<local>", false},
      {"serveur", "<local>", true},
      {"serveur", "<LOCAL>", true},
      {"192.168.1.5", "192.168.*", true},
      {"192.168.1.5", "10.*;192.169.*", false},
      {"ingest.test", "https://ingest.test", true},
      {"ingest.test", "ingest.test:8443", true},
      {"fd00::1", "[fd00::1]", true},
      {"fd00::1", "fd00::1", true},
      {"fd00::1", "<local>", false},
      {"ingest.test", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + " in \"" + c.list + "\"");
    EXPECT_EQ(SystemBypasses(c.host, c.list), c.bypassed);
  }
}

TEST(SystemProxy, AnyProxyVariableLetsTheEnvironmentDecide) {
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(EnvironmentNamesProxy([&](const char* n) { return std::string(n) == name ? "http://p:1" : ""; }));
  }
  EXPECT_FALSE(EnvironmentNamesProxy([](const char* n) { return std::string(n) == "NO_PROXY" ? "*" : ""; }));
}

// Whether the transport itself asks the proxy, under each form of NO_PROXY:
// a refusing proxy sees the CONNECT, or the request goes straight to a name
// that resolves nowhere and the proxy sees nothing.
TEST(CloudProxy, NoProxyDecidesWhetherTheProxyIsAsked) {
  RecordingProxy proxy;
  proxy.Refuse("403 Forbidden");
  struct Case {
    const char* variable;
    std::string list;
    bool exempt;
  } cases[] = {
      {"NO_PROXY", "", false},
      {"NO_PROXY", "INGEST.TEST", true},
      {"no_proxy", ".test", true},
      {"NO_PROXY", "other.test, ingest.test", true},
      {"NO_PROXY", "*", true},
      {"NO_PROXY", "ingest.test:8443", false},
      {"NO_PROXY", "gest.test", false},
  };
  auto transport = NewTransport(5s);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.list);
    ProxyEnv env("HTTPS_PROXY", proxy.url(), c.variable, c.list);
    std::size_t before = proxy.seen().size();
    auto status = transport->Post(Context(), kURL, kKey, "{}");
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(proxy.seen().size() - before, c.exempt ? 0u : 1u) << status.error().message();
    EXPECT_EQ(status.error().message().find("le proxy") != std::string::npos, !c.exempt)
        << status.error().message();
  }
}

TEST(CloudProxy, FailuresNameTheProxyAndAreRetried) {
  struct Case {
    std::string name;
    std::function<void(RecordingProxy&)> setup;
    std::string credentials;  // put in the proxy URL
    std::string cause;        // after "le proxy 127.0.0.1:<port> "
  } cases[] = {
      {"no credentials", [](RecordingProxy& p) { p.RequireBasic("shop", "right"); }, "",
       "a refusé le tunnel (407 Proxy Authentication Required)"},
      {"wrong credentials", [](RecordingProxy& p) { p.RequireBasic("shop", "right"); }, "shop:wrong-pass@",
       "a refusé le tunnel (407 Proxy Authentication Required)"},
      {"403", [](RecordingProxy& p) { p.Refuse("403 Forbidden"); }, "", "a refusé le tunnel (403 Forbidden)"},
      {"502", [](RecordingProxy& p) { p.Refuse("502 Bad Gateway"); }, "", "a refusé le tunnel (502 Bad Gateway)"},
      {"503", [](RecordingProxy& p) { p.Refuse("503 Service Unavailable"); }, "shop:wrong-pass@",
       "a refusé le tunnel (503 Service Unavailable)"},
      {"stalled", [](RecordingProxy& p) { p.Stall(); }, "shop:wrong-pass@",
       "n'a pas répondu au CONNECT dans le délai"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingProxy proxy;
    c.setup(proxy);
    ProxyEnv env("HTTPS_PROXY", "http://" + c.credentials + "127.0.0.1:" + std::to_string(proxy.port()));
    Client client = *New(kURL, kKey);
    client.Backoff = 1ms;
    client.HTTP = NewTransport(500ms);  // the stalled proxy's wait, kept short
    auto items = testing::SampleItems(1);
    auto sent = client.Send(Context(), items);
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().message(), "Post \"" + kURL + "\": le proxy 127.0.0.1:" + std::to_string(proxy.port()) +
                                          " " + c.cause);
    EXPECT_EQ(sent.error().message().find("wrong-pass"), std::string::npos);
    EXPECT_EQ(proxy.seen().size(), 4u);  // a transport error: four attempts
    for (const auto& seen : proxy.seen()) {
      EXPECT_EQ(seen.all.find(kKey), std::string::npos);
      EXPECT_EQ(seen.all.find("source_id"), std::string::npos);
    }
  }
}

TEST(CloudProxy, AProxyThatIsDownIsNamed) {
  uint16_t down = testing::RefusedPort();
  ProxyEnv env("https_proxy", "http://shop:secret-pass@127.0.0.1:" + std::to_string(down));
  Client client = *New(kURL, kKey);
  client.Backoff = 1ms;
  auto items = testing::SampleItems(1);
  auto sent = client.Send(Context(), items);
  ASSERT_FALSE(sent.has_value());
  const std::string expected = "Post \"" + kURL + "\": le proxy 127.0.0.1:" + std::to_string(down) + " est injoignable (";
  EXPECT_TRUE(sent.error().message().starts_with(expected)) << sent.error().message();
  EXPECT_EQ(sent.error().message().find("secret-pass"), std::string::npos);
}

// The whole road through a real tunnel: needs the TLS front that the test
// scripts start, and its authority trusted.
class CloudProxyTunnel : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* front = std::getenv("TELVORA_TLS_FRONT_PORT");
    const char* ca = std::getenv("TELVORA_TEST_CA");
    ASSERT_TRUE(front != nullptr && ca != nullptr) << "no TLS front: its fixture (tls-front) starts it";
    ASSERT_TRUE(testing::TrustTestAuthority(ca)) << "the test authority is not trusted: " << ca;
    front_ = uint16_t(std::stoi(front));
  }
  std::string Preamble() const { return "UPSTREAM " + std::to_string(standin_.port()) + "\n"; }

  // Every connection the proxy saw asked for ingest.test's tunnel with
  // nothing but the tunnel's own headers, and carried neither the key nor
  // the body in a form the proxy can read.
  static void ExpectOnlyTheTunnel(const RecordingProxy& proxy, const std::string& proxy_authorization) {
    ASSERT_FALSE(proxy.seen().empty());
    for (const auto& seen : proxy.seen()) {
      SCOPED_TRACE(seen.head);
      EXPECT_TRUE(seen.head.starts_with("CONNECT ingest.test:8443 HTTP/1.1\r\n"));
      std::size_t at = seen.head.find("\r\n") + 2;
      while (at < seen.head.size() - 2) {
        std::size_t end = seen.head.find("\r\n", at);
        std::string field = seen.head.substr(at, seen.head.find(':', at) - at);
        for (char& ch : field) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_TRUE(field == "host" || field == "user-agent" || field == "proxy-authorization" ||
                    field == "proxy-connection")
            << field;
        at = end + 2;
      }
      EXPECT_EQ(RecordingProxy::Header(seen.head, "proxy-authorization"), proxy_authorization);
      EXPECT_EQ(seen.all.find(kKey), std::string::npos);
      EXPECT_EQ(seen.all.find("Bearer"), std::string::npos);
      EXPECT_EQ(seen.all.find("source_id"), std::string::npos);
    }
  }

  IngestStandIn standin_;
  uint16_t front_ = 0;
};

TEST_F(CloudProxyTunnel, CarriesEveryBatchAndKeepsTheKeyFromTheProxy) {
  struct Case {
    const char* variable;
    bool with_credentials;
  } cases[] = {{"HTTPS_PROXY", false}, {"https_proxy", false}, {"HTTPS_PROXY", true}, {"https_proxy", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + (c.with_credentials ? " with credentials" : ""));
    RecordingProxy proxy(front_, Preamble());
    std::string url = proxy.url();
    if (c.with_credentials) {
      proxy.RequireBasic("shop", "p@ss:word");
      url = "http://shop:p%40ss%3Aword@127.0.0.1:" + std::to_string(proxy.port());
    }
    ProxyEnv env(c.variable, url, "NO_PROXY", "other.test,.example");
    std::size_t before = standin_.requests().size();
    auto items = testing::SampleItems(1001);
    auto sent = New(kURL, kKey)->SendAll(Context(), items);
    ASSERT_TRUE(sent.has_value()) << sent.error().message();
    auto requests = standin_.requests();
    ASSERT_EQ(requests.size() - before, 3u);
    std::size_t items_seen = 0;
    for (std::size_t i = before; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].method, "POST");
      EXPECT_EQ(requests[i].host, "ingest.test:8443");
      EXPECT_EQ(requests[i].authorization, "Bearer " + kKey);
      for (auto at = requests[i].body.find("\"source_id\""); at != std::string::npos;
           at = requests[i].body.find("\"source_id\"", at + 1)) {
        ++items_seen;
      }
    }
    EXPECT_EQ(items_seen, 1001u);
    EXPECT_EQ(proxy.seen().size(), 1u) << "the three batches share one tunnel";
    ExpectOnlyTheTunnel(proxy, c.with_credentials ? "Basic " + core::Base64Encode("shop:p@ss:word") : "");
  }
}

// The stand-in's certificate names ingest.test only: another name through the
// same tunnel is refused, so the check runs end to end.
TEST_F(CloudProxyTunnel, VerifiesTheServerThroughTheTunnel) {
  RecordingProxy proxy(front_, Preamble());
  ProxyEnv env("HTTPS_PROXY", proxy.url());
  Client client = *New("https://other.test:8443/api/ingest.php", kKey);
  client.Backoff = 1ms;
  auto items = testing::SampleItems(1);
  auto sent = client.Send(Context(), items);
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().message().find("le proxy"), std::string::npos) << sent.error().message();
  EXPECT_TRUE(standin_.requests().empty());
}

}  // namespace
}  // namespace telvora::cloud
