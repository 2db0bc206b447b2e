// The request target: decoding it into path, query and host, cleaning a
// path of dot segments and doubled slashes, and encoding a path again for a
// Location header. Pure steps.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/server.h"

namespace telvora::http {

// RFC 3986 percent-decoding of a path; nullopt on a malformed escape.
std::optional<std::string> DecodePath(std::string_view raw);

// Fills path (decoded), query (raw) and, for an absolute-form or CONNECT
// target, host, from `r.method` and `r.target`. False when the target is
// malformed: no "/" start nor http(s) scheme, a bad escape, or a decoded
// control byte (below 0x20, or 0x7F).
bool ParseTarget(Request& r);

// The rooted path without "." and ".." segments and doubled slashes, keeping
// a trailing slash.
std::string CleanPath(std::string_view path);

// A decoded path percent-encoded again for a Location header: letters,
// digits, "/" and the marks a path may hold stay; every other byte (a
// backslash, a space, "%", "?", "#", bytes outside ASCII) is encoded.
std::string EscapePath(std::string_view path);

}  // namespace telvora::http
