// The console's route table and the page handler.
#pragma once

#include <string>
#include <string_view>

#include "app/handler.h"
#include "http/server.h"

namespace telvora::app {

// The route table over `h`. Paths are compared exactly; a row with a method
// takes that method (a GET row also HEAD); rows without a method take the
// rest, a single path before the tree "/". Uncleaned paths ("//", "/./",
// "/../") are first redirected to their cleaned form.
http::Handler Routes(Handler h);

// The page folder's handler: "/" is the page, ".../index.html" redirects to
// "./", anything else is 404 "404 page not found".
void page(http::Response& w, const http::Request& r);

}  // namespace telvora::app
