// The console's two reply forms: JSON replies and plain-text replies.
#pragma once

#include <string_view>

#include "core/json.h"
#include "http/server.h"

namespace telvora::app {

// A JSON reply: Content-Type "application/json", the compact text of `value`
// and one newline. A value that cannot be encoded (a non-finite number) is
// answered 500 with the error reply that names the failure: a failure is
// never sent as a success.
void jsonOut(http::Response& w, int status, const core::json::Value& value);

// The error reply: {"error": message}.
void errorOut(http::Response& w, int status, std::string_view message);

// A plain-text reply: Content-Type "text/plain; charset=utf-8", no
// Content-Length of its own, the message and one newline. (The security
// headers of every reply come from http::WithSecurityHeaders.)
void textOut(http::Response& w, int status, std::string_view message);

}  // namespace telvora::app
