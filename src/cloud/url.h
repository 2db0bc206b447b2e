// What the cloud client needs to know of a URL.
#pragma once

#include <optional>
#include <string>

namespace telvora::cloud {

struct URLParts {
  std::string scheme;  // lower case
  std::string host;    // without brackets and port; may be empty
};

// The scheme and host of an absolute URL (an empty host when it has none),
// or nullopt when it does not parse.
std::optional<URLParts> ParseURL(const std::string& url);

}  // namespace telvora::cloud
