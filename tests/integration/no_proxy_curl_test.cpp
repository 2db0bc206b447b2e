// The NO_PROXY rule against libcurl's own choice: for each case libcurl is
// given the list and a proxy, and the port it then connected to tells
// whether it went to the proxy or straight to the host (both are listening
// ports of this machine that never answer; libcurl only connects).
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "cloud/proxy.h"
#include "integration/no_proxy_cases.h"
#include "support/ports.h"

namespace telvora::cloud {
namespace {

TEST(NoProxy, AgreesWithLibcurl) {
  testing::MutePort direct_port, proxy_port;
  const long direct = direct_port.port();
  const long proxy = proxy_port.port();
  for (const auto& c : testing::NoProxyCases()) {
    SCOPED_TRACE(c.host + " in \"" + c.list + "\"");
    CURL* easy = curl_easy_init();
    const bool v6 = c.host.find(':') != std::string::npos;
    std::string url = "http://" + (v6 ? "[" + c.host + "]" : c.host) + ":" + std::to_string(direct) + "/";
    // Names resolve to this machine; addresses are taken as written.
    curl_slist* resolve =
        v6 ? nullptr : curl_slist_append(nullptr, (c.host + ":" + std::to_string(direct) + ":127.0.0.1").c_str());
    std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_RESOLVE, resolve);
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy_url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, c.list.c_str());
    curl_easy_setopt(easy, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, 2000L);
    CURLcode result = curl_easy_perform(easy);
    long port = 0;
    curl_easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &port);
    curl_easy_cleanup(easy);
    curl_slist_free_all(resolve);
    // Nothing listens on the IPv6 loopback: refused there is the direct way.
    if (v6 && result == CURLE_COULDNT_CONNECT) port = direct;
    ASSERT_TRUE(result == CURLE_OK || port == direct) << curl_easy_strerror(result);
    ASSERT_TRUE(port == direct || port == proxy) << curl_easy_strerror(result) << " on port " << port;
    EXPECT_EQ(port == direct, c.exempt) << "libcurl's choice";
    EXPECT_EQ(NoProxyExempts(c.host, c.list), port == direct) << "ours";
  }
}

}  // namespace
}  // namespace telvora::cloud
