#include "firebird/wire/internal/random.h"

#include <gtest/gtest.h>

#include <array>
#include <set>

namespace telvora::firebird::wire {
namespace {

// Lengths around the source's 4-byte word; every byte position must be
// filled, so each one has to leave zero at least once over a few draws.
TEST(RandomBytes, FillsEveryByteAndDiffersBetweenCalls) {
  for (std::size_t size : {1u, 3u, 4u, 5u, 33u}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> seen_nonzero(size, 0);
    std::set<std::vector<uint8_t>> draws;
    for (int i = 0; i < 8; ++i) {
      std::vector<uint8_t> out(size, 0);
      ASSERT_TRUE(RandomBytes(out).has_value());
      for (std::size_t j = 0; j < size; ++j) seen_nonzero[j] |= out[j];
      draws.insert(out);
    }
    for (std::size_t j = 0; j < size; ++j) EXPECT_NE(seen_nonzero[j], 0) << "byte " << j;
    if (size >= 4) {
      EXPECT_EQ(draws.size(), 8u);
    }
  }
  std::array<uint8_t, 0> none;
  EXPECT_TRUE(RandomBytes(none).has_value());
}

}  // namespace
}  // namespace telvora::firebird::wire
