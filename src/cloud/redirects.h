// The redirect and key rules that every transport follows.
#pragma once

#include <functional>
#include <string>

#include "core/error.h"

namespace telvora::cloud {

// One request's outcome: its status and, for a redirect, its Location
// (absolute, or relative to the request's URL).
struct Reply {
  int status = 0;
  std::string location;
};

// Sends one request to `url`: a POST of the body when `post`, else a GET
// without it; with the key only when `authorize`.
using Exchange = std::function<core::Result<Reply>(const std::string& url, bool post, bool authorize)>;

// Performs `exchange` from `url` through its redirects, 10 at most: after
// 301, 302 or 303 a GET, after 307 or 308 the same POST; the key goes only to
// the first host or its subdomains. A redirect elsewhere than https, or to
// plain http on a host that is not local, is not followed: its status is the
// answer. Returns the final status, the first error of `exchange`, or
// PostError(url, "stopped after 10 redirects").
[[nodiscard]] core::Result<int> FollowRedirects(const std::string& url, const Exchange& exchange);

// "Post \"<url>\": <cause>", the form of every transport error.
core::Error PostError(const std::string& url, const std::string& cause);

}  // namespace telvora::cloud
