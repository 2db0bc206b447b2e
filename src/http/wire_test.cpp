/*
 * Exercises the request parser and the reply head on literal bytes, without a socket. The
 * RequestParser tests go through Parse, which returns the Request together with the error and
 * state the parser ended in, so a case can tell a cut body, a refused header block and a finished
 * request apart. The reply tests compare exact text and header values.
 */
#include "http/wire.h"

#include <gtest/gtest.h>

namespace telvora::http {
namespace {

// Feeds `bytes` to a parser as a socket would, all at once.
struct Parsed {
  Request request;
  boost::system::error_code ec;
  bool done = false;
  unsigned version = 0;
};
// The parser writes straight into p.request, so what it kept before an error can be checked too.
Parsed Parse(std::string_view bytes, Limits limits = {.max_header_bytes = 1 << 20, .max_body_bytes = 16}) {
  Parsed p;
  RequestParser parser(p.request, limits);
  // Without eager, put returns after the header and leaves the body unread; here a single call has
  // to take everything.
  parser.eager(true);
  parser.put(boost::asio::buffer(bytes.data(), bytes.size()), p.ec);
  p.done = parser.is_done();
  p.version = parser.version();
  return p;
}

TEST(RequestParser, KeepsFieldsAndCutsTheBodyAtItsLimit) {
  // The 20-byte body meets the default limit of 16: its first 16 bytes are kept and the parse ends
  // unfinished. The chunked body comes as "abc" and "de" and is joined to "abcde".
  struct Case {
    std::string bytes;
    bool done;
    std::string body;
    bool cut;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: h\r\n\r\n", true, "", false},
      {"POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\nabcd", true, "abcd", false},
      {"POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 20\r\n\r\n0123456789abcdefghij", false,
       "0123456789abcdef", true},
      {"PUT /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", true,
       "abcde", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    Parsed p = Parse(c.bytes);
    EXPECT_EQ(p.done, c.done);
    EXPECT_EQ(p.request.body, c.body);
    EXPECT_EQ(p.ec == boost::beast::http::error::body_limit, c.cut);
    EXPECT_EQ(p.request.Get("host"), "h");
  }
  // A field of 100000 bytes fits the limit of 1 << 20 but not Beast's own default of 8192, so this
  // shows that the limit given reaches the parser.
  Parsed long_field = Parse("GET /x HTTP/1.0\r\nX-Long: " + std::string(100000, 'v') + "\r\n\r\n");
  ASSERT_TRUE(long_field.done) << long_field.ec.message();
  EXPECT_EQ(long_field.version, 10u);
  ASSERT_TRUE(long_field.request.Get("x-long").has_value());
  EXPECT_EQ(long_field.request.Get("x-long")->size(), 100000u);
}

// The fields as kept cost more than on the wire: both count against the
// header limit, and their number has a cap of its own.
TEST(RequestParser, RefusesHeaderBlocksOverTheirLimits) {
  auto fields = [](int n, std::string_view field) {
    std::string block = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < n; ++i) block += std::string(field) + "\r\n";
    return block + "\r\n";
  };
  const Limits small{.max_header_bytes = 4096, .max_header_fields = 10};
  // If a Header record takes 64 bytes, each "a:" field costs 65 as kept: 40 of them come to 2600,
  // under 4096, while 200 would come to 13000.
  struct Case {
    std::string bytes;
    Limits limits;
    bool refused;
  } cases[] = {
      {fields(10, "a: 1"), small, false},
      {fields(11, "a: 1"), small, true},
      {fields(40, "a:"), Limits{.max_header_bytes = 4096}, false},
      // 200 empty fields: 600 bytes on the wire, far more kept.
      {fields(200, "a:"), Limits{.max_header_bytes = 4096}, true},
      {fields(1, "X: " + std::string(5000, 'v')), Limits{.max_header_bytes = 4096}, true},
      {fields(1, "X: " + std::string(3000, 'v')), Limits{.max_header_bytes = 4096}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 40));
    Parsed p = Parse(c.bytes, c.limits);
    EXPECT_EQ(p.ec == boost::beast::http::error::header_limit, c.refused) << p.ec.message();
    EXPECT_EQ(p.done, !c.refused);
    // The field that breaks a limit is not stored, so the count stays within the cap on failure
    // too.
    EXPECT_LE(p.request.headers.size(), c.limits.max_header_fields);
  }
}

// Two Host fields leave the request's host a guess: refused, whatever
// their values and letter case.
TEST(RequestParser, RefusesASecondHost) {
  struct Case {
    std::string fields;
    bool refused;
  } cases[] = {
      {"Host: localhost\r\n", false},
      {"Host: localhost\r\nhost: localhost\r\n", true},
      {"Host: localhost\r\nX: 1\r\nHOST: evil.example\r\n", true},
      {"Host: localhost\r\nX-Host: evil.example\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    Parsed p = Parse("GET / HTTP/1.1\r\n" + c.fields + "\r\n");
    EXPECT_EQ(p.ec == boost::beast::http::error::bad_field, c.refused) << p.ec.message();
    EXPECT_EQ(p.done, !c.refused);
  }
}

TEST(ReplyHead, FramesTheReplyAndRefusesSplitHeaders) {
  // The Content-Length of 99 is there to be dropped: the replies below carry the length passed as
  // an argument, 5 or 0.
  Response ok{.status = 200, .headers = {{"Content-Type", "text/plain"}, {"Content-Length", "99"}}};
  EXPECT_EQ(ReplyHead(ok, 11, 5, true), "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\n");
  EXPECT_EQ(ReplyHead(ok, 11, 5, false),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(ReplyHead(ok, 10, 0, true),
            "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_EQ(ReplyHead(Response{.status = 204}, 11, 0, true), "HTTP/1.1 204 No Content\r\n\r\n");
  EXPECT_EQ(ReplyHead(Response{.status = 301, .headers = {{"Location", "/%5Cx"}}}, 11, 0, true),
            "HTTP/1.1 301 Moved Permanently\r\nLocation: /%5Cx\r\nContent-Length: 0\r\n\r\n");

  // CR and LF together or alone, in a value or a name, then an empty name and a colon inside one.
  // The whole head must come back empty, not just lack the bad header.
  for (Header bad : {Header{"X", "a\r\nSet-Cookie: b"}, Header{"X", "a\nb"}, Header{"X", "a\rb"},
                     Header{"Set-Cookie: b\r\nX", "a"}, Header{"", "a"}, Header{"A:B", "c"}}) {
    SCOPED_TRACE(bad.name + "=" + bad.value);
    EXPECT_EQ(ReplyHead(Response{.status = 200, .headers = {bad}}, 11, 0, true), "");
  }
}

TEST(PlainFailure, IsNeitherSniffedNorFramed) {
  // The same headers are expected whatever the status, and the body is the text plus a newline.
  for (int status : {400, 431, 500, 503}) {
    SCOPED_TRACE(status);
    Response r = PlainFailure(status, "text");
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.body, "text\n");
    EXPECT_EQ(r.Get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.Get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.Get("X-Frame-Options"), "DENY");
    EXPECT_EQ(r.Get("Content-Security-Policy"), "frame-ancestors 'none'");
  }
}

}  // namespace
}  // namespace telvora::http
