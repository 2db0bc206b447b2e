// The WinHTTP transport refuses a certificate that no trusted root signed, as
// a real TLS server presents it: openssl s_server on the Linux side, started
// by scripts/windows-tests.sh, which passes its port.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cloud/client.h"

namespace telvora::cloud {
namespace {

using namespace std::chrono_literals;

TEST(CloudTLS, RefusesACertificateThatNoTrustedRootSigned) {
  const char* port = std::getenv("TELVORA_TLS_PORT");
  ASSERT_TRUE(port != nullptr && *port != '\0') << "no TLS server: scripts/windows-tests.sh starts it";
  Client client = *New(std::string("https://localhost:") + port + "/api/ingest.php", "k");
  client.Backoff = 1ms;
  client.HTTP = NewTransport(5s);
  std::vector<product::Item> items{product::Item("R", "B", "N", 1, 1, std::make_shared<const std::string>("t"))};
  auto status = client.Send(core::Context(), items);
  ASSERT_FALSE(status.has_value()) << "an untrusted certificate was accepted";
  EXPECT_TRUE(status.error().message().starts_with(std::string("Post \"https://localhost:") + port))
      << status.error().message();
  EXPECT_NE(status.error().message().find("certificate"), std::string::npos) << status.error().message();
}

}  // namespace
}  // namespace telvora::cloud
