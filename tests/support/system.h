// Test helpers whose calls differ by system (support/system_*.cpp).
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <optional>
#include <string>

namespace telvora::testing {

// Sets (or, with nullopt, unsets) an environment variable of this process,
// as the system's own calls read it.
void SetEnv(const char* name, const std::optional<std::string>& value);

// Whether TZ set in this process (then tzset) is the zone that
// platform::LocalTime converts in: true on POSIX systems; false on Windows,
// where the zone is the system's setting.
bool ZoneFollowsTz();

// Bounds each blocking read on `socket`.
void SetReceiveTimeout(boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds timeout);

// Makes the certificate authority of `pem_path` trusted by this process's
// TLS clients: added to the user's root store on Windows (a test prefix of
// Wine's); on POSIX systems the test script runs the tests with it in the
// system's bundle, and this only checks that it is there.
bool TrustTestAuthority(const std::string& pem_path);

}  // namespace telvora::testing
