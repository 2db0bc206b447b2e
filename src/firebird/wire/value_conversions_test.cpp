/*
 * Checks the number conversions with tables of inputs and expected results, weighted towards the
 * ends of the ranges and the points where a double stops being exact. Doubles are compared for
 * exact equality, with strtod of the decimal text as the reference. The date functions aren't
 * exercised here.
 */
#include "firebird/wire/value_conversions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>


namespace telvora::firebird::wire {
namespace {

using namespace std::chrono;

TEST(Scaled, IsTheDoubleNearestToTheExactDecimal) {
  struct Case {
    int64_t unscaled;
    int scale;
    const char* decimal;  // what the database holds
  } cases[] = {
      {0, -4, "0"},
      {125, -1, "12.5"},
      {-5, -1, "-0.5"},
      {1999, -3, "1.999"},
      {1, -18, "1e-18"},
      // NUMERIC(18,4) and NUMERIC(18,2) at both ends of their range.
      {std::numeric_limits<int64_t>::max(), -4, "922337203685477.5807"},
      {std::numeric_limits<int64_t>::min(), -4, "-922337203685477.5808"},
      {std::numeric_limits<int64_t>::max(), -2, "92233720368547758.07"},
      {std::numeric_limits<int64_t>::max(), 0, "9223372036854775807"},
      {999999999999999999, -18, "0.999999999999999999"},
      // Beyond 2^53 the unscaled value is not exact as a double: no shortcut.
      {9007199254740993, -2, "90071992547409.93"},
      {-9007199254740993, -4, "-900719925474.0993"},
      {123, 2, "12300"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.decimal);
    // Exact equality is intended: a result one unit in the last place away is a failure. The rows
    // around 2^53 and at the int64 limits take the path through text, the small ones with a
    // negative scale the division.
    EXPECT_EQ(Scaled(c.unscaled, c.scale), std::strtod(c.decimal, nullptr));
  }
}

TEST(TruncateToInteger, GoesTowardZeroAndSaturates) {
  // The last row is 2^63 exactly, the first double beyond the range, so it tests the bound itself,
  // while 1e19 lies well past it.
  struct Case {
    double in;
    int64_t want;
  } cases[] = {
      {12.7, 12},
      {-3.5, -3},
      {-0.9, 0},
      {std::nan(""), 0},
      {1e19, std::numeric_limits<int64_t>::max()},
      {-1e19, std::numeric_limits<int64_t>::min()},
      {9.2233720368547758e18, std::numeric_limits<int64_t>::max()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(TruncateToInteger(c.in), c.want);
  }
}

// A FLOAT price reads as the decimal it was written as, not as the binary
// float's exact value.
TEST(WidenFloat, GivesTheFloatsShortestDecimal) {
  // The rows include 2^24, the largest float and the smallest subnormal one, whose shortest
  // decimal is 1e-45.
  struct Case {
    float in;
    const char* decimal;
  } cases[] = {
      {12.99f, "12.99"}, {0.1f, "0.1"},   {1.5f, "1.5"},          {-7.3f, "-7.3"},
      {0.0f, "0"},       {16777216.0f, "16777216"}, {3.4028235e38f, "3.4028235e38"}, {1e-45f, "1e-45"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.decimal);
    EXPECT_EQ(WidenFloat(c.in), std::strtod(c.decimal, nullptr));
    // Narrowing the result must give back the same float, so the detour through decimal loses
    // nothing.
    EXPECT_EQ(float(WidenFloat(c.in)), c.in);
  }
  EXPECT_NE(double(12.99f), 12.99);  // what the server's own widening gives
  // Infinity has no decimal to compare with, so it is checked outside the table.
  EXPECT_TRUE(std::isinf(WidenFloat(std::numeric_limits<float>::infinity())));
}

TEST(NumberTexts, WholeNumbersAsDigitsOthersAsShortestDecimals) {
  // The calls run while the table is built, so a failing row is traced by the text it wanted. The
  // INT64_MIN rows check that its magnitude, which int64 can't hold, still prints, and -0.0 must
  // lose its sign.
  struct Case {
    std::string got, want;
  } cases[] = {
      {ScaledText(3760001000011, 0), "3760001000011"},
      {ScaledText(3760001000011000, -3), "3760001000011"},
      {ScaledText(1250, -3), "1.25"},
      {ScaledText(-5, -1), "-0.5"},
      {ScaledText(7, -4), "0.0007"},
      {ScaledText(0, -2), "0"},
      {ScaledText(12, 2), "1200"},
      {ScaledText(std::numeric_limits<int64_t>::min(), 0), "-9223372036854775808"},
      {ScaledText(std::numeric_limits<int64_t>::max(), -4), "922337203685477.5807"},
      {ScaledText(std::numeric_limits<int64_t>::min(), -18), "-9.223372036854775808"},
      {DoubleText(3760001000011.0), "3760001000011"},
      {DoubleText(3760001000011.5), "3760001000011.5"},
      {DoubleText(0.1), "0.1"},
      {DoubleText(-0.0), "0"},
      {DoubleText(1e21), "1000000000000000000000"},
      {DoubleText(1.5e-7), "0.00000015"},
      {FloatText(12.99f), "12.99"},
      {FloatText(16777216.0f), "16777216"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.got, c.want);
  }
}

}  // namespace
}  // namespace telvora::firebird::wire
