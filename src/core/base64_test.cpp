/*
 * Checks the codec by round trip, against fixed encodings, with line breaks mixed in, and by the
 * exact offset in its error messages.
 */
#include "core/base64.h"

#include <gtest/gtest.h>

namespace telvora::core {
namespace {

// Lengths 0 to 69 run through all three tail sizes, and the bytes, multiples of 37 cut to eight
// bits, include values above 127.
TEST(Base64, RoundTripsEveryLength) {
  std::string bytes;
  for (int i = 0; i < 70; ++i) {
    auto decoded = Base64Decode(Base64Encode(bytes));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    EXPECT_EQ(*decoded, bytes);
    bytes += char(i * 37);
  }
  EXPECT_EQ(Base64Encode("Mot de passe é"), "TW90IGRlIHBhc3NlIMOp");
  EXPECT_EQ(Base64Encode("ab"), "YWI=");
}

TEST(Base64, SkipsLineBreaksAnywhere) {
  auto decoded = Base64Decode("TW90\r\nIGRl\nIHBh\rc3Nl\r\nIMOp\n");
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, "Mot de passe é");
}

TEST(Base64, NamesTheFirstBadByte) {
  struct Case {
    std::string_view in, error;
  } cases[] = {
      {"YW*=", "illegal base64 data at input byte 2"},
      {"YWI", "illegal base64 data at input byte 3"},
      {"Y===", "illegal base64 data at input byte 1"},
      {"YW=I", "illegal base64 data at input byte 3"},
      {"YWI=YWI=", "illegal base64 data at input byte 4"},
      {"YW I=", "illegal base64 data at input byte 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto decoded = Base64Decode(c.in);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().message(), c.error);
  }
}

}  // namespace
}  // namespace telvora::core
