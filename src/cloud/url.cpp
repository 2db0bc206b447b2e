/*
 * Splits, resolves and classifies URLs without keeping state; bad input comes back as nullopt, an
 * empty host or false. ParseURL yields the host in the form IsLocalHost takes, without brackets or
 * port.
 */
#include "cloud/url.h"

#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
// Boost.URL is compiled into this one source: no library to link.
#include <boost/url/src.hpp>

#include "core/text.h"

namespace telvora::cloud {

std::optional<URLParts> ParseURL(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) {
    // An absolute URL without "//" has no host: refused for it, not as
    // unreadable.
    if (url.find("://") == std::string::npos) return URLParts{};
    return std::nullopt;
  }
  return URLParts{core::LowerAscii(parsed->scheme()), std::string(parsed->encoded_host_address())};
}

std::optional<std::string> ResolveURL(const std::string& base, const std::string& reference) {
  auto from = boost::urls::parse_uri(base);
  auto ref = boost::urls::parse_uri_reference(reference);
  if (!from || !ref) return std::nullopt;
  boost::urls::url target;
  if (!boost::urls::resolve(*from, *ref, target)) return std::nullopt;
  return std::string(target.buffer());
}

bool IsLocalHost(std::string_view host) {
  if (host == "localhost") return true;
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(std::string(host), ec);
  if (ec) return false;
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()).is_loopback();
  }
  return address.is_loopback();
}

}  // namespace telvora::cloud
