// The proxy rules that every transport follows: which proxy a request takes
// from the environment, how NO_PROXY exempts a host, and how a proxy's
// failure is told.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace telvora::cloud {

// A proxy as HTTPS_PROXY names it: "[http://][user[:password]@]host[:port][/]".
struct Proxy {
  std::string scheme = "http";  // lower case
  std::string host;             // without brackets
  uint16_t port = 1080;         // curl's default for a proxy without a port
  std::string user, password;   // percent-decoded; empty user: none
  // "host:port": how errors name the proxy, never with its credentials.
  std::string Name() const;
};

// The proxy of that text, or nullopt when it has no host or a port that is
// not a number from 1 to 65535.
std::optional<Proxy> ParseProxy(std::string_view text);

// Whether NO_PROXY `list` exempts `host` (without brackets or port), as
// libcurl reads it: names separated by commas or blanks; the whole list "*"
// exempts every host; a name matches itself and its subdomains, a leading
// and a trailing dot ignored, without letter case; an IP address matches
// only an address entry, written as an address (optionally with /bits);
// an entry with a port matches nothing.
bool NoProxyExempts(std::string_view host, std::string_view list);

// Reads one environment variable; empty when unset.
using EnvLookup = std::function<std::string(const char* name)>;

// The proxy text for a request to `scheme`://`host`: HTTPS_PROXY (or
// https_proxy) for https, HTTP_PROXY (or http_proxy) for http; empty when
// none is set, when NO_PROXY (or no_proxy) exempts the host, and always for
// this machine itself.
std::string ProxyFor(std::string_view scheme, std::string_view host, const EnvLookup& env);

// Whether the environment names a proxy at all: HTTPS_PROXY, HTTP_PROXY or
// their lower-case forms set. Then it alone decides, whatever the system's
// own settings say.
bool EnvironmentNamesProxy(const EnvLookup& env);

// The system's proxy for a request to `scheme` from a proxy list as Windows
// keeps it (WinHTTP's lpszProxy: "host:port", or per scheme
// "http=host:port;https=host:port", entries separated by ';' or blanks): the
// first entry for `scheme`, else the first without a scheme; empty when none
// applies (only other schemes' or "socks=" entries). A name without a port
// gets WinHTTP's default, 80.
std::string SystemProxyEntry(std::string_view scheme, std::string_view list);

// Whether the system's bypass list (WinHTTP's lpszProxyBypass: entries
// separated by ';', ',' or blanks) exempts `host` (without brackets or
// port): an entry matches the whole host without letter case, '*' standing
// for any run of characters ("*.shop.lan", "192.168.*"); "<local>" matches a
// name without a dot. A scheme or a port written in an entry is passed over.
bool SystemBypasses(std::string_view host, std::string_view list);

// "407 Proxy Authentication Required" of a status line
// "HTTP/1.1 407 Proxy Authentication Required\r\n": what follows the
// version, up to the line's end; empty when nothing does.
std::string_view StatusWords(std::string_view line);

// The causes of a failed tunnel, each naming the proxy:
// "le proxy <host:port> a refusé le tunnel (<status line>)",
// "le proxy <host:port> est injoignable (<cause>)",
// "le proxy <host:port> n'a pas répondu au CONNECT dans le délai".
// `status` is the proxy's own status line without its HTTP version; only
// its printable ASCII is kept, 120 characters at most.
std::string ProxyRefused(const Proxy& proxy, std::string_view status);
std::string ProxyUnreachable(const Proxy& proxy, std::string_view cause);
std::string ProxySilent(const Proxy& proxy);

}  // namespace telvora::cloud
