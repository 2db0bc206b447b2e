#include "cloud/url.h"

#include <boost/asio/ip/address.hpp>
#include <curl/curl.h>

#include <memory>

namespace telvora::cloud {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlFree {
  void operator()(char* p) const { curl_free(p); }
};

std::string Part(CURLU* u, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(u, part, &raw, 0) != CURLUE_OK || raw == nullptr) return {};
  std::unique_ptr<char, CurlFree> owned(raw);
  return raw;
}

}  // namespace

std::optional<URLParts> ParseURL(const std::string& url) {
  // A URL without "//" has no host, and "https:///x" has an empty one (which
  // the parser below would read leniently as the host "x").
  std::size_t slashes = url.find("://");
  if (slashes == std::string::npos) return URLParts{};
  std::string_view rest = std::string_view(url).substr(slashes + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  authority = authority.substr(authority.rfind('@') == std::string_view::npos ? 0 : authority.rfind('@') + 1);
  if (authority.empty() || authority.front() == ':') return URLParts{};
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  // Any scheme parses, so that "ftp://…" is refused for its scheme, not as
  // an unreadable URL.
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  URLParts parts{Part(u.get(), CURLUPART_SCHEME), Part(u.get(), CURLUPART_HOST)};
  for (char& c : parts.scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (parts.host.size() >= 2 && parts.host.front() == '[' && parts.host.back() == ']') {
    parts.host = parts.host.substr(1, parts.host.size() - 2);
  }
  return parts;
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
