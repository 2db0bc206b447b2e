/*
 * Runs tables of inputs through ParseTarget, CleanPath and EscapePath and compares the results
 * with the wanted ones. DecodePath is reached through ParseTarget, whose table mixes plain paths,
 * absolute URLs and a CONNECT target with ones to be refused.
 */
#include "http/target.h"

#include <gtest/gtest.h>

namespace telvora::http {
namespace {

TEST(ParseTarget, SplitsPathQueryAndHost) {
  struct Case {
    std::string method, target;
    bool ok;
    std::string path, query, host;
  } cases[] = {
      {"GET", "/", true, "/", "", ""},
      {"GET", "/a%20b/%C3%A9?x=%20&y", true, "/a b/é", "x=%20&y", ""},
      {"GET", "/api/status?", true, "/api/status", "", ""},
      {"GET", "http://[::1]:17891/api/status?q", true, "/api/status", "q", "[::1]:17891"},
      {"GET", "HTTPS://user:pw@localhost", true, "/", "", "localhost"},
      {"GET", "http://localhost?x", true, "/", "x", "localhost"},
      {"CONNECT", "localhost:443", true, "", "", "localhost:443"},
      {"GET", "", false, "", "", ""},
      {"GET", "ftp://x/", false, "", "", ""},
      {"GET", "relative/path", false, "", "", ""},
      {"GET", "/%zz", false, "", "", ""},
      {"GET", "/%4", false, "", "", ""},
      // Decoded control bytes would reach any header that repeats the path.
      {"GET", "/x/%0d%0aSet-Cookie:%20a", false, "", "", ""},
      {"GET", "/%00", false, "", "", ""},
      {"GET", "/%7F", false, "", "", ""},
      {"GET", "/%09", false, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    Request r;
    r.method = c.method;
    r.target = c.target;
    ASSERT_EQ(ParseTarget(r), c.ok);
    // After a failure the fields mean nothing: a bad escape is found only once host and query may
    // have been set.
    if (!c.ok) continue;
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.query, c.query);
    EXPECT_EQ(r.host, c.host);
  }
}

// In "/a/b/../../.." the third ".." finds nothing left to drop, so "/" remains. A backslash is an
// ordinary character here, not a separator.
TEST(CleanPath, FollowsTheUsualRules) {
  struct Case {
    std::string in, want;
  } cases[] = {{"/", "/"},         {"", "/"},           {"//", "/"},         {"/a/", "/a/"},
               {"/a/..", "/"},     {"/../x", "/x"},     {"/a/./b", "/a/b"},  {"/a//b//", "/a/b/"},
               {"/x/..//e/", "/e/"}, {"/\\evil", "/\\evil"}, {"/a/b/../../..", "/"}};
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

// The input counts as decoded, so its "%" becomes "%25". Browsers read a backslash like a slash,
// so a bare "/\evil.example" could lead to another host. The last case gives its length, 4, to
// keep the final NUL byte.
TEST(EscapePath, KeepsOneHeaderLineOnThisOrigin) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"/a/b", "/a/b"},
      {"/\\evil.example", "/%5Cevil.example"},
      {"/a b%c?d#e", "/a%20b%25c%3Fd%23e"},
      {"/été", "/%C3%A9t%C3%A9"},
      {"/-._~!$&'()*+,;=:@", "/-._~!$&'()*+,;=:@"},
      {std::string("/\r\n\0", 4), "/%0D%0A%00"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapePath(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace telvora::http
