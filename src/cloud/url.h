// What the cloud client needs to know of a URL.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace telvora::cloud {

struct URLParts {
  std::string scheme;  // lower case
  std::string host;    // without brackets and port; may be empty
};

// The scheme and host of an absolute URL (an empty host when it has none),
// or nullopt when it does not parse.
std::optional<URLParts> ParseURL(const std::string& url);

// `reference` (a redirect's Location: absolute, or relative to `base`) as an
// absolute URL, or nullopt when either does not parse.
std::optional<std::string> ResolveURL(const std::string& base, const std::string& reference);

// Whether `host` (without brackets or port) names this machine: exactly
// "localhost", or an address of 127.0.0.0/8 or ::1.
bool IsLocalHost(std::string_view host);

}  // namespace telvora::cloud
