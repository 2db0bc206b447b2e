#include "firebird/wire/internal/parameters.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace telvora::firebird::wire {
namespace {

std::vector<uint8_t> B(std::initializer_list<int> bytes) { return {bytes.begin(), bytes.end()}; }

TEST(TextParameters, EachAUtf8VarcharOfItsLength) {
  const std::string_view depot[] = {"000001"};
  EXPECT_EQ(TextParametersBlr(depot), B({5, 2, 4, 0, 2, 0, 38, 4, 0, 6, 0, 7, 0, 255, 76}));
  const std::string_view two[] = {"ab", ""};
  EXPECT_EQ(TextParametersBlr(two),
            B({5, 2, 4, 0, 4, 0, 38, 4, 0, 2, 0, 7, 0, 38, 4, 0, 0, 0, 7, 0, 255, 76}));
  struct Case {
    int32_t protocol;
    std::vector<std::string_view> texts;
    std::vector<uint8_t> want;
  } cases[] = {
      // A null bitmap of one byte (padded), then the VARCHAR's length and bytes.
      {13, {"Dé" "P1"}, B({0, 0, 0, 0, 0, 0, 0, 5, 'D', 0xC3, 0xA9, 'P', '1', 0, 0, 0})},
      {19, {"Dé" "P1"}, B({0, 0, 0, 0, 0, 0, 0, 5, 'D', 0xC3, 0xA9, 'P', '1', 0, 0, 0})},
      // Before 13: the value, then its null indicator.
      {12, {"Dé" "P1"}, B({0, 0, 0, 5, 'D', 0xC3, 0xA9, 'P', '1', 0, 0, 0, 0, 0, 0, 0})},
      // Nine texts: a bitmap of two bytes, in one padded word.
      {13, std::vector<std::string_view>(9, ""), [] {
         auto want = B({0, 0, 0, 0});
         for (int i = 0; i < 9; ++i) want.insert(want.end(), {0, 0, 0, 0});
         return want;
       }()},
      {10, {"a", "b"}, B({0, 0, 0, 1, 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 'b', 0, 0, 0, 0, 0, 0, 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.protocol);
    XdrOut out;
    WriteTextParameters(out, c.texts, ProtocolFeatures::Of(c.protocol));
    EXPECT_EQ(out.data(), c.want);
  }
}

}  // namespace
}  // namespace telvora::firebird::wire
